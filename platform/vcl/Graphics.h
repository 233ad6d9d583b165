#pragma once
// Colours, fonts, brushes and the drawing surface, in the platform's terms.
#include "Component.h"
#include "Set.h"

#include <cstdint>
#include <functional>
#include <string>

class QPainter;

// Red in the low byte, then green, then blue; a value with the top bit set names
// a system colour by the index in its low byte.
using TColor = int32_t;
constexpr TColor clBlack = 0x000000;
constexpr TColor clGreen = 0x008000;
constexpr TColor clWhite = 0xFFFFFF;
constexpr TColor clBtnFace = static_cast<TColor>(0x8000000F);
constexpr TColor clWindow = static_cast<TColor>(0x80000005);
constexpr TColor clWindowText = static_cast<TColor>(0x80000008);
constexpr TColor clHighlight = static_cast<TColor>(0x8000000D);
constexpr TColor clHighlightText = static_cast<TColor>(0x8000000E);
constexpr TColor clGrayText = static_cast<TColor>(0x80000011);
constexpr TColor clGradientInactiveCaption = static_cast<TColor>(0x8000001C);
constexpr TColor clRed = 0x0000FF;
constexpr TColor clBlue = 0xFF0000;
constexpr TColor clSilver = 0xC0C0C0;
constexpr TColor clGray = 0x808080;
constexpr TColor clNone = 0x1FFFFFFF;
// The colour a TColor stands for on this desktop, as 0x00RRGGBB.
uint32_t ColorToRGB(TColor color);
// A colour named in a stored layout ("clBtnFace"); false for an unknown name.
bool IdentToColor(const std::string& ident, TColor& color);

struct TRect {
    int Left = 0, Top = 0, Right = 0, Bottom = 0;
    int Width() const { return Right - Left; }
    int Height() const { return Bottom - Top; }
};

inline TRect Rect(int left, int top, int right, int bottom) {
    return TRect{left, top, right, bottom};
}

enum TFontCharset { DEFAULT_CHARSET = 1, GB2312_CHARSET = 134 };
enum TFontStyle { fsBold, fsItalic, fsUnderline, fsStrikeOut };
using TFontStyles = Set<TFontStyle>;

class TFont {
public:
    std::string Name = "宋体";
    int Height = -13; // negative: character height in pixels
    TFontCharset Charset = GB2312_CHARSET;
    TColor Color = clWindowText;
    TFontStyles Style;
    // Copies the look, not the owner's OnChange; then notifies.
    void Assign(const TFont& other);
    std::function<void()> OnChange; // the owner repaints or re-lays out
    void Changed() {
        if (OnChange) OnChange();
    }
    void SetColor(TColor c) {
        Color = c;
        Changed();
    }
};

// Sets one font property from a stored layout ("Height", "Name", "Color", "Charset", "Style"),
// named without the owner's prefix; false for an unknown name or value.
bool SetFontProperty(TFont& font, const std::string& name, const TPropValue& value);

class TBrush {
public:
    TColor Color = clWindow;
};

// A drawing surface that wraps the painter of the paint in progress.
class TCanvas {
public:
    TBrush* Brush = &brush_;
    TFont* Font = &font_;
    // Drawing straight on the painter: pending deferred drawing is done first.
    QPainter* Painter() const;
    void SetPainter(QPainter* p) { painter_ = p; }
    // Drawing that may be skipped: called before the next drawing call with the rectangle that
    // call paints over opaquely (nullptr when it does not), and it decides whether to draw.
    void SetDeferred(std::function<void(const TRect* cover)> draw) { deferred_ = std::move(draw); }
    void FlushDeferred() const { RunDeferred(nullptr); }
    // Drawing does nothing while no paint is in progress.
    void FillRect(const TRect& r);
    // Fills r with the brush, then writes text with its top-left corner at (x, y), clipped to r.
    void TextRect(const TRect& r, int x, int y, const std::string& text);
    void TextOut(int x, int y, const std::string& text);
    // Dotted frame just inside r.
    void DrawFocusRect(const TRect& r);
    int TextWidth(const std::string& text) const;
    int TextHeight(const std::string& text) const;

private:
    void RunDeferred(const TRect* cover) const;
    mutable std::function<void(const TRect*)> deferred_;
    TBrush brush_;
    TFont font_;
    QPainter* painter_ = nullptr;
};
