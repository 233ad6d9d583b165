#include "Dialogs.h"

#include "Forms.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

namespace {
std::function<int(const TDialogRequest&)>& hook() {
    static std::function<int(const TDialogRequest&)> h;
    return h;
}
int beeps = 0;

QMessageBox::Icon ToQIcon(TDialogIcon icon) {
    switch (icon) {
    case TDialogIcon::Error:
        return QMessageBox::Critical;
    case TDialogIcon::Confirmation:
        return QMessageBox::Question;
    case TDialogIcon::Warning:
        return QMessageBox::Warning;
    case TDialogIcon::Information:
        return QMessageBox::Information;
    case TDialogIcon::None:
        break;
    }
    return QMessageBox::NoIcon;
}

std::string ApplicationTitle() {
    return Application ? Application->Title : std::string();
}
} // namespace

void SetDialogHook(std::function<int(const TDialogRequest&)> h) {
    hook() = std::move(h);
}

int ShowDialog(const TDialogRequest& request) {
    if (hook()) return hook()(request);
    QWidget* owner = request.owner ? request.owner->window() : nullptr;
    QMessageBox box(ToQIcon(request.icon), QString::fromStdString(request.caption),
                    QString::fromStdString(request.text), QMessageBox::NoButton, owner);
    box.setWindowModality(owner ? Qt::WindowModal : Qt::ApplicationModal);
    QPushButton* ok = box.addButton(QMessageBox::Ok);
    box.setDefaultButton(ok);
    if (request.buttons == TDialogButtons::OKCancel)
        box.setEscapeButton(box.addButton(QMessageBox::Cancel));
    else
        box.setEscapeButton(ok);
    box.exec();
    return box.clickedButton() == ok ? IDOK : IDCANCEL;
}

int MessageBoxA(HWND owner, const char* text, const char* caption, unsigned type) {
    TDialogRequest r;
    r.kind = TDialogKind::MessageBox;
    r.caption = caption ? caption : "";
    r.text = text ? text : "";
    r.owner = owner;
    r.buttons = (type & 0xF) == MB_OKCANCEL ? TDialogButtons::OKCancel : TDialogButtons::OK;
    switch (type & 0xF0) {
    case MB_ICONERROR:
        r.icon = TDialogIcon::Error;
        break;
    case MB_ICONQUESTION:
        r.icon = TDialogIcon::Confirmation;
        break;
    case MB_ICONWARNING:
        r.icon = TDialogIcon::Warning;
        break;
    case MB_ICONINFORMATION:
        r.icon = TDialogIcon::Information;
        break;
    default:
        break;
    }
    return ShowDialog(r);
}

void ShowMessage(const std::string& text) {
    TDialogRequest r;
    r.kind = TDialogKind::ShowMessage;
    r.caption = ApplicationTitle();
    r.text = text;
    ShowDialog(r);
}

bool ConfirmDelete(HWND owner) {
    TDialogRequest r;
    r.kind = TDialogKind::Confirm;
    r.caption = "Confirm";
    r.text = "Delete record?";
    r.icon = TDialogIcon::Confirmation;
    r.buttons = TDialogButtons::OKCancel;
    r.owner = owner;
    return ShowDialog(r) == IDOK;
}

void ShowErrorDialog(const std::string& caption, const std::string& text) {
    TDialogRequest r;
    r.kind = TDialogKind::Exception;
    r.caption = caption;
    r.text = text;
    r.icon = TDialogIcon::Error;
    // Modal to the active window, as the application's error box is.
    r.owner = QApplication::activeWindow();
    ShowDialog(r);
}

void MessageBeep(unsigned) {
    ++beeps;
    if (qApp) QApplication::beep();
}

int BeepCount() {
    return beeps;
}

bool TOpenDialog::SetProperty(const std::string& name, const TPropValue& value) {
    if (name == "FileName")
        FileName = value.text;
    else if (name == "Filter")
        Filter = value.text;
    else
        return TComponent::SetProperty(name, value);
    return true;
}
