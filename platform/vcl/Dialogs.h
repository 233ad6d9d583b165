#pragma once
// Modal message boxes, the beep, the open-file dialog component, and a hook through
// which tests see and answer every dialog instead of a person.
#include "Component.h"

#include <functional>
#include <string>

class QWidget;
using HWND = QWidget*;

constexpr unsigned MB_OK = 0x0;
constexpr unsigned MB_OKCANCEL = 0x1;
constexpr unsigned MB_ICONERROR = 0x10;
constexpr unsigned MB_ICONQUESTION = 0x20;
constexpr unsigned MB_ICONWARNING = 0x30;
constexpr unsigned MB_ICONINFORMATION = 0x40;
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;

enum class TDialogKind { MessageBox, ShowMessage, Exception, Confirm };
enum class TDialogIcon { None, Error, Confirmation, Warning, Information };
enum class TDialogButtons { OK, OKCancel };

struct TDialogRequest {
    TDialogKind kind = TDialogKind::MessageBox;
    std::string caption;
    std::string text;
    TDialogIcon icon = TDialogIcon::None;
    TDialogButtons buttons = TDialogButtons::OK;
    HWND owner = nullptr; // the window it is modal to; nullptr: centred on the screen
};

// With a hook installed no dialog is shown: the hook's answer (IDOK, IDCANCEL) is the result.
// Pass nullptr to show real dialogs again.
void SetDialogHook(std::function<int(const TDialogRequest&)> hook);

// Shows the request modally (or asks the hook) and returns IDOK or IDCANCEL.
int ShowDialog(const TDialogRequest& request);

// The flag bits of `type` choose the buttons and the icon; MB_OK: one OK button, no icon.
int MessageBoxA(HWND owner, const char* text, const char* caption, unsigned type);
// One OK button, no icon, the application's title as caption, centred on the screen.
void ShowMessage(const std::string& text);
// The grid's "Delete record?" question; true when the user answers OK.
bool ConfirmDelete(HWND owner);
// The application's error box: error icon, one OK button.
void ShowErrorDialog(const std::string& caption, const std::string& text);

// The desktop's standard beep. Every call is counted, for tests.
void MessageBeep(unsigned type);
int BeepCount();

// The platform's open-file dialog. The program only declares it.
class TOpenDialog : public TComponent {
public:
    explicit TOpenDialog(TComponent* owner) : TComponent(owner) {}
    std::string ClassName() const override { return "TOpenDialog"; }
    std::string FileName;
    std::string Filter;
    bool SetProperty(const std::string& name, const TPropValue& value) override;
};
