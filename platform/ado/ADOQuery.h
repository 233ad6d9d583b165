#pragma once
// The ADO data sets: a query over a connection (or over a connection string of its own).
#include "ADOConnection.h"
#include "DataSet.h"
#include "Property.h"
#include "Strings.h"

#include <memory>
#include <string>
#include <vector>

enum TCursorType { ctUnspecified, ctOpenForwardOnly, ctKeyset, ctDynamic, ctStatic };

class TParameter {
public:
    std::string Name;
    Variant Value;
};

// The parameters of a statement, in the order of their markers.
class TParameters {
public:
    int Count() const { return static_cast<int>(items_.size()); }
    TParameter* Items(int i) { return &items_.at(i); }
    TParameter* operator[](int i) { return &items_.at(i); }
    TParameter* ParamByName(const std::string& name); // raises "Parameter '%s' not found"
    TParameter* FindParam(const std::string& name);
    void Clear() { items_.clear(); }
    TParameter* Add(const std::string& name);

private:
    std::vector<TParameter> items_;
};

class TCustomADODataSet : public TDataSet {
public:
    explicit TCustomADODataSet(TComponent* owner);
    ~TCustomADODataSet() override;
    std::string ClassName() const override { return "TCustomADODataSet"; }

    TProperty<TADOConnection*> Connection;
    // A connection string of the data set's own, used when no Connection is set.
    TProperty<std::string> ConnectionString;
    TCursorType CursorType = ctKeyset;
    // "field ASC" or "field DESC"; raises on a closed data set; ends when it closes.
    TProperty<std::string> Sort;
    TParameters* Parameters() { return &parameters_; }

    bool SetProperty(const std::string& name, const TPropValue& value) override;
    void Notification(TComponent* component, TOperation operation) override;
    void ConnectionClosing(); // the connection closes: so does the data set

protected:
    virtual std::string CommandText() const = 0;
    TProvider* Session();
    void InternalOpen(std::vector<TColumnDesc>& columns, std::vector<TRecordData>& rows) override;
    void InternalClose() override;
    void InternalInsert(TRecordData& row) override;
    void InternalUpdate(const TRecordData& before, TRecordData& after,
                        const std::vector<bool>& written) override;
    void InternalDelete(const TRecordData& row) override;
    bool ReadOnlyStore() const override { return !updatable_; }
    // The statement with its parameter markers made positional, and their values.
    std::string PreparedText(std::vector<Variant>& values) const;

    TParameters parameters_;

private:
    void SetConnection(TADOConnection* c);
    void SetSort(const std::string& text);
    TADOConnection* connection_ = nullptr;
    std::string connectionString_;
    std::unique_ptr<TProvider> ownSession_;
    std::string sort_;
    bool updatable_ = false;
    std::string baseTable_;
    std::vector<std::string> insertColumns_; // the field names a new row is stored under
};

class TADOQuery : public TCustomADODataSet {
public:
    explicit TADOQuery(TComponent* owner);
    ~TADOQuery() override;
    std::string ClassName() const override { return "TADOQuery"; }

    // Changing the statement closes the query and reads its parameters anew.
    TStrings* SQL() { return &sql_; }
    void ExecSQL();
    bool SetProperty(const std::string& name, const TPropValue& value) override;

protected:
    std::string CommandText() const override { return sql_.Text(); }

private:
    void SqlChanged();
    TStrings sql_;
};

// Finds ":name" markers outside quotes; `text` gets "?" in their place.
std::vector<std::string> ParseParameterMarkers(const std::string& sql, std::string& text);

// Makes the ADO classes known to the layout reader.
void RegisterAdoClasses();
