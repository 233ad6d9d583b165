#include "Forms.h"

#include "GraphicsQt.h"
#include "LayoutReader.h"

#include <QApplication>
#include <QCloseEvent>
#include <QWidget>

#include <map>

// The form's window: closing the frame closes the form; Tab follows the tab order.
class FormWidget : public QWidget {
public:
    explicit FormWidget(TCustomForm* form) : QWidget(nullptr, Qt::Window), form_(form) {}
    void Detach() { form_ = nullptr; }

protected:
    void closeEvent(QCloseEvent* e) override {
        e->accept();
        if (form_) form_->Closed();
    }
    bool focusNextPrevChild(bool next) override {
        return form_ ? form_->FocusNext(next) : QWidget::focusNextPrevChild(next);
    }

private:
    TCustomForm* form_;
};

namespace {
std::map<std::type_index, const TFormClassInfo*>& formClasses() {
    static std::map<std::type_index, const TFormClassInfo*> m;
    return m;
}
std::vector<std::any>& eventTypes() {
    static std::vector<std::any> v;
    return v;
}
} // namespace

void RegisterFormClass(std::type_index type, const TFormClassInfo* info) {
    formClasses()[type] = info;
}
void UnregisterFormClass(std::type_index type) {
    formClasses().erase(type);
}
const TFormClassInfo* FindFormClass(std::type_index type) {
    auto it = formClasses().find(type);
    return it == formClasses().end() ? nullptr : it->second;
}
void RegisterEventType(std::any emptyHandler) {
    eventTypes().push_back(std::move(emptyHandler));
}
const std::vector<std::any>& EventTypes() {
    return eventTypes();
}

// --- TCustomForm

TCustomForm::TCustomForm(TComponent* owner)
    : TWinControl(owner),
      Caption([this] { return window_->windowTitle().toStdString(); },
              [this](const std::string& s) { window_->setWindowTitle(QString::fromStdString(s)); }),
      WindowState([this] { return windowState_; },
                  [this](const TWindowState& s) {
                      windowState_ = s;
                      if (window_->isVisible()) Show();
                  }) {
    Visible = false;
    window_ = new FormWidget(this);
    window_->setAttribute(Qt::WA_DeleteOnClose, false);
    SetWidget(window_);
    ColorChanged();
}

TCustomForm::~TCustomForm() {
    // The components go first, while the window they draw in still exists.
    window_->Detach();
    DestroyComponents();
    if (Application) Application->FormDestroyed(this);
}

void TCustomForm::Show() {
    Qt::WindowStates s = windowState_ == wsMaximized   ? Qt::WindowMaximized
                         : windowState_ == wsMinimized ? Qt::WindowMinimized
                                                       : Qt::WindowNoState;
    window_->setWindowState(s);
    Visible = true;
    window_->show();
}

void TCustomForm::Close() {
    window_->close();
}

void TCustomForm::Closed() {
    Visible = false;
    if (Application && Application->MainForm() == this) Application->Terminate();
}

bool TCustomForm::FocusNext(bool forward) {
    std::vector<TWinControl*> stops;
    CollectTabStops(stops);
    std::vector<TWinControl*> usable;
    for (TWinControl* w : stops)
        if (w->CanFocus() && w->FocusWidget()) usable.push_back(w);
    if (usable.empty()) return false;
    QWidget* focus = QApplication::focusWidget();
    int current = -1;
    for (size_t i = 0; i < usable.size(); ++i) {
        QWidget* w = usable[i]->FocusWidget();
        if (focus && (w == focus || w->isAncestorOf(focus))) current = static_cast<int>(i);
    }
    int n = static_cast<int>(usable.size());
    int next = current < 0 ? (forward ? 0 : n - 1) : (current + (forward ? 1 : n - 1)) % n;
    usable[next]->FocusWidget()->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

void TCustomForm::ColorChanged() {
    QPalette pal = window_->palette();
    pal.setColor(QPalette::Window, ToQColor(color_));
    window_->setPalette(pal);
    window_->setAutoFillBackground(true);
}

void TCustomForm::ReadLayout(const TFormClassInfo& info) {
    class_ = &info;
    methods_.clear();
    for (const TPublishedEntry& e : info.entries) {
        if (e.makeMethod) methods_[e.name] = e.makeMethod(this);
        if (e.setField) e.setField(this, nullptr);
    }
    ReadComponentLayout(this, info.resource ? info.resource : "", info.className);
}

bool TCustomForm::SetProperty(const std::string& name, const TPropValue& value) {
    using K = TPropValue::Kind;
    if (name == "Caption" && value.kind == K::String) {
        Caption = value.text;
        return true;
    }
    if (name == "WindowState" && value.kind == K::Ident) {
        if (value.text == "wsNormal")
            windowState_ = wsNormal;
        else if (value.text == "wsMinimized")
            windowState_ = wsMinimized;
        else if (value.text == "wsMaximized")
            windowState_ = wsMaximized;
        else
            return false;
        return true;
    }
    if (name == "OldCreateOrder") {
        OldCreateOrder = PropAsBool(value);
        return true;
    }
    // Design-time scaling facts: the layout is used at the size it was made.
    if (name == "PixelsPerInch" || name == "TextHeight" || name == "ClientWidth" ||
        name == "ClientHeight" || name == "Position" || name == "Scaled")
        return true;
    return TWinControl::SetProperty(name, value);
}

bool TCustomForm::SetEvent(const std::string& name, const std::any& method) {
    if (name == "OnCreate") return AssignEvent(OnCreate, method);
    return TWinControl::SetEvent(name, method);
}

const std::any* TCustomForm::FindMethod(const std::string& name) const {
    auto it = methods_.find(name);
    return it == methods_.end() ? nullptr : &it->second;
}

bool TCustomForm::SetPublishedField(const std::string& name, TComponent* component) {
    if (!class_) return true;
    for (const TPublishedEntry& e : class_->entries)
        if (e.name == name) return e.setField ? e.setField(this, component) : false;
    return true;
}
