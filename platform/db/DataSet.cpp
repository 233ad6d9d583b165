#include "DataSet.h"

#include "DataSource.h"
#include "Exception.h"
#include "ListCopy.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace {
// Byte equality of two texts of `n` bytes; short ones (every field name in practice) without
// a call, since a name is looked up for every value written or read. Reads only the n bytes.
inline bool sameBytes(const char* a, const char* b, size_t n) {
    if (n > 16) return std::memcmp(a, b, n) == 0;
    uint64_t x, y, u, v;
    if (n >= 8) {
        // The first and the last eight bytes, overlapping when shorter than 16.
        std::memcpy(&x, a, 8);
        std::memcpy(&y, b, 8);
        std::memcpy(&u, a + n - 8, 8);
        std::memcpy(&v, b + n - 8, 8);
        return ((x ^ y) | (u ^ v)) == 0;
    }
    if (n >= 4) {
        uint32_t p, q, r, t;
        std::memcpy(&p, a, 4);
        std::memcpy(&q, b, 4);
        std::memcpy(&r, a + n - 4, 4);
        std::memcpy(&t, b + n - 4, 4);
        return ((p ^ q) | (r ^ t)) == 0;
    }
    for (size_t i = 0; i < n; ++i)
        if (a[i] != b[i]) return false;
    return true;
}

bool sameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    // Names are nearly always written as declared.
    if (sameBytes(a.data(), b.data(), a.size())) return true;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = a[i], y = b[i];
        if (x == y) continue;
        // ASCII letters match in either case; other bytes only exactly.
        if (x >= 0x80 || y >= 0x80) return false;
        if ((x | 0x20) != (y | 0x20) || (x | 0x20) < 'a' || (x | 0x20) > 'z') return false;
    }
    return true;
}

