#include "Dialogs.h"
#include "Forms.h"
#include "Registration.h"

#include <QApplication>
#include <QFileInfo>

#include <exception>

void RegisterVclClasses();
void SetupCjkFont();

TApplication* Application = nullptr;

namespace {
QApplication* widgetApplication = nullptr;

// The code point that ends a UTF-8 text (0 for an empty one).
uint32_t LastCodePoint(const std::string& s) {
    if (s.empty()) return 0;
    size_t i = s.size() - 1;
    while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80)
        --i;
    auto b = static_cast<unsigned char>(s[i]);
    int extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
    uint32_t cp = extra == 0 ? b : b & (0x3F >> extra);
    for (size_t k = i + 1; k < s.size(); ++k)
        cp = (cp << 6) | (static_cast<unsigned char>(s[k]) & 0x3F);
    return cp;
}

void ShowInFlight(const std::string& caption) {
    if (!std::current_exception()) return;
    try {
        throw;
    } catch (Exception& e) {
        ShowErrorDialog(caption, ExceptionDialogText(e.Message));
    } catch (...) {
        // Nothing of a foreign exception is shown, as the platform does.
        ShowErrorDialog(caption, ExceptionDialogText(""));
    }
}
} // namespace

std::string ExceptionDialogText(const std::string& message) {
    if (!message.empty() && LastCodePoint(message) > '.') return message + ".";
    return message;
}

void HandleExceptionInFlight() {
    if (Application)
        Application->HandleException(nullptr);
    else
        ShowInFlight("");
}

TApplication::TApplication(TComponent* owner) : TComponent(owner) {}

TApplication::~TApplication() {
    // Forms are destroyed here, while Application still names this object.
    DestroyComponents();
}

void TApplication::FormCreated(TCustomForm* form) {
    if (!mainForm_) mainForm_ = form;
    if (form->OnCreate) CallHandler([form] { form->OnCreate(form); });
}

void TApplication::FormDestroyed(TCustomForm* form) {
    if (mainForm_ == form) mainForm_ = nullptr;
}

void TApplication::Run() {
    if (!mainForm_) return;
    mainForm_->Show();
    if (terminated_) return;
    QApplication::exec();
}

void TApplication::Terminate() {
    terminated_ = true;
    QCoreApplication::quit();
}

void TApplication::ProcessMessages() {
    QCoreApplication::processEvents();
}

void TApplication::ShowException(Exception* E) {
    ShowErrorDialog(Title, ExceptionDialogText(E ? E->Message : std::string()));
}

void TApplication::HandleException(TObject*) {
    ShowInFlight(Title);
}

void InitVclUnit(int& argc, char** argv) {
    if (!widgetApplication) {
        widgetApplication = new QApplication(argc, argv);
        // The main form's close ends the program, not the last window closing.
        QApplication::setQuitOnLastWindowClosed(false);
    }
    SetupCjkFont();
    RegisterDbClasses();
    RegisterVclClasses();
    if (!Application) Application = new TApplication(nullptr);
    Application->Title =
        argc > 0 && argv[0]
            ? QFileInfo(QString::fromLocal8Bit(argv[0])).completeBaseName().toStdString()
            : std::string();
}

void DoneVclUnit() {
    delete Application;
    Application = nullptr;
    delete widgetApplication;
    widgetApplication = nullptr;
}
