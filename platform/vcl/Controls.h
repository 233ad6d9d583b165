#pragma once
// Base of the visual controls: a component that wraps one Qt widget.
#include "Component.h"
#include "Graphics.h"
#include "Property.h"

#include <functional>
#include <string>

class QWidget;
class TWinControl;

enum TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient };

using HWND = QWidget*;
using TKeyPressEvent = std::function<void(TObject* Sender, char16_t& Key)>;

class TControl : public TComponent {
public:
    explicit TControl(TComponent* owner);
    ~TControl() override;
    std::string ClassName() const override { return "TControl"; }

    TProperty<int> Left, Top, Width, Height;
    TProperty<bool> Enabled;
    TProperty<bool> Visible;
    TProperty<TAlign> Align;
    TFont* Font() const { return font_; }
    bool ParentFont = true;

    TWinControl* Parent() const { return parent_; }
    virtual void SetParent(TWinControl* parent);
    // The Qt widget this control draws with.
    QWidget* Widget() const { return widget_; }

    bool SetProperty(const std::string& name, const TPropValue& value) override;
    bool SetParentComponent(TComponent* parent) override;

protected:
    // Subclasses create their widget in their constructor and hand it over here.
    void SetWidget(QWidget* w);
    virtual void FontChanged();
    virtual void EnabledChanged() {}

private:
    QWidget* widget_ = nullptr;
    TWinControl* parent_ = nullptr;
    TFont* font_ = nullptr;
};

class TWinControl : public TControl {
public:
    explicit TWinControl(TComponent* owner);
    std::string ClassName() const override { return "TWinControl"; }
    void SetFocus(); // raises "Cannot focus a disabled or invisible window" as the platform does
    bool Focused() const;
    HWND Handle() const { return Widget(); }
    bool TabStop = false;
    int TabOrder = -1;
    bool SetProperty(const std::string& name, const TPropValue& value) override;
};

// Runs an event handler of the program. An exception that escapes it goes to
// Application->HandleException, and the caller goes on.
void CallHandler(const std::function<void()>& call);
