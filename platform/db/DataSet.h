#pragma once
// The platform's data set: a client-side static cursor. All rows are held in
// memory after Open; edits go back to the store through the Internal* hooks
// that a concrete data set (the ADO query) implements.
#include "Component.h"
#include "Field.h"
#include "GapVector.h"
#include "Set.h"
#include "Variant.h"

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class TDataSource;

enum TDataSetState { dsInactive, dsBrowse, dsEdit, dsInsert };

enum TLocateOption { loCaseInsensitive, loPartialKey };
using TLocateOptions = Set<TLocateOption>;

// What a store reports for one column of a result.
struct TColumnDesc {
    std::string Name;
    TFieldType DataType = TFieldType::ftUnknown;
    int Size = 0;
};

// One row as the data set holds it: the values of its fields, in field order,
// and the store's identity of the row (0 while it has none).
struct TRecordData {
    int64_t RowId = 0;
    std::vector<Variant> Values;
};

enum class TDataEvent {
    deFieldChange,   // a field of the active row was written
    deRecordChange,  // the current row's values were replaced
    deDataSetChange, // rows, order or state changed: redisplay all
    deDataSetScroll, // another row became current
    deLayoutChange,  // fields changed (open/close)
    deUpdateRecord,  // controls must write their pending text into the fields
    deUpdateState,   // state changed (browse/edit/insert/inactive)
    deActiveChange   // opened or closed
};

class TDataSet : public TComponent {
public:
    explicit TDataSet(TComponent* owner);
    ~TDataSet() override;
    std::string ClassName() const override { return "TDataSet"; }

    // --- open and close
    void Open();
    void Close(); // a row in edit or insert mode is dropped
    bool Active() const { return state_ != dsInactive; }
    void SetActive(bool value) { value ? Open() : Close(); }
    TDataSetState State() const { return state_; }

    // --- navigation over the rows in their current order
    void First();
    void Last();
    void Next();
    void Prior();
    int MoveBy(int distance);
    bool Eof() const { return eof_; }
    bool Bof() const { return bof_; }
    bool IsEmpty() const;
    int RecordCount() const; // stored rows; raises on a closed data set
    int RecNo() const;       // 1-based position of the current row, 0 when none
    void SetRecNo(int recNo);

    // --- editing
    void Edit();   // on a data set without rows, begins a new row as Insert does
    void Insert(); // new row before the current one
    void Append(); // new row at the end
    void Post();
    void Cancel();
    void Delete();
    bool Modified() const { return modified_; }
    // Controls write their pending text into the fields.
    void UpdateRecord();
    // A row in edit or insert mode is posted when a field of it was written, else cancelled.
    void CheckBrowseMode();
    bool CanModify() const { return Active() && !ReadOnlyStore(); }

    // --- fields
    std::vector<TField*>& Fields() { return fields_; }
    const std::vector<TField*>& Fields() const { return fields_; }
    int FieldCount() const { return static_cast<int>(fields_.size()); }
    TField* FindField(std::string_view name) const;
    TField* FieldByName(std::string_view name) const; // raises "Field '%s' not found"

    class FieldValuesProxy;
    class FieldValuesAccess {
    public:
        explicit FieldValuesAccess(TDataSet* ds) : ds_(ds) {}
        // A literal name is used where it lies; any other text is kept by the proxy.
        FieldValuesProxy operator[](const char* name) const;
        FieldValuesProxy operator[](std::string name) const;

    private:
        TDataSet* ds_;
    };
    class FieldValuesProxy {
    public:
        FieldValuesProxy(TDataSet* ds, std::string name) : ds_(ds), owned_(std::move(name)) {}
        FieldValuesProxy(TDataSet* ds, const char* literal) : ds_(ds), literal_(literal) {}
        operator Variant() const { return ds_->GetFieldValue(name()); }
        FieldValuesProxy& operator=(const Variant& v) {
            ds_->SetFieldValue(name(), v);
            return *this;
        }
        FieldValuesProxy& operator=(Variant&& v) {
            ds_->SetFieldValue(name(), std::move(v));
            return *this;
        }
        FieldValuesProxy& operator=(const FieldValuesProxy& other) {
            return *this = static_cast<Variant>(other);
        }

    private:
        std::string_view name() const { return literal_ ? std::string_view(literal_) : owned_; }
        TDataSet* ds_;
        std::string owned_;
        const char* literal_ = nullptr;
    };
    // ADOQuery1->FieldValues["条形码"] reads or writes by field name.
    FieldValuesAccess FieldValues{this};
    Variant GetFieldValue(std::string_view name) const;
    void SetFieldValue(std::string_view name, const Variant& v);
    void SetFieldValue(std::string_view name, Variant&& v);

    // --- search: one key field; loPartialKey matches a prefix. Settles a pending edit first.
    bool Locate(const std::string& keyFields, const Variant& keyValues, TLocateOptions options);

    // --- control notification
    void DisableControls();
    void EnableControls();
    bool ControlsDisabled() const { return disableCount_ > 0; }

