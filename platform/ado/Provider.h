#pragma once
// What a data provider offers the connection and query components. One provider
// object is one open session to a store.
#include "DataSet.h"
#include "Variant.h"

#include <memory>
#include <string>
#include <vector>

class TConnectionString;

// The whole result of a statement, read to its end (a static client-side cursor).
struct TProviderResult {
    std::vector<TColumnDesc> Columns;
    std::vector<std::vector<Variant>> Rows; // values by column
    std::vector<int64_t> RowIds;            // the store's row identity, when updatable
    bool Updatable = false;
    std::string BaseTable; // the one table an updatable result comes from
};

class TProvider {
public:
    virtual ~TProvider() = default;
    // Runs a statement that returns rows. `?` marks each parameter, in order.
    virtual TProviderResult Query(const std::string& sql, const std::vector<Variant>& params) = 0;
    // Runs a statement that returns no rows; the number of rows affected.
    virtual int64_t Execute(const std::string& sql, const std::vector<Variant>& params) = 0;
    // Row changes on an updatable result. Columns are named; values in the same order.
    virtual int64_t InsertRow(const std::string& table, const std::vector<std::string>& columns,
                              const std::vector<Variant>& values);
    virtual void UpdateRow(const std::string& table, int64_t rowId,
                           const std::vector<std::string>& columns,
                           const std::vector<Variant>& values);
    virtual void DeleteRow(const std::string& table, int64_t rowId);
    virtual void BeginTrans();
    virtual void CommitTrans();
    virtual void RollbackTrans();
    // The store's own closing (writing a workbook, for one).
    virtual void Close() {}
};

// Opens the provider that the string's Provider keyword names. Raises EDatabaseError
// with the provider's message when the store cannot be opened.
std::unique_ptr<TProvider> OpenProvider(const TConnectionString& properties);

// The providers, chosen by OpenProvider from the Provider keyword.
std::unique_ptr<TProvider> OpenSqliteProvider(const TConnectionString& properties);
std::unique_ptr<TProvider> OpenOdbcProvider(const TConnectionString& properties);
std::unique_ptr<TProvider> OpenWorkbookProvider(const TConnectionString& properties);
