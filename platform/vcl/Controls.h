#pragma once
// Base of the visual controls: a component that wraps one Qt widget.
#include "Component.h"
#include "Graphics.h"
#include "Property.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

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
    TProperty<TColor> Color; // background, for the controls that fill one
    TFont* Font() const { return font_; }
    // Takes the parent's font and follows its changes. Changing Font clears it.
    bool ParentFont = true;

    TWinControl* Parent() const { return parent_; }
    virtual void SetParent(TWinControl* parent);
    // The Qt widget this control draws with.
    QWidget* Widget() const { return widget_; }

    // Moves and sizes in one step: the parent re-aligns, OnResize runs when the size changed.
    virtual void SetBounds(int left, int top, int width, int height);
    TRect BoundsRect() const { return TRect{left_, top_, left_ + width_, top_ + height_}; }

    // While a layout is being read nothing is aligned and no handler runs.
    bool Loading() const { return loading_; }
    void SetLoadingState(bool loading) { loading_ = loading; }
    void Loaded() override;

    bool SetProperty(const std::string& name, const TPropValue& value) override;
    bool SetParentComponent(TComponent* parent) override;

    // Called when the widget's size has been changed by the window system.
    void WidgetResized(int width, int height);

protected:
    // Subclasses create their widget in their constructor and hand it over here.
    void SetWidget(QWidget* w);
    virtual void FontChanged();
    virtual void EnabledChanged() {}
    virtual void ColorChanged() {}
    // The size changed (after the control's own children are aligned).
    virtual void SizeChanged() {}
    // Copies the parent's font when ParentFont is set.
    void InheritFont();
    // A form: a window of its own, shown only when asked.
    virtual bool IsWindow() const { return false; }
    TColor color_ = clBtnFace;

private:
    friend class TWinControl;
    void NotifySize();
    void ApplyGeometry();
    void ApplyVisible();
    QPointer<QWidget> widget_;
    TWinControl* parent_ = nullptr;
    TFont* font_ = nullptr;
    int left_ = 0, top_ = 0, width_ = 0, height_ = 0;
    int shownWidth_ = -1, shownHeight_ = -1; // the size handlers were last told about
    bool enabled_ = true;
    bool visible_ = true;
    bool loading_ = false;
    bool inheritingFont_ = false;
    TAlign align_ = alNone;
    QObject* events_ = nullptr;
};

class TWinControl : public TControl {
public:
    explicit TWinControl(TComponent* owner);
    ~TWinControl() override;
    std::string ClassName() const override { return "TWinControl"; }
    void SetFocus(); // raises "Cannot focus a disabled or invisible window" as the platform does
    bool Focused() const;
    // Enabled and visible, and so are all its parents.
    bool CanFocus() const;
    HWND Handle() const { return Widget(); }
    bool TabStop = false;
    int TabOrder = -1;
    bool SetProperty(const std::string& name, const TPropValue& value) override;

    // The child controls, in the order they were parented.
    const std::vector<TControl*>& Controls() const { return controls_; }
    // Places the aligned children: alTop stacked from the top by Top, alBottom from the
    // bottom, alLeft/alRight likewise by Left, alClient takes what is left.
    void AlignControls();
    // The area the aligned children share.
    virtual TRect ClientRect() const;
    // The tab stops inside this control, in the order Tab visits them.
    void CollectTabStops(std::vector<TWinControl*>& out) const;

    // The widget that takes the keyboard focus (the edit of a composite control).
    virtual QWidget* FocusWidget() const { return Widget(); }

protected:
    void FontChanged() override;

private:
    friend class TControl;
    void InsertControl(TControl* c);
    void RemoveControl(TControl* c);
    std::vector<TControl*> controls_;
    bool aligning_ = false;
    bool realignPending_ = false;
};

// Runs an event handler of the program. An exception that escapes it goes to
// Application->HandleException, and the caller goes on.
void CallHandler(const std::function<void()>& call);

// Component-name fix-ups and other reads of identifier values.
bool IdentToAlign(const std::string& ident, TAlign& align);
