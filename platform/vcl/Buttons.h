#pragma once
// The flat tool-bar button with a picture above its caption. It never takes the focus.
#include "Controls.h"
#include "Property.h"

#include <QImage>

#include <string>

class SpeedButtonWidget;

enum TButtonLayout { blGlyphLeft, blGlyphRight, blGlyphTop, blGlyphBottom };

class TSpeedButton : public TControl {
public:
    explicit TSpeedButton(TComponent* owner);
    std::string ClassName() const override { return "TSpeedButton"; }
    TProperty<std::string> Caption;
    bool Flat = false;
    TButtonLayout Layout = blGlyphLeft;
    TNotifyEvent OnClick;

    // A bitmap file as the layout stores it: its length as 4 bytes, little-endian, then the
    // file. The colour of its bottom-left pixel is transparent. Raises EReadError when bad.
    void SetGlyphData(const std::vector<uint8_t>& data);
    const QImage& Glyph() const { return glyph_; }
    // What a mouse click does.
    void Click();

    bool SetProperty(const std::string& name, const TPropValue& value) override;
    bool SetEvent(const std::string& name, const std::any& method) override;

private:
    friend class SpeedButtonWidget;
    SpeedButtonWidget* button_;
    std::string caption_;
    QImage glyph_;
};

void RegisterButtons();
