#pragma once
// The panel, which holds and aligns controls, and the splitter that resizes a neighbour.
#include "Controls.h"
#include "Property.h"

#include <string>

class PanelWidget;
class SplitterWidget;

enum TBevelCut { bvNone, bvLowered, bvRaised };

class TPanel : public TWinControl {
public:
    explicit TPanel(TComponent* owner);
    std::string ClassName() const override { return "TPanel"; }
    TProperty<std::string> Caption;
    TBevelCut BevelOuter = bvRaised;
    TBevelCut BevelInner = bvNone;
    // Runs whenever the size changes, also when its own handler changes it: the nested
    // run completes before the assignment returns.
    TNotifyEvent OnResize;

    TRect ClientRect() const override;
    bool SetProperty(const std::string& name, const TPropValue& value) override;
    bool SetEvent(const std::string& name, const std::any& method) override;

protected:
    void SizeChanged() override;
    void ColorChanged() override;

private:
    friend class PanelWidget;
    int BevelWidth() const { return (BevelOuter != bvNone) + (BevelInner != bvNone); }
    PanelWidget* panel_;
    std::string caption_;
};

// Dragged with the mouse, it resizes the aligned control before it (above an alTop
// splitter, below an alBottom one). Dragged under MinSize the control collapses to 0.
class TSplitter : public TControl {
public:
    explicit TSplitter(TComponent* owner);
    std::string ClassName() const override { return "TSplitter"; }
    int MinSize = 30;
    TNotifyEvent OnMoved;

    // The control it resizes; nullptr when none adjoins it.
    TControl* ResizedControl() const;
    // What a drag by `delta` pixels (down or right positive) does, applied at once.
    void DragBy(int delta);

    bool SetProperty(const std::string& name, const TPropValue& value) override;
    bool SetEvent(const std::string& name, const std::any& method) override;

private:
    friend class SplitterWidget;
    SplitterWidget* splitter_;
};

void RegisterExtCtrls();
