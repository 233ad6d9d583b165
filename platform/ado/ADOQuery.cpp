#include "ADOQuery.h"

#include "ConnectionString.h"
#include "Exception.h"

#include <algorithm>

// --- parameters

TParameter* TParameters::FindParam(const std::string& name) {
    for (auto& p : items_)
        if (p.Name == name) return &p;
    return nullptr;
}

TParameter* TParameters::ParamByName(const std::string& name) {
    TParameter* p = FindParam(name);
    if (!p) throw EDatabaseError(Format("Parameter '%s' not found", name.c_str()));
    return p;
}

TParameter* TParameters::Add(const std::string& name) {
    items_.push_back(TParameter{name, Variant()});
    return &items_.back();
}

std::vector<std::string> ParseParameterMarkers(const std::string& sql, std::string& text) {
    std::vector<std::string> names;
    text.clear();
    size_t i = 0, n = sql.size();
    auto identChar = [](unsigned char c) { return std::isalnum(c) || c == '_' || c >= 0x80; };
    while (i < n) {
        char c = sql[i];
        if (c == '\'' || c == '"' || c == '[') {
            // Quoted texts and names are copied as they are.
            char close = c == '[' ? ']' : c;
            size_t j = sql.find(close, i + 1);
            j = j == std::string::npos ? n : j + 1;
            text.append(sql, i, j - i);
            i = j;
        } else if (c == ':' && i + 1 < n && sql[i + 1] == ':') {
            text += ':';
            i += 2;
        } else if (c == ':' && i + 1 < n && identChar(sql[i + 1])) {
            size_t j = i + 1;
            while (j < n && identChar(sql[j]))
                ++j;
            names.push_back(sql.substr(i + 1, j - i - 1));
            text += '?';
            i = j;
        } else {
            text += c;
            ++i;
        }
    }
    return names;
}

// --- TCustomADODataSet

TCustomADODataSet::TCustomADODataSet(TComponent* owner)
    : TDataSet(owner), Connection([this] { return connection_; },
                                  [this](TADOConnection* const& c) { SetConnection(c); }),
      ConnectionString([this] { return connectionString_; },
                       [this](const std::string& s) {
                           if (s == connectionString_) return;
                           Close();
                           connectionString_ = s;
                       }),
      Sort([this] { return sort_; }, [this](const std::string& s) { SetSort(s); }) {}

TCustomADODataSet::~TCustomADODataSet() {
    if (connection_) connection_->DetachDataSet(this);
    connection_ = nullptr;
}

void TCustomADODataSet::SetConnection(TADOConnection* c) {
    if (c == connection_) return;
    Close();
    if (connection_) connection_->DetachDataSet(this);
    connection_ = c;
    if (connection_) connection_->AttachDataSet(this);
}

void TCustomADODataSet::ConnectionClosing() {
    Close();
}

void TCustomADODataSet::Notification(TComponent* component, TOperation operation) {
    if (operation == TOperation::opRemove && component == connection_) {
        connection_->DetachDataSet(this);
        connection_ = nullptr;
    }
    TDataSet::Notification(component, operation);
}

TProvider* TCustomADODataSet::Session() {
    if (connection_) return connection_->Session();
    if (!ownSession_) {
        if (connectionString_.empty())
            throw EDatabaseError(Name.empty() ? "Missing Connection or ConnectionString"
                                              : Name + ": Missing Connection or ConnectionString");
        ownSession_ = OpenProvider(TConnectionString::Parse(connectionString_));
    }
    return ownSession_.get();
}

std::string TCustomADODataSet::PreparedText(std::vector<Variant>& values) const {
    std::string text;
    std::vector<std::string> names = ParseParameterMarkers(CommandText(), text);
    auto& params = const_cast<TParameters&>(parameters_);
    for (const std::string& n : names) {
        TParameter* p = params.FindParam(n);
        values.push_back(p ? p->Value : Variant());
    }
    return text;
}

void TCustomADODataSet::InternalOpen(std::vector<TColumnDesc>& columns,
                                     std::vector<TRecordData>& rows) {
    std::vector<Variant> values;
    std::string text = PreparedText(values);
    TProviderResult result = Session()->Query(text, values);
    columns = std::move(result.Columns);
    rows.clear();
    rows.reserve(result.Rows.size());
    for (size_t i = 0; i < result.Rows.size(); ++i) {
        TRecordData r;
        r.RowId = i < result.RowIds.size() ? result.RowIds[i] : 0;
        r.Values = std::move(result.Rows[i]);
        rows.push_back(std::move(r));
    }
    updatable_ = result.Updatable;
    baseTable_ = result.BaseTable;
}

void TCustomADODataSet::InternalClose() {
    sort_.clear();
    updatable_ = false;
    if (ownSession_) {
        // The data set's own connection ends with it; a workbook is written now.
        std::unique_ptr<TProvider> p = std::move(ownSession_);
        p->Close();
    }
}

