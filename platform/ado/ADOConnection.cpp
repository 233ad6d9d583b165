#include "ADOConnection.h"

#include "ADOQuery.h"
#include "ConnectionString.h"
#include "Exception.h"

#include <algorithm>

TADOConnection::TADOConnection(TComponent* owner)
    : TComponent(owner), ConnectionString([this] { return connectionString_; },
                                          [this](const std::string& s) { SetConnectionString(s); }),
      Connected([this] { return provider_ != nullptr; },
                [this](const bool& v) { SetConnected(v); }) {}

TADOConnection::~TADOConnection() {
    for (TCustomADODataSet* ds : std::vector<TCustomADODataSet*>(dataSets_))
        ds->Connection = nullptr;
    try {
        Close();
    } catch (...) {
        // Closing at exit has nobody to report to.
    }
}

void TADOConnection::SetConnectionString(const std::string& text) {
    if (text == connectionString_) return;
    if (provider_) throw EDatabaseError("Operation is not allowed when the object is open.");
    connectionString_ = text;
}

void TADOConnection::SetConnected(bool value) {
    if (value)
        Open();
    else
        Close();
}

void TADOConnection::Open() {
    if (provider_) return;
    // LoginPrompt has no dialog to show here: user and password come from the string only.
    TConnectionString props = TConnectionString::Parse(connectionString_);
    if (!Provider.empty() && !props.Get("Provider")) {
        props = TConnectionString::Parse("Provider=" + QuoteConnectionValue(Provider) + ";" +
                                         connectionString_);
    }
    provider_ = OpenProvider(props);
}

void TADOConnection::Close() {
    if (!provider_) return;
    for (TCustomADODataSet* ds : std::vector<TCustomADODataSet*>(dataSets_))
        ds->ConnectionClosing();
    std::unique_ptr<TProvider> p = std::move(provider_);
    if (inTransaction_) {
        inTransaction_ = false;
        try {
            p->RollbackTrans();
        } catch (...) {
        }
    }
    p->Close();
}

TProvider* TADOConnection::Session() {
    Open();
    return provider_.get();
}

void TADOConnection::BeginTrans() {
    Session()->BeginTrans();
    inTransaction_ = true;
}

void TADOConnection::CommitTrans() {
    if (!provider_) throw EDatabaseError("Connection is closed.");
    inTransaction_ = false;
    provider_->CommitTrans();
}

void TADOConnection::RollbackTrans() {
    if (!provider_) throw EDatabaseError("Connection is closed.");
    inTransaction_ = false;
    provider_->RollbackTrans();
}

bool TADOConnection::SetProperty(const std::string& name, const TPropValue& value) {
    if (name == "ConnectionString")
        connectionString_ = value.text;
    else if (name == "LoginPrompt")
        LoginPrompt = PropAsBool(value);
    else if (name == "Provider")
        Provider = value.text;
    else
        return TComponent::SetProperty(name, value);
    return true;
}

void TADOConnection::AttachDataSet(TCustomADODataSet* ds) {
    if (std::find(dataSets_.begin(), dataSets_.end(), ds) == dataSets_.end())
        dataSets_.push_back(ds);
}

void TADOConnection::DetachDataSet(TCustomADODataSet* ds) {
    dataSets_.erase(std::remove(dataSets_.begin(), dataSets_.end(), ds), dataSets_.end());
}