    // --- for data-aware controls: the row the controls read while they draw row `index`
    // (0-based in the current order). The guard puts the previous active row back.
    class ActiveRecordGuard {
    public:
        ActiveRecordGuard(TDataSet* ds, int index);
        ~ActiveRecordGuard();
        ActiveRecordGuard(const ActiveRecordGuard&) = delete;
        ActiveRecordGuard& operator=(const ActiveRecordGuard&) = delete;

    private:
        TDataSet* ds_;
        int saved_;
    };
    int CurrentIndex() const { return cur_; } // 0-based position of the current row, -1 when none
    int RowCount() const;                     // rows in the current order, a new row included
    bool IsNewRow(int index) const;           // the unposted row of insert mode

    // Field access used by TField.
    Variant GetFieldData(const TField* field) const;
    void SetFieldData(TField* field, const Variant& value);
    void SetFieldData(TField* field, Variant&& value);

    void RegisterDataSource(TDataSource* s);
    void UnregisterDataSource(TDataSource* s);

    bool SetProperty(const std::string& name, const TPropValue& value) override;
    void Notification(TComponent* component, TOperation operation) override;

    // Persistent fields declared in the layout call this from SetParentComponent.
    void AddPersistentField(TField* field);
    void RemoveField(TField* field);

protected:
    // The store: run the statement and hand back every row of the result.
    virtual void InternalOpen(std::vector<TColumnDesc>& columns,
                              std::vector<TRecordData>& rows) = 0;
    virtual void InternalClose() {}
    // Store a new row (RowId set by the store) or the written fields of an existing one.
    virtual void InternalInsert(TRecordData& row) = 0;
    virtual void InternalUpdate(const TRecordData& before, TRecordData& after,
                                const std::vector<bool>& written) = 0;
    virtual void InternalDelete(const TRecordData& row) = 0;
    virtual bool ReadOnlyStore() const { return false; }

    // Orders the rows by one field (stable; nulls first ascending, last descending),
    // keeping the current row current. An edit in progress stays in edit mode but
    // re-reads the stored values. Empty name: the store's order again.
    void SetSortOrder(const std::string& fieldName, bool descending);
    void CheckActive() const; // raises "Cannot perform this operation on a closed dataset"
    void DataEvent(TDataEvent event, TField* field = nullptr);

private:
    struct Row {
        TRecordData data;
    };
    void ClearRows();
    void BeginNewRow(int position);
    void PostUpdated();          // Post once the controls have written their pending text
    Row* RowAt(int index) const; // by position in the current order, the new row included
    void EndNewRow();
    void NotifyEdit();
    void SetCurrent(int index);
    void RebuildView();
    const TRecordData* ActiveRecord() const;
    TRecordData* ActiveRecord();
    void InvalidateLocateIndex();
    int FieldIndex(const TField* f) const;
    void FieldsChanged() {
        fieldByName_.clear();
        lastFound_ = kNoField;
        byAddress_.fill({});
    }

    TDataSetState state_ = dsInactive;
    std::vector<TField*> fields_;
    std::vector<TField*> persistent_;
    std::vector<bool> ownsField_;
    static constexpr size_t kNoField = ~size_t(0);
    // Where FindField found a name last time, checked again at each use: rows are filled
    // by field name, many times per row.
    mutable std::unordered_map<std::string, size_t> fieldByName_;
    // Found names by the address of their text; checked against the field at each use.
    struct TNameSlot {
        const char* Data = nullptr;
        size_t Size = 0;
        size_t Index = kNoField;
    };
    static constexpr int kNameSlotBits = 7;
    mutable std::array<TNameSlot, size_t(1) << kNameSlotBits> byAddress_{};
    // The field FindField handed out last: the one FieldIndex is most often asked about.
    mutable size_t lastFound_ = kNoField;
    std::vector<std::unique_ptr<Row>> rows_; // the store's order
    // Current order. New rows go in before the current one, often at the front.
    TGapVector<Row*> view_;
    int cur_ = -1; // index into view_
    bool eof_ = true;
    bool bof_ = true;
    // Edit and insert mode.
    TRecordData editBuf_;
    std::vector<bool> written_;
    bool modified_ = false;
    std::unique_ptr<Row> newRow_;
    int newRowPos_ = -1; // position of the unposted new row in the view, -1 when none
    // Sort.
    std::string sortField_;
    bool sortDesc_ = false;
    // Locate's sorted view: built by the first search after Open, kept until Close
    // or until a write changes its key.
    std::string locateField_;
    std::vector<Row*> locateIndex_;
    bool locateValid_ = false;
    int activeOverride_ = -1;
    int disableCount_ = 0;
    bool pendingChange_ = false;
    bool pendingLayout_ = false;
    std::vector<TDataSource*> sources_;
};

// Field values take part in arithmetic as variants: FieldValues["onhand"] * FieldValues["aprice"].
inline Variant operator*(const TDataSet::FieldValuesProxy& a, const TDataSet::FieldValuesProxy& b) {
    return static_cast<Variant>(a) * static_cast<Variant>(b);
}
