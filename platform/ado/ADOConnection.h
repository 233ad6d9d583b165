#pragma once
// A connection to a store, opened through the provider its string names.
#include "Component.h"
#include "Property.h"
#include "Provider.h"

#include <memory>
#include <string>
#include <vector>

class TCustomADODataSet;

class TADOConnection : public TComponent {
public:
    explicit TADOConnection(TComponent* owner);
    ~TADOConnection() override;
    std::string ClassName() const override { return "TADOConnection"; }

    // Writing the text it already holds changes nothing; another text while open is refused.
    TProperty<std::string> ConnectionString;
    // True while open; writing true opens (raises on failure, staying closed), false closes.
    TProperty<bool> Connected;
    bool LoginPrompt = true;
    std::string Provider;

    void Open(); // nothing when open
    void Close();
    void BeginTrans();
    void CommitTrans();
    void RollbackTrans();
    bool InTransaction() const { return inTransaction_; }

    // The open session; opens the connection when closed.
    TProvider* Session();

    bool SetProperty(const std::string& name, const TPropValue& value) override;

    void AttachDataSet(TCustomADODataSet* ds);
    void DetachDataSet(TCustomADODataSet* ds);

private:
    void SetConnectionString(const std::string& text);
    void SetConnected(bool value);
    std::string connectionString_;
    std::unique_ptr<TProvider> provider_;
    bool inTransaction_ = false;
    std::vector<TCustomADODataSet*> dataSets_;
};
