#include "Graphics.h"

#include "GraphicsQt.h"

#include <QFontMetrics>
#include <QPainter>
#include <QString>

#include <array>
#include <map>
#include <tuple>
#include <utility>

namespace {

// The desktop's system colours, indexed as the platform numbers them.
constexpr std::array<uint32_t, 31> kSystemColors = {
    0xC8C8C8, // scroll bar
    0x000000, // background
    0x99B4D1, // active caption
    0xBFCDDB, // inactive caption
    0xF0F0F0, // menu
    0xFFFFFF, // window
    0x646464, // window frame
    0x000000, // menu text
    0x000000, // window text
    0x000000, // caption text
    0xB4B4B4, // active border
    0xF4F7FC, // inactive border
    0xABABAB, // application workspace
    0x0078D7, // highlight
    0xFFFFFF, // highlight text
    0xF0F0F0, // button face
    0xA0A0A0, // button shadow
    0x6D6D6D, // grey text
    0x000000, // button text
    0x000000, // inactive caption text
    0xFFFFFF, // button highlight
    0x696969, // 3-D dark shadow
    0xE3E3E3, // 3-D light
    0x000000, // info text
    0xFFFFE1, // info background
    0x000000, // unused
    0x0066CC, // hot light
    0xB9D1EA, // gradient active caption
    0xD7E4F2, // gradient inactive caption: a fixed light blue
    0x3399FF, // menu highlight
    0xF0F0F0, // menu bar
};

const std::map<std::string, TColor>& colorNames() {
    static const std::map<std::string, TColor> names = [] {
        std::map<std::string, TColor> m = {
            {"clBlack", 0x000000}, {"clMaroon", 0x000080},  {"clGreen", 0x008000},
            {"clOlive", 0x008080}, {"clNavy", 0x800000},    {"clPurple", 0x800080},
            {"clTeal", 0x808000},  {"clGray", 0x808080},    {"clSilver", 0xC0C0C0},
            {"clRed", 0x0000FF},   {"clLime", 0x00FF00},    {"clYellow", 0x00FFFF},
            {"clBlue", 0xFF0000},  {"clFuchsia", 0xFF00FF}, {"clAqua", 0xFFFF00},
            {"clWhite", 0xFFFFFF}, {"clNone", clNone},
        };
        const char* system[] = {"clScrollBar",
                                "clBackground",
                                "clActiveCaption",
                                "clInactiveCaption",
                                "clMenu",
                                "clWindow",
                                "clWindowFrame",
                                "clMenuText",
                                "clWindowText",
                                "clCaptionText",
                                "clActiveBorder",
                                "clInactiveBorder",
                                "clAppWorkSpace",
                                "clHighlight",
                                "clHighlightText",
                                "clBtnFace",
                                "clBtnShadow",
                                "clGrayText",
                                "clBtnText",
                                "clInactiveCaptionText",
                                "clBtnHighlight",
                                "cl3DDkShadow",
                                "cl3DLight",
                                "clInfoText",
                                "clInfoBk",
                                nullptr,
                                "clHotLight",
                                "clGradientActiveCaption",
                                "clGradientInactiveCaption",
                                "clMenuHighlight",
                                "clMenuBar"};
        for (unsigned i = 0; i < std::size(system); ++i)
            if (system[i]) m[system[i]] = static_cast<TColor>(0x80000000u | i);
        return m;
    }();
    return names;
}

} // namespace

uint32_t ColorToRGB(TColor color) {
    auto c = static_cast<uint32_t>(color);
    if (c & 0x80000000u) {
        unsigned index = c & 0xFF;
        return index < kSystemColors.size() ? kSystemColors[index] : 0;
    }
    // Stored with red in the low byte.
    return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
}

bool IdentToColor(const std::string& ident, TColor& color) {
    auto it = colorNames().find(ident);
    if (it == colorNames().end()) return false;
    color = it->second;
    return true;
}

