#pragma once
// The application object and the forms: creating a form from its stored layout,
// running the event loop, and the application's error box.
#include "Controls.h"
#include "Exception.h"
#include "Published.h"

#include <cstring>
#include <map>
#include <new>
#include <string>
#include <type_traits>
#include <typeindex>

class FormWidget;

enum TWindowState { wsNormal, wsMinimized, wsMaximized };

class TCustomForm : public TWinControl {
public:
    explicit TCustomForm(TComponent* owner);
    ~TCustomForm() override;
    std::string ClassName() const override { return "TCustomForm"; }

    TProperty<std::string> Caption;
    TProperty<TWindowState> WindowState;
    TNotifyEvent OnCreate;
    bool OldCreateOrder = false;

    // Shows the window in its WindowState.
    void Show();
    // Closes the window; closing the main form ends Application->Run().
    void Close();

    // Binds the class's published members and streams the layout into this form.
    void ReadLayout(const TFormClassInfo& info);

    bool SetProperty(const std::string& name, const TPropValue& value) override;
    bool SetEvent(const std::string& name, const std::any& method) override;
    const std::any* FindMethod(const std::string& name) const override;
    // A name the class does not publish is fine; a field of another class is not.
    bool SetPublishedField(const std::string& name, TComponent* component) override;

protected:
    bool IsWindow() const override { return true; }
    void ColorChanged() override;

private:
    friend class FormWidget;
    void Closed();
    // Tab and Shift+Tab: the next tab stop by TabOrder, parents in their own order.
    bool FocusNext(bool forward);
    FormWidget* window_ = nullptr;
    TWindowState windowState_ = wsNormal;
    const TFormClassInfo* class_ = nullptr;
    std::map<std::string, std::any> methods_;
};

class TForm : public TCustomForm {
public:
    using TCustomForm::TCustomForm;
    std::string ClassName() const override { return "TForm"; }
};

class TApplication : public TComponent {
public:
    explicit TApplication(TComponent* owner);
    ~TApplication() override;
    std::string ClassName() const override { return "TApplication"; }

    void Initialize() {}
    // Stores the form's address into `ref` before its constructor runs, streams the
    // layout of T's registered class, then runs OnCreate (its exception is shown and the
    // form stays). A failure before OnCreate destroys the form, clears `ref` and rethrows.
    template <class T> void CreateForm(T*& ref);
    // Shows the main form and runs the event loop until Terminate().
    void Run();
    void Terminate();
    bool Terminated() const { return terminated_; }
    void ProcessMessages();

    TCustomForm* MainForm() const { return mainForm_; }
    std::string Title;

    // The error box: error icon, one OK button, Title as caption, the message with a
    // full stop added (see ExceptionDialogText).
    void ShowException(Exception* E);
    // Shows the exception being handled; call inside a catch block.
    void HandleException(TObject* Sender);

    void FormDestroyed(TCustomForm* form);

private:
    void FormCreated(TCustomForm* form);
    TCustomForm* mainForm_ = nullptr;
    bool terminated_ = false;
};

extern TApplication* Application;

// The message as the error box shows it: a full stop is added unless the text is empty
// or ends in a character at or below '.' (compared as a code point).
std::string ExceptionDialogText(const std::string& message);
// Shows the exception in flight through Application, or without one with no caption.
void HandleExceptionInFlight();

// The process's runtime: the widget application (QT_QPA_PLATFORM is honoured), the
// Application object, the classes the layout reader knows, and the Chinese UI font.
void InitVclUnit(int& argc, char** argv);
// Destroys Application, with it the forms, then the widget application.
void DoneVclUnit();

template <class T> void TApplication::CreateForm(T*& ref) {
    static_assert(std::is_base_of_v<TCustomForm, T>, "CreateForm makes forms");
    const TFormClassInfo* info = FindFormClass(typeid(T));
    if (!info) throw Exception("Resource for the form class not found");
    // The platform hands out zeroed memory: fields the layout does not set read as null.
    void* memory = ::operator new(sizeof(T));
    std::memset(memory, 0, sizeof(T));
    ref = static_cast<T*>(memory);
    T* form = nullptr;
    try {
        form = ::new (memory) T(this);
    } catch (...) {
        ::operator delete(memory);
        ref = nullptr;
        throw;
    }
    try {
        form->ReadLayout(*info);
    } catch (...) {
        delete form;
        ref = nullptr;
        throw;
    }
    FormCreated(form);
}
