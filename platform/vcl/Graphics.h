#pragma once
// Colours, fonts, brushes and the drawing surface, in the platform's terms.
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
// The colour a TColor stands for on this desktop, as 0x00RRGGBB.
uint32_t ColorToRGB(TColor color);

struct TRect {
    int Left = 0, Top = 0, Right = 0, Bottom = 0;
    int Width() const { return Right - Left; }
    int Height() const { return Bottom - Top; }
};

enum TFontCharset { DEFAULT_CHARSET = 1, GB2312_CHARSET = 134 };

class TFont {
public:
    std::string Name = "宋体";
    int Height = -13; // negative: character height in pixels
    TFontCharset Charset = GB2312_CHARSET;
    TColor Color = clWindowText;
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

class TBrush {
public:
    TColor Color = clWindow;
};

// A drawing surface that wraps the painter of the paint in progress.
class TCanvas {
public:
    TBrush* Brush = &brush_;
    TFont* Font = &font_;
    QPainter* Painter() const { return painter_; }
    void SetPainter(QPainter* p) { painter_ = p; }
    void FillRect(const TRect& r);
    void TextRect(const TRect& r, int x, int y, const std::string& text);

private:
    TBrush brush_;
    TFont font_;
    QPainter* painter_ = nullptr;
};
