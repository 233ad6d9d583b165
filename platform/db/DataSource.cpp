#include "DataSource.h"

#include "ListCopy.h"

#include <algorithm>

TDataSource::TDataSource(TComponent* owner) : TComponent(owner) {}

TDataSource::~TDataSource() {
    if (dataSet_) dataSet_->UnregisterDataSource(this);
    dataSet_ = nullptr;
    for (TDataLink* l : std::vector<TDataLink*>(links_))
        l->SetDataSource(nullptr);
}

void TDataSource::SetDataSet(TDataSet* ds) {
    if (ds == dataSet_) return;
    if (dataSet_) dataSet_->UnregisterDataSource(this);
    dataSet_ = ds;
    if (dataSet_) dataSet_->RegisterDataSource(this);
    DataEvent(TDataEvent::deActiveChange, nullptr);
    DataEvent(TDataEvent::deLayoutChange, nullptr);
}

void TDataSource::Edit() {
    if (AutoEdit && dataSet_ && dataSet_->State() == dsBrowse) dataSet_->Edit();
}

bool TDataSource::SetProperty(const std::string& name, const TPropValue& value) {
    if (name == "DataSet") {
        auto* ds = dynamic_cast<TDataSet*>(Owner() ? Owner()->FindComponent(value.text) : nullptr);
        if (!ds) return false;
        SetDataSet(ds);
        return true;
    }
    if (name == "AutoEdit") {
        AutoEdit = PropAsBool(value);
        return true;
    }
    return TComponent::SetProperty(name, value);
}

void TDataSource::Notification(TComponent* component, TOperation operation) {
    if (operation == TOperation::opRemove && component == dataSet_) SetDataSet(nullptr);
    TComponent::Notification(component, operation);
}

void TDataSource::DataEvent(TDataEvent event, TField* field) {
    // A link that left while others were told is not told.
    ForEachOfCopy(links_, [&](TDataLink* l) {
        if (std::find(links_.begin(), links_.end(), l) != links_.end()) l->Notify(event, field);
    });
}

void TDataSource::AddLink(TDataLink* l) {
    links_.push_back(l);
}

void TDataSource::RemoveLink(TDataLink* l) {
    links_.erase(std::remove(links_.begin(), links_.end(), l), links_.end());
}

// --- TDataLink

TDataLink::~TDataLink() {
    if (source_) source_->RemoveLink(this);
}

void TDataLink::SetDataSource(TDataSource* s) {
    if (s == source_) return;
    if (source_) source_->RemoveLink(this);
    source_ = s;
    if (source_) source_->AddLink(this);
    ActiveChanged();
    LayoutChanged();
}

bool TDataLink::Editing() const {
    TDataSet* ds = DataSet();
    return ds && (ds->State() == dsEdit || ds->State() == dsInsert);
}

bool TDataLink::Edit() {
    if (source_) source_->Edit();
    return Editing();
}

void TDataLink::Notify(TDataEvent event, TField* field) {
    switch (event) {
    case TDataEvent::deFieldChange:
        RecordChanged(field);
        break;
    case TDataEvent::deRecordChange:
        RecordChanged(nullptr);
        break;
    case TDataEvent::deDataSetChange:
        DataSetChanged();
        break;
    case TDataEvent::deDataSetScroll:
        DataSetScrolled();
        break;
    case TDataEvent::deLayoutChange:
        LayoutChanged();
        break;
    case TDataEvent::deUpdateRecord:
        UpdateData();
        break;
    case TDataEvent::deUpdateState:
        EditingChanged();
        break;
    case TDataEvent::deActiveChange:
        ActiveChanged();
        break;
    }
}

// --- TFieldDataLink

TField* TFieldDataLink::Field() const {
    TDataSet* ds = DataSet();
    return ds && ds->Active() ? ds->FindField(FieldName) : nullptr;
}

bool TFieldDataLink::CanModify() const {
    TDataSet* ds = DataSet();
    return ds && ds->CanModify() && Field();
}

void TFieldDataLink::ActiveChanged() {
    if (OnActiveChange) OnActiveChange();
    Reset();
}

void TFieldDataLink::RecordChanged(TField* f) {
    if (f == nullptr || f == Field()) Reset();
}

void TFieldDataLink::UpdateData() {
    if (Modified) {
        if (OnUpdateData) OnUpdateData();
        Modified = false;
    }
}

void TFieldDataLink::EditingChanged() {
    if (OnEditingChange) OnEditingChange();
}

void TFieldDataLink::Reset() {
    Modified = false;
    if (OnDataChange) OnDataChange();
}