// Ordering of values of one field: numbers numerically, texts by code point.
int compareValues(const Variant& a, const Variant& b) {
    bool an = a.IsNull(), bn = b.IsNull();
    if (an || bn) return an == bn ? 0 : (an ? -1 : 1);
    if (a.Type() == TVarType::Text && b.Type() == TVarType::Text) {
        int c = a.TextRef().compare(b.TextRef());
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    if (a.Type() == TVarType::Text || b.Type() == TVarType::Text) {
        int c = a.AsString().compare(b.AsString());
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    if (a.Type() == TVarType::Currency && b.Type() == TVarType::Currency) {
        int64_t x = a.AsCurrencyScaled(), y = b.AsCurrencyScaled();
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    if (a.Type() == TVarType::Integer && b.Type() == TVarType::Integer) {
        int64_t x = a.AsInteger(), y = b.AsInteger();
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    double x = a.AsFloat(), y = b.AsFloat();
    return x < y ? -1 : (x > y ? 1 : 0);
}
} // namespace

// --- life

TDataSet::TDataSet(TComponent* owner) : TComponent(owner) {}

TDataSet::~TDataSet() {
    // A derived data set closes itself first; here only the bookkeeping is undone,
    // without calling into the derived part.
    state_ = dsInactive;
    newRow_.reset();
    rows_.clear();
    view_.clear();
    for (TDataSource* s : std::vector<TDataSource*>(sources_))
        s->SetDataSet(nullptr);
    for (size_t i = 0; i < fields_.size(); ++i)
        fields_[i]->SetDataSet(nullptr);
    for (TField* f : persistent_)
        f->SetDataSet(nullptr);
    std::vector<TField*> owned;
    for (TComponent* c : Components())
        if (auto* f = dynamic_cast<TField*>(c)) owned.push_back(f);
    fields_.clear();
    persistent_.clear();
    FieldsChanged();
    for (TField* f : owned)
        delete f;
}

void TDataSet::CheckActive() const {
    if (!Active()) DatabaseError("Cannot perform this operation on a closed dataset", this);
}

void TDataSet::Open() {
    if (Active()) return;
    std::vector<TColumnDesc> columns;
    std::vector<TRecordData> rows;
    InternalOpen(columns, rows);

    std::vector<int> columnOf; // field -> column of the result
    std::vector<TField*> created;
    try {
        if (!persistent_.empty()) {
            for (TField* f : persistent_) {
                int found = -1;
                for (size_t c = 0; c < columns.size(); ++c)
                    if (sameName(columns[c].Name, f->FieldName)) {
                        found = static_cast<int>(c);
                        break;
                    }
                if (found < 0)
                    DatabaseError(Format("Field '%s' not found", f->FieldName.c_str()), this);
                if (!f->AcceptsType(columns[found].DataType))
                    DatabaseError(Format("Type mismatch for field '%s', expecting: %s actual: %s",
                                         f->FieldName.c_str(), FieldTypeName(f->DataType()).c_str(),
                                         FieldTypeName(columns[found].DataType).c_str()),
                                  this);
                columnOf.push_back(found);
            }
            fields_ = persistent_;
            FieldsChanged();
        } else {
            for (size_t c = 0; c < columns.size(); ++c) {
                TField* f =
                    CreateDefaultField(this, columns[c].Name, columns[c].DataType, columns[c].Size);
                f->SetDataSet(this);
                created.push_back(f);
                columnOf.push_back(static_cast<int>(c));
            }
            fields_ = created;
            FieldsChanged();
        }
    } catch (...) {
        for (TField* f : created) {
            f->SetDataSet(nullptr);
            delete f;
        }
        fields_ = persistent_;
        FieldsChanged();
        InternalClose();
        throw;
    }

    rows_.clear();
    rows_.reserve(rows.size());
    bool identity = columnOf.size() == columns.size();
    for (size_t c = 0; identity && c < columnOf.size(); ++c)
        identity = columnOf[c] == int(c);
    for (auto& r : rows) {
        auto row = std::make_unique<Row>();
        row->data.RowId = r.RowId;
        if (identity) {
            row->data.Values = std::move(r.Values);
        } else {
            row->data.Values.reserve(columnOf.size());
            for (int c : columnOf)
                row->data.Values.push_back(std::move(r.Values[c]));
        }
        rows_.push_back(std::move(row));
    }
    RebuildView();
    state_ = dsBrowse;
    cur_ = view_.empty() ? -1 : 0;
    bof_ = true;
    eof_ = view_.empty();
    locateValid_ = false;
    DataEvent(TDataEvent::deActiveChange);
    DataEvent(TDataEvent::deLayoutChange);
}

void TDataSet::Close() {
    if (!Active()) return;
    // A row in edit or insert mode is dropped, never posted.
    newRow_.reset();
    newRowPos_ = -1;
    editBuf_ = {};
    modified_ = false;
    ClearRows();
    sortField_.clear();
    sortDesc_ = false;
    locateIndex_.clear();
    locateValid_ = false;
    state_ = dsInactive;
    std::vector<TField*> owned;
    for (TField* f : fields_)
        if (std::find(persistent_.begin(), persistent_.end(), f) == persistent_.end())
            owned.push_back(f);
    fields_ = persistent_;
    FieldsChanged();
    for (TField* f : owned) {
        f->SetDataSet(nullptr);
        delete f;
    }
    InternalClose();
    DataEvent(TDataEvent::deActiveChange);
    DataEvent(TDataEvent::deLayoutChange);
}

void TDataSet::ClearRows() {
    view_.clear();
    rows_.clear();
    cur_ = -1;
    bof_ = eof_ = true;
}

void TDataSet::RebuildView() {
    view_.clear();
    for (auto& r : rows_)
        view_.push_back(r.get());
    if (!sortField_.empty()) {
        std::string f = sortField_;
        bool d = sortDesc_;
        sortField_.clear();
        SetSortOrder(f, d);
    }
}

// --- positions

TDataSet::Row* TDataSet::RowAt(int index) const {
    if (index < 0) return nullptr;
    if (newRow_) {
        if (index == newRowPos_) return newRow_.get();
        if (index > newRowPos_) --index;
    }
    return index < static_cast<int>(view_.size()) ? view_[index] : nullptr;
}

int TDataSet::RowCount() const {
    if (!Active()) return 0;
    return static_cast<int>(view_.size()) + (newRow_ ? 1 : 0);
}

bool TDataSet::IsNewRow(int index) const {
    return newRow_ && index == newRowPos_;
}

bool TDataSet::IsEmpty() const {
    return !Active() || RowCount() == 0;
}

int TDataSet::RecordCount() const {
    CheckActive();
    return static_cast<int>(view_.size());
}

int TDataSet::RecNo() const {
    return Active() && cur_ >= 0 ? cur_ + 1 : 0;
}

void TDataSet::SetCurrent(int index) {
    int n = RowCount();
    cur_ = n == 0 ? -1 : std::clamp(index, 0, n - 1);
}

void TDataSet::First() {
    CheckActive();
    CheckBrowseMode();
    SetCurrent(0);
    bof_ = true;
    eof_ = RowCount() == 0;
    DataEvent(TDataEvent::deDataSetScroll);
}

void TDataSet::Last() {
    CheckActive();
    CheckBrowseMode();
    SetCurrent(RowCount() - 1);
    eof_ = true;
    bof_ = RowCount() == 0;
    DataEvent(TDataEvent::deDataSetScroll);
}

int TDataSet::MoveBy(int distance) {
    CheckActive();
    CheckBrowseMode();
    int n = RowCount();
    if (n == 0) {
        bof_ = eof_ = true;
        return 0;
    }
    int target = cur_ + distance;
    int moved;
    if (target >= n) {
        moved = n - 1 - cur_;
        cur_ = n - 1;
        eof_ = true;
        bof_ = false;
    } else if (target < 0) {
        moved = -cur_;
        cur_ = 0;
        bof_ = true;
        eof_ = false;
    } else {
        moved = distance;
        cur_ = target;
        eof_ = bof_ = false;
    }
    if (moved != 0) DataEvent(TDataEvent::deDataSetScroll);
    return moved;
}

void TDataSet::Next() {
    MoveBy(1);
}
void TDataSet::Prior() {
    MoveBy(-1);
}

void TDataSet::SetRecNo(int recNo) {
    CheckActive();
    CheckBrowseMode();
    if (recNo - 1 == cur_) return;
    SetCurrent(recNo - 1);
    eof_ = bof_ = false;
    DataEvent(TDataEvent::deDataSetScroll);
}

// --- editing

void TDataSet::NotifyEdit() {
    DataEvent(TDataEvent::deUpdateState);
    DataEvent(TDataEvent::deDataSetChange);
}

void TDataSet::Edit() {
    CheckActive();
    if (state_ == dsEdit || state_ == dsInsert) return;
    if (view_.empty()) return Insert();
    if (ReadOnlyStore()) DatabaseError("Cannot modify a read-only dataset", this);
    editBuf_ = RowAt(cur_)->data;
    written_.assign(fields_.size(), false);
    modified_ = false;
    state_ = dsEdit;
    NotifyEdit();
}

void TDataSet::BeginNewRow(int position) {
    if (ReadOnlyStore()) DatabaseError("Cannot modify a read-only dataset", this);
    // The new row's values live in the edit buffer until it is posted.
    newRow_ = std::make_unique<Row>();
    newRowPos_ = std::clamp(position, 0, static_cast<int>(view_.size()));
    editBuf_.RowId = 0;
    editBuf_.Values.assign(fields_.size(), Variant());
    written_.assign(fields_.size(), false);
    modified_ = false;
    cur_ = newRowPos_;
    bof_ = eof_ = false;
    state_ = dsInsert;
    NotifyEdit();
}

void TDataSet::Insert() {
    CheckActive();
    CheckBrowseMode();
    BeginNewRow(cur_ < 0 ? 0 : cur_);
}

void TDataSet::Append() {
    CheckActive();
    CheckBrowseMode();
    BeginNewRow(static_cast<int>(view_.size()));
}

void TDataSet::EndNewRow() {
    newRow_.reset();
    newRowPos_ = -1;
}

void TDataSet::UpdateRecord() {
    if (state_ != dsEdit && state_ != dsInsert)
        DatabaseError("Dataset not in edit or insert mode", this);
    DataEvent(TDataEvent::deUpdateRecord);
}

void TDataSet::Post() {
    CheckActive();
    UpdateRecord();
    PostUpdated();
}

void TDataSet::PostUpdated() {
    if (state_ == dsInsert) {
        // The edit buffer is handed over whole; a refused row gets it back.
        TRecordData stored = std::move(editBuf_);
        try {
            InternalInsert(stored); // raises: the row stays in insert mode
        } catch (...) {
            editBuf_ = std::move(stored);
            throw;
        }
        newRow_->data = std::move(stored);
        Row* row = newRow_.get();
        rows_.push_back(std::move(newRow_));
        view_.insert(newRowPos_, row);
        cur_ = newRowPos_;
        EndNewRow();
        locateValid_ = false;
    } else if (state_ == dsEdit) {
        Row* row = RowAt(cur_);
        if (modified_) {
            TRecordData after = std::move(editBuf_);
            try {
                InternalUpdate(row->data, after, written_); // raises: the row stays in edit mode
            } catch (...) {
                editBuf_ = std::move(after);
                throw;
            }
            if (!locateField_.empty()) {
                TField* key = FindField(locateField_);
                int k = key ? FieldIndex(key) : -1;
                if (k >= 0 && written_[k] && !(after.Values[k] == row->data.Values[k]))
                    locateValid_ = false;
            }
            row->data = std::move(after);
        }
    }
    editBuf_ = {};
    modified_ = false;
    state_ = dsBrowse;
    NotifyEdit();
}

void TDataSet::Cancel() {
    if (state_ != dsEdit && state_ != dsInsert) return;
    if (state_ == dsInsert) {
        int pos = newRowPos_;
        EndNewRow();
        cur_ = view_.empty() ? -1 : std::min(pos, static_cast<int>(view_.size()) - 1);
        eof_ = bof_ = view_.empty();
    }
    editBuf_ = {};
    modified_ = false;
    state_ = dsBrowse;
    NotifyEdit();
}

void TDataSet::CheckBrowseMode() {
    CheckActive();
    if (state_ == dsEdit || state_ == dsInsert) {
        // The controls have just written what they hold: posting need not ask them again.
        UpdateRecord();
        if (modified_)
            PostUpdated();
        else
            Cancel();
    }
}

void TDataSet::Delete() {
    CheckActive();
    if (state_ == dsInsert) return Cancel();
    if (view_.empty()) DatabaseError("Cannot perform this operation on an empty dataset", this);
    if (state_ == dsEdit) Cancel();
    Row* row = RowAt(cur_);
    InternalDelete(row->data);
    view_.erase(cur_);
    auto it = std::find_if(rows_.begin(), rows_.end(), [&](auto& r) { return r.get() == row; });
    if (it != rows_.end()) rows_.erase(it);
    locateValid_ = false;
    SetCurrent(cur_);
    eof_ = bof_ = view_.empty();
    DataEvent(TDataEvent::deDataSetChange);
}

// --- fields

int TDataSet::FieldIndex(const TField* f) const {
    // Most often the field FindField just handed out.
    if (lastFound_ < fields_.size() && fields_[lastFound_] == f)
        return static_cast<int>(lastFound_);
    for (size_t i = 0; i < fields_.size(); ++i)
        if (fields_[i] == f) return static_cast<int>(i);
    return -1;
}

TField* TDataSet::FindField(std::string_view name) const {
    const size_t n = fields_.size();
    // A name written in the program lies at the same address every time it is asked for.
    // Literals lie side by side: the address is mixed, and two neighbouring slots are tried.
    const size_t home =
        (reinterpret_cast<uintptr_t>(name.data()) * 0x9E3779B97F4A7C15ull) >> (64 - kNameSlotBits);
    for (size_t s : {home, home ^ 1}) {
        const TNameSlot& slot = byAddress_[s];
        if (slot.Data == name.data() && slot.Size == name.size() && slot.Index < n &&
            fields_[slot.Index]->FieldName.size() == name.size() &&
            (sameBytes(fields_[slot.Index]->FieldName.data(), name.data(), name.size()) ||
             sameName(fields_[slot.Index]->FieldName, name))) {
            lastFound_ = slot.Index;
            return fields_[slot.Index];
        }
    }
    size_t found = kNoField;
    if (auto it = fieldByName_.find(std::string(name)); it != fieldByName_.end()) {
        size_t i = it->second;
        if (i < n && sameName(fields_[i]->FieldName, name)) found = i;
    }
    if (found == kNoField)
        for (size_t i = 0; i < n; ++i)
            if (sameName(fields_[i]->FieldName, name)) {
                if (fieldByName_.size() < 256) fieldByName_[std::string(name)] = i;
                found = i;
                break;
            }
    if (found == kNoField) return nullptr;
    lastFound_ = found;
    // The home slot unless another name holds it, then its neighbour.
    TNameSlot& slot =
        byAddress_[byAddress_[home].Data && byAddress_[home].Data != name.data() ? home ^ 1 : home];
    slot = {name.data(), name.size(), found};
    return fields_[found];
}

TField* TDataSet::FieldByName(std::string_view name) const {
    TField* f = FindField(name);
    if (!f) DatabaseError(Format("Field '%s' not found", std::string(name).c_str()), this);
    return f;
}

TDataSet::FieldValuesProxy TDataSet::FieldValuesAccess::operator[](const char* name) const {
    return FieldValuesProxy(ds_, name);
}

TDataSet::FieldValuesProxy TDataSet::FieldValuesAccess::operator[](std::string name) const {
    return FieldValuesProxy(ds_, std::move(name));
}

Variant TDataSet::GetFieldValue(std::string_view name) const {
    return FieldByName(name)->Value();
}

void TDataSet::SetFieldValue(std::string_view name, const Variant& v) {
    SetFieldValue(name, Variant(v));
}

void TDataSet::SetFieldValue(std::string_view name, Variant&& v) {
    FieldByName(name)->SetValue(std::move(v));
}

const TRecordData* TDataSet::ActiveRecord() const {
    if (!Active()) return nullptr;
    int index = activeOverride_ >= 0 ? activeOverride_ : cur_;
    if (index < 0) return nullptr;
    if (index == cur_ && (state_ == dsEdit || state_ == dsInsert)) return &editBuf_;
    if (newRow_ && index == newRowPos_) return &editBuf_;
    Row* r = RowAt(index);
    return r ? &r->data : nullptr;
}

TRecordData* TDataSet::ActiveRecord() {
    return const_cast<TRecordData*>(static_cast<const TDataSet*>(this)->ActiveRecord());
}

Variant TDataSet::GetFieldData(const TField* field) const {
    const TRecordData* r = ActiveRecord();
    int i = FieldIndex(field);
    if (!r || i < 0 || i >= static_cast<int>(r->Values.size())) return Variant();
    return r->Values[i];
}

void TDataSet::SetFieldData(TField* field, const Variant& value) {
    SetFieldData(field, Variant(value));
}

void TDataSet::SetFieldData(TField* field, Variant&& value) {
    CheckActive();
    if (state_ != dsEdit && state_ != dsInsert)
        DatabaseError("Dataset not in edit or insert mode", this);
    int i = FieldIndex(field);
    if (i < 0) DatabaseError(Format("Field '%s' not found", field->FieldName.c_str()), this);
    field->CoerceInPlace(value);
    editBuf_.Values[i] = std::move(value);
    written_[i] = true;
    modified_ = true;
    if (field->OnChange) field->OnChange(field);
    DataEvent(TDataEvent::deFieldChange, field);
}

void TDataSet::AddPersistentField(TField* field) {
    field->SetDataSet(this);
    persistent_.push_back(field);
    if (!Active()) fields_ = persistent_;
    FieldsChanged();
}

void TDataSet::RemoveField(TField* field) {
    persistent_.erase(std::remove(persistent_.begin(), persistent_.end(), field),
                      persistent_.end());
    fields_.erase(std::remove(fields_.begin(), fields_.end(), field), fields_.end());
    FieldsChanged();
    field->SetDataSet(nullptr);
}

// --- search

bool TDataSet::Locate(const std::string& keyFields, const Variant& keyValues,
                      TLocateOptions options) {
    CheckActive();
    CheckBrowseMode();
    try {
        TField* field = FieldByName(keyFields);
        int k = FieldIndex(field);
        std::string key = keyValues.AsString();
        bool partial = options.Contains(loPartialKey);
        Row* found = nullptr;
        if (options.Contains(loCaseInsensitive)) {
            auto lower = [](std::string s) {
                for (char& c : s)
                    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
                return s;
            };
            std::string lk = lower(key);
            for (auto& r : rows_) {
                std::string v = lower(r->data.Values[k].AsString());
                if (partial && !lk.empty() ? v.compare(0, lk.size(), lk) == 0 : v == lk) {
                    found = r.get();
                    break;
                }
            }
            // Case-insensitive order is the store's; the sorted view serves the exact case.
        } else {
            if (!locateValid_ || locateField_ != field->FieldName) {
                locateField_ = field->FieldName;
                locateIndex_.clear();
                locateIndex_.reserve(rows_.size());
                for (auto& r : rows_)
                    locateIndex_.push_back(r.get());
                auto text = [k](const Row* r) { return r->data.Values[k].AsString(); };
                std::vector<std::pair<std::string, Row*>> keyed;
                keyed.reserve(locateIndex_.size());
                for (Row* r : locateIndex_)
                    keyed.emplace_back(text(r), r);
                std::stable_sort(keyed.begin(), keyed.end(),
                                 [](const auto& a, const auto& b) { return a.first < b.first; });
                for (size_t i = 0; i < keyed.size(); ++i)
                    locateIndex_[i] = keyed[i].second;
                locateValid_ = true;
            }
            auto keyOf = [k](const Row* r) { return r->data.Values[k].AsString(); };
            auto it =
                std::lower_bound(locateIndex_.begin(), locateIndex_.end(), key,
                                 [&](const Row* r, const std::string& s) { return keyOf(r) < s; });
            if (it != locateIndex_.end()) {
                std::string v = keyOf(*it);
                bool match =
                    (partial && !key.empty()) ? v.compare(0, key.size(), key) == 0 : v == key;
                if (match) found = *it;
            }
        }
        if (!found) return false;
        auto pos = std::find(view_.begin(), view_.end(), found);
        if (pos == view_.end()) return false;
        cur_ = static_cast<int>(pos - view_.begin());
        eof_ = bof_ = false;
        DataEvent(TDataEvent::deDataSetScroll);
        return true;
    } catch (const std::exception&) {
        // A search the data layer cannot carry out counts as not found.
        return false;
    }
}

// --- sort

void TDataSet::SetSortOrder(const std::string& fieldName, bool descending) {
    CheckActive();
    Row* current = RowAt(cur_);
    if (state_ == dsInsert) {
        Cancel();
        current = RowAt(cur_);
    }
    if (fieldName.empty()) {
        sortField_.clear();
        view_.clear();
        for (auto& r : rows_)
            view_.push_back(r.get());
    } else {
        TField* field = FieldByName(fieldName);
        int k = FieldIndex(field);
        sortField_ = field->FieldName;
        sortDesc_ = descending;
        // Sorted on keys taken out of the rows once: texts as views, numbers as doubles.
        struct Key {
            bool null;
            std::string_view text;
            double number;
            Row* row;
        };
        std::vector<Key> keys;
        keys.reserve(rows_.size());
        bool texts = true, numbers = true;
        for (auto& r : rows_) {
            const Variant& v = r->data.Values[k];
            Key key{v.IsNull(), {}, 0, r.get()};
            if (!key.null) {
                if (v.Type() == TVarType::Text) {
                    key.text = v.TextRef();
                    numbers = false;
                } else {
                    key.number = v.AsFloat();
                    texts = false;
                }
            }
            keys.push_back(key);
        }
        auto less = [&](const Key& a, const Key& b) {
            if (a.null || b.null) return a.null && !b.null;
            if (texts) return a.text < b.text;
            if (numbers) return a.number < b.number;
            return compareValues(a.row->data.Values[k], b.row->data.Values[k]) < 0;
        };
        std::stable_sort(keys.begin(), keys.end(), [&](const Key& a, const Key& b) {
            if (descending) {
                // Empty values go last when descending.
                if (a.null != b.null) return b.null;
                return less(b, a);
            }
            return less(a, b);
        });
        std::vector<Row*> order;
        order.reserve(keys.size());
        for (const Key& key : keys)
            order.push_back(key.row);
        view_.assign(order.begin(), order.end());
    }
    if (current) {
        auto pos = std::find(view_.begin(), view_.end(), current);
        cur_ =
            pos == view_.end() ? (view_.empty() ? -1 : 0) : static_cast<int>(pos - view_.begin());
    }
    if (state_ == dsEdit) {
        // The rows are read again: what was written but not posted is gone.
        editBuf_ = RowAt(cur_)->data;
        written_.assign(fields_.size(), false);
        modified_ = false;
    }
    DataEvent(TDataEvent::deDataSetChange);
}

// --- notification

void TDataSet::DisableControls() {
    ++disableCount_;
}

void TDataSet::EnableControls() {
    if (disableCount_ > 0 && --disableCount_ == 0) {
        bool layout = pendingLayout_, change = pendingChange_;
        pendingLayout_ = pendingChange_ = false;
        if (layout)
            DataEvent(TDataEvent::deLayoutChange);
        else if (change)
            DataEvent(TDataEvent::deDataSetChange);
    }
}

void TDataSet::DataEvent(TDataEvent event, TField* field) {
    if (disableCount_ > 0 && event != TDataEvent::deUpdateRecord) {
        if (event == TDataEvent::deLayoutChange || event == TDataEvent::deActiveChange)
            pendingLayout_ = true;
        else
            pendingChange_ = true;
        return;
    }
    // A source may unregister while it is told.
    ForEachOfCopy(sources_, [&](TDataSource* s) { s->DataEvent(event, field); });
}

TDataSet::ActiveRecordGuard::ActiveRecordGuard(TDataSet* ds, int index)
    : ds_(ds), saved_(ds->activeOverride_) {
    ds_->activeOverride_ = index;
}

TDataSet::ActiveRecordGuard::~ActiveRecordGuard() {
    ds_->activeOverride_ = saved_;
}

void TDataSet::RegisterDataSource(TDataSource* s) {
    if (std::find(sources_.begin(), sources_.end(), s) == sources_.end()) sources_.push_back(s);
}

void TDataSet::UnregisterDataSource(TDataSource* s) {
    sources_.erase(std::remove(sources_.begin(), sources_.end(), s), sources_.end());
}

bool TDataSet::SetProperty(const std::string& name, const TPropValue& value) {
    return TComponent::SetProperty(name, value);
}

void TDataSet::Notification(TComponent* component, TOperation operation) {
    if (operation == TOperation::opRemove)
        if (auto* f = dynamic_cast<TField*>(component))
            if (f->DataSet() == this) RemoveField(f);
    TComponent::Notification(component, operation);
}