void TCustomADODataSet::InternalInsert(TRecordData& row) {
    // The names are kept from row to row; the values go as the row holds them.
    const auto& fields = Fields();
    bool same = insertColumns_.size() == fields.size();
    for (size_t i = 0; same && i < fields.size(); ++i)
        same = insertColumns_[i] == fields[i]->FieldName;
    if (!same) {
        insertColumns_.clear();
        for (TField* f : fields)
            insertColumns_.push_back(f->FieldName);
    }
    if (row.Values.size() == fields.size()) {
        row.RowId = Session()->InsertRow(baseTable_, insertColumns_, row.Values);
        return;
    }
    std::vector<Variant> values(row.Values.begin(), row.Values.begin() + fields.size());
    row.RowId = Session()->InsertRow(baseTable_, insertColumns_, values);
}

void TCustomADODataSet::InternalUpdate(const TRecordData& before, TRecordData& after,
                                       const std::vector<bool>& written) {
    std::vector<std::string> names;
    std::vector<Variant> values;
    for (size_t i = 0; i < Fields().size(); ++i)
        if (i < written.size() && written[i]) {
            names.push_back(Fields()[i]->FieldName);
            values.push_back(after.Values[i]);
        }
    if (names.empty()) return;
    Session()->UpdateRow(baseTable_, before.RowId, names, values);
}

void TCustomADODataSet::InternalDelete(const TRecordData& row) {
    Session()->DeleteRow(baseTable_, row.RowId);
}

void TCustomADODataSet::SetSort(const std::string& text) {
    CheckActive();
    std::string field = text;
    bool desc = false;
    auto endsWith = [&](const std::string& suffix) {
        if (field.size() < suffix.size()) return false;
        std::string tail = field.substr(field.size() - suffix.size());
        for (char& c : tail)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return tail == suffix;
    };
    if (endsWith(" DESC")) {
        desc = true;
        field.resize(field.size() - 5);
    } else if (endsWith(" ASC")) {
        field.resize(field.size() - 4);
    }
    while (!field.empty() && field.back() == ' ')
        field.pop_back();
    while (!field.empty() && field.front() == ' ')
        field.erase(0, 1);
    if (field.size() >= 2 && field.front() == '[' && field.back() == ']')
        field = field.substr(1, field.size() - 2);
    SetSortOrder(field, desc);
    sort_ = text;
}

bool TCustomADODataSet::SetProperty(const std::string& name, const TPropValue& value) {
    if (name == "Connection") {
        auto* c =
            dynamic_cast<TADOConnection*>(Owner() ? Owner()->FindComponent(value.text) : nullptr);
        if (!c) return false;
        SetConnection(c);
        return true;
    }
    if (name == "ConnectionString") {
        connectionString_ = value.text;
        return true;
    }
    if (name == "CursorType") {
        static const std::pair<const char*, TCursorType> kinds[] = {
            {"ctUnspecified", ctUnspecified},
            {"ctOpenForwardOnly", ctOpenForwardOnly},
            {"ctKeyset", ctKeyset},
            {"ctDynamic", ctDynamic},
            {"ctStatic", ctStatic}};
        for (auto& k : kinds)
            if (value.text == k.first) {
                CursorType = k.second;
                return true;
            }
        return false;
    }
    if (name == "Parameters") return true; // an empty collection in the layout
    return TDataSet::SetProperty(name, value);
}

// --- TADOQuery

TADOQuery::TADOQuery(TComponent* owner) : TCustomADODataSet(owner) {
    CursorType = ctKeyset;
    sql_.OnChange = [this] { SqlChanged(); };
}

TADOQuery::~TADOQuery() {
    try {
        Close();
    } catch (...) {
        // Closing at exit has nobody to report to.
    }
}

void TADOQuery::SqlChanged() {
    Close();
    std::string text;
    std::vector<std::string> names = ParseParameterMarkers(sql_.Text(), text);
    TParameters fresh;
    for (const std::string& n : names)
        if (!fresh.FindParam(n)) {
            TParameter* old = parameters_.FindParam(n);
            fresh.Add(n)->Value = old ? old->Value : Variant();
        }
    parameters_ = fresh;
}

void TADOQuery::ExecSQL() {
    std::vector<Variant> values;
    std::string text = PreparedText(values);
    Session()->Execute(text, values);
}

bool TADOQuery::SetProperty(const std::string& name, const TPropValue& value) {
    if (name == "SQL.Strings") {
        sql_.Clear();
        for (const auto& line : value.items)
            sql_.Add(line);
        return true;
    }
    return TCustomADODataSet::SetProperty(name, value);
}

void RegisterAdoClasses() {
    RegisterClass("TADOConnection", [](TComponent* o) { return new TADOConnection(o); });
    RegisterClass("TADOQuery", [](TComponent* o) { return new TADOQuery(o); });
}