QColor ToQColor(TColor color) {
    uint32_t rgb = ColorToRGB(color);
    return QColor((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
}

const QFont& ToQFont(const TFont& font) {
    using Key = std::tuple<std::string, int, bool, bool, bool, bool>;
    static std::map<Key, QFont> cache;
    Key key{font.Name,
            font.Height,
            font.Style.Contains(fsBold),
            font.Style.Contains(fsItalic),
            font.Style.Contains(fsUnderline),
            font.Style.Contains(fsStrikeOut)};
    auto it = cache.find(key);
    if (it != cache.end()) return it->second;
    QFont f(QString::fromStdString(font.Name));
    // A negative height is the character height; a positive one includes the leading.
    int pixels = font.Height < 0 ? -font.Height : (font.Height * 4 + 2) / 5;
    f.setPixelSize(pixels > 0 ? pixels : 13);
    f.setBold(font.Style.Contains(fsBold));
    f.setItalic(font.Style.Contains(fsItalic));
    f.setUnderline(font.Style.Contains(fsUnderline));
    f.setStrikeOut(font.Style.Contains(fsStrikeOut));
    return cache.emplace(std::move(key), f).first->second;
}

void TFont::Assign(const TFont& other) {
    Name = other.Name;
    Height = other.Height;
    Charset = other.Charset;
    Color = other.Color;
    Style = other.Style;
    Changed();
}

bool SetFontProperty(TFont& font, const std::string& name, const TPropValue& value) {
    using K = TPropValue::Kind;
    if (name == "Name" && value.kind == K::String) {
        font.Name = value.text;
    } else if (name == "Height" && value.kind == K::Integer) {
        font.Height = static_cast<int>(value.integer);
    } else if (name == "Size" && value.kind == K::Integer) {
        font.Height = -static_cast<int>((value.integer * 96 + 36) / 72);
    } else if (name == "Color") {
        if (value.kind == K::Integer)
            font.Color = static_cast<TColor>(value.integer);
        else if (value.kind != K::Ident || !IdentToColor(value.text, font.Color))
            return false;
    } else if (name == "Charset") {
        if (value.kind == K::Integer)
            font.Charset = static_cast<TFontCharset>(value.integer);
        else if (value.kind == K::Ident && value.text == "GB2312_CHARSET")
            font.Charset = GB2312_CHARSET;
        else if (value.kind == K::Ident && value.text == "DEFAULT_CHARSET")
            font.Charset = DEFAULT_CHARSET;
        else if (value.kind == K::Ident && value.text == "ANSI_CHARSET")
            font.Charset = TFontCharset(0);
        else
            return false;
    } else if (name == "Style" && value.kind == K::Set) {
        TFontStyles styles;
        for (const std::string& item : value.items) {
            if (item == "fsBold")
                styles << fsBold;
            else if (item == "fsItalic")
                styles << fsItalic;
            else if (item == "fsUnderline")
                styles << fsUnderline;
            else if (item == "fsStrikeOut")
                styles << fsStrikeOut;
            else
                return false;
        }
        font.Style = styles;
    } else {
        return false;
    }
    font.Changed();
    return true;
}

// --- TCanvas

void TCanvas::FillRect(const TRect& r) {
    if (!painter_ || r.Width() <= 0 || r.Height() <= 0) return;
    painter_->fillRect(ToQRect(r), ToQColor(Brush->Color));
}

void TCanvas::TextRect(const TRect& r, int x, int y, const std::string& text) {
    if (!painter_) return;
    FillRect(r);
    if (text.empty() || r.Width() <= 0 || r.Height() <= 0) return;
    painter_->setFont(ToQFont(*Font));
    painter_->setPen(ToQColor(Font->Color));
    const int flags = Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine;
    QString s = QString::fromStdString(text);
    if (x >= r.Left && y >= r.Top) {
        // Drawing into a rectangle clips to it without a clip region when the text fits.
        painter_->drawText(QRect(x, y, r.Right - x, r.Bottom - y), flags, s);
    } else {
        painter_->save();
        painter_->setClipRect(ToQRect(r), Qt::IntersectClip);
        painter_->drawText(QRect(x, y, r.Right - x, r.Bottom - y), flags | Qt::TextDontClip, s);
        painter_->restore();
    }
}

void TCanvas::TextOut(int x, int y, const std::string& text) {
    if (!painter_ || text.empty()) return;
    painter_->setFont(ToQFont(*Font));
    painter_->setPen(ToQColor(Font->Color));
    QFontMetrics fm(ToQFont(*Font));
    painter_->drawText(QPoint(x, y + fm.ascent()), QString::fromStdString(text));
}

void TCanvas::DrawFocusRect(const TRect& r) {
    if (!painter_ || r.Width() <= 1 || r.Height() <= 1) return;
    painter_->save();
    // Inverting keeps the frame visible on any background, as the desktop's focus frame is.
    painter_->setCompositionMode(QPainter::RasterOp_SourceXorDestination);
    QPen pen(Qt::white);
    pen.setStyle(Qt::DotLine);
    pen.setWidth(1);
    painter_->setPen(pen);
    painter_->setBrush(Qt::NoBrush);
    painter_->drawRect(QRect(r.Left, r.Top, r.Width() - 1, r.Height() - 1));
    painter_->restore();
}

int TCanvas::TextWidth(const std::string& text) const {
    return QFontMetrics(ToQFont(*Font)).horizontalAdvance(QString::fromStdString(text));
}

int TCanvas::TextHeight(const std::string& text) const {
    (void)text;
    return QFontMetrics(ToQFont(*Font)).height();
}
