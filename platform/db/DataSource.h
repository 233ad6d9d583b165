#pragma once
// The link between a data set and the controls that show it.
#include "Component.h"
#include "DataSet.h"

#include <functional>
#include <vector>

class TDataLink;

class TDataSource : public TComponent {
public:
    explicit TDataSource(TComponent* owner);
    ~TDataSource() override;
    std::string ClassName() const override { return "TDataSource"; }

    TDataSet* DataSet() const { return dataSet_; }
    void SetDataSet(TDataSet* ds);
    bool AutoEdit = true; // typing into a data-aware control puts the row into edit mode
    TDataSetState State() const { return dataSet_ ? dataSet_->State() : dsInactive; }
    // Puts the data set into edit mode when AutoEdit allows it.
    void Edit();

    bool SetProperty(const std::string& name, const TPropValue& value) override;
    void Notification(TComponent* component, TOperation operation) override;

    // Called by the data set.
    void DataEvent(TDataEvent event, TField* field);
    void AddLink(TDataLink* l);
    void RemoveLink(TDataLink* l);

private:
    TDataSet* dataSet_ = nullptr;
    std::vector<TDataLink*> links_;
};

// A control's view of a data source. Override what the control needs.
class TDataLink {
public:
    TDataLink() = default;
    virtual ~TDataLink();
    TDataLink(const TDataLink&) = delete;
    TDataLink& operator=(const TDataLink&) = delete;

    void SetDataSource(TDataSource* s);
    TDataSource* DataSource() const { return source_; }
    TDataSet* DataSet() const { return source_ ? source_->DataSet() : nullptr; }
    bool Active() const { return DataSet() && DataSet()->Active(); }
    bool Editing() const;
    // Puts the row into edit mode through the data source (AutoEdit); true when editing.
    bool Edit();

    virtual void ActiveChanged() {}
    virtual void LayoutChanged() { DataSetChanged(); }
    virtual void DataSetChanged() {}
    virtual void DataSetScrolled() { DataSetChanged(); }
    virtual void RecordChanged(TField*) {}
    virtual void UpdateData() {}
    virtual void EditingChanged() {}

    void Notify(TDataEvent event, TField* field);

private:
    TDataSource* source_ = nullptr;
};

// A link to one field of the current row, for single-field controls.
class TFieldDataLink : public TDataLink {
public:
    std::string FieldName;
    TField* Field() const;
    bool CanModify() const;
    std::function<void()> OnDataChange;    // show the field's value again
    std::function<void()> OnUpdateData;    // write the control's text into the field
    std::function<void()> OnEditingChange; // edit mode began or ended
    std::function<void()> OnActiveChange;  // opened or closed
    // The control's text differs from what it last showed.
    bool Modified = false;

    void ActiveChanged() override;
    void DataSetChanged() override { Reset(); }
    void RecordChanged(TField* f) override;
    void UpdateData() override;
    void EditingChanged() override;
    void Reset();
};
