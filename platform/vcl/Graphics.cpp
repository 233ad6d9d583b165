#include "Graphics.h"

#include "GraphicsQt.h"

#include <QFontMetrics>
#include <QGlyphRun>
#include <QPainter>
#include <QRawFont>
#include <QString>
#include <QTextLayout>

#include <array>
#include <cmath>
#include <map>
#include <memory>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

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

// --- text: glyphs are looked up once per character and font, then drawn as glyph runs,
// which skips shaping and line layout for every cell of a grid.

namespace {

struct Glyph {
    int font; // index into the face list
    quint32 index;
    qreal advance;
};

class GlyphCache {
public:
    explicit GlyphCache(const QFont& font) : font_(font), ascent_(QFontMetricsF(font).ascent()) {}

    qreal Ascent() const { return ascent_; }
    const QRawFont& Face(int i) const { return faces_[i]; }

    // False for text this shortcut does not handle (surrogates, marks, right-to-left).
    bool Lookup(const QString& text, std::vector<const Glyph*>& out) {
        out.clear();
        for (QChar c : text) {
            if (c.isSurrogate() || c.isMark() || c.unicode() < 32 || c.direction() == QChar::DirR ||
                c.direction() == QChar::DirAL)
                return false;
            auto it = glyphs_.find(c.unicode());
            if (it == glyphs_.end()) {
                Glyph g;
                if (!Shape(c, g)) return false;
                it = glyphs_.emplace(c.unicode(), g).first;
            }
            out.push_back(&it->second);
        }
        return true;
    }

private:
    bool Shape(QChar c, Glyph& g) {
        QTextLayout layout(QString(c), font_);
        layout.beginLayout();
        QTextLine line = layout.createLine();
        layout.endLayout();
        const QList<QGlyphRun> runs = layout.glyphRuns();
        if (runs.size() != 1 || runs[0].glyphIndexes().size() != 1) return false;
        QRawFont face = runs[0].rawFont();
        int fi = -1;
        for (size_t i = 0; i < faces_.size(); ++i)
            if (faces_[i] == face) fi = static_cast<int>(i);
        if (fi < 0) {
            faces_.push_back(face);
            fi = static_cast<int>(faces_.size()) - 1;
        }
        g.font = fi;
        g.index = runs[0].glyphIndexes()[0];
        g.advance = line.horizontalAdvance();
        return true;
    }

    QFont font_;
    qreal ascent_;
    std::vector<QRawFont> faces_;
    std::unordered_map<char16_t, Glyph> glyphs_;
};

} // namespace

namespace {

struct FontEntry {
    QFont font;
    std::unique_ptr<GlyphCache> glyphs; // made on first use
    qreal height = 0;
};

FontEntry& EntryFor(const TFont& font) {
    using Key = std::tuple<std::string, int, unsigned>;
    static std::map<Key, FontEntry> cache;
    // Cells of one column share a font: the last answer is usually the right one.
    static FontEntry* last = nullptr;
    static Key lastKey;
    unsigned styles =
        (font.Style.Contains(fsBold) ? 1u : 0u) | (font.Style.Contains(fsItalic) ? 2u : 0u) |
        (font.Style.Contains(fsUnderline) ? 4u : 0u) | (font.Style.Contains(fsStrikeOut) ? 8u : 0u);
    if (last && std::get<1>(lastKey) == font.Height && std::get<2>(lastKey) == styles &&
        std::get<0>(lastKey) == font.Name)
        return *last;
    Key key{font.Name, font.Height, styles};
    auto it = cache.find(key);
    if (it == cache.end()) {
        QFont f(QString::fromStdString(font.Name));
        // A negative height is the character height; a positive one includes the leading.
        int pixels = font.Height < 0 ? -font.Height : (font.Height * 4 + 2) / 5;
        f.setPixelSize(pixels > 0 ? pixels : 13);
        f.setBold(styles & 1u);
        f.setItalic(styles & 2u);
        f.setUnderline(styles & 4u);
        f.setStrikeOut(styles & 8u);
        FontEntry e;
        e.font = f;
        e.height = QFontMetricsF(f).height();
        it = cache.emplace(key, std::move(e)).first;
    }
    last = &it->second;
    lastKey = key;
    return it->second;
}

} // namespace

const QFont& ToQFont(const TFont& font) {
    return EntryFor(font).font;
}

namespace {

GlyphCache* CacheFor(FontEntry& e) {
    if (e.font.underline() || e.font.strikeOut()) return nullptr;
    if (!e.glyphs) e.glyphs = std::make_unique<GlyphCache>(e.font);
    return e.glyphs.get();
}

// Width of the text; the glyphs are left in `glyphs` for drawing. Negative: not handled here.
qreal Measure(GlyphCache* cache, const QString& text, std::vector<const Glyph*>& glyphs) {
    if (!cache || !cache->Lookup(text, glyphs)) return -1;
    qreal w = 0;
    for (const Glyph* g : glyphs)
        w += g->advance;
    return w;
}

void DrawGlyphs(QPainter* p, GlyphCache* cache, const std::vector<const Glyph*>& glyphs, qreal x,
                qreal top) {
    // Whole-pixel positions: one cached image per glyph, as the desktop's own text output.
    QPointF origin(x, std::round(top + cache->Ascent()));
    thread_local std::vector<quint32> indexes;
    thread_local std::vector<QPointF> positions;
    size_t i = 0;
    qreal pen = 0;
    while (i < glyphs.size()) {
        int face = glyphs[i]->font;
        indexes.clear();
        positions.clear();
        for (; i < glyphs.size() && glyphs[i]->font == face; ++i) {
            indexes.push_back(glyphs[i]->index);
            positions.emplace_back(std::round(pen), 0);
            pen += glyphs[i]->advance;
        }
        QGlyphRun run;
        run.setRawFont(cache->Face(face));
        run.setRawData(indexes.data(), positions.data(), static_cast<int>(indexes.size()));
        p->drawGlyphRun(origin, run);
    }
}

} // namespace

namespace {

// The last text measured: a right-aligned cell measures, then draws, the same text.
struct Measured {
    std::string text;
    const FontEntry* entry = nullptr;
    qreal width = -1;
    std::vector<const Glyph*> glyphs;
};

const Measured& MeasureText(FontEntry& entry, const std::string& text) {
    thread_local Measured last;
    if (last.entry == &entry && last.text == text) return last;
    last.text = text;
    last.entry = &entry;
    last.width = Measure(CacheFor(entry), QString::fromStdString(text), last.glyphs);
    return last;
}

} // namespace

// --- TCanvas

QPainter* TCanvas::Painter() const {
    RunDeferred(nullptr);
    return painter_;
}

void TCanvas::RunDeferred(const TRect* cover) const {
    if (!deferred_) return;
    auto draw = std::move(deferred_);
    deferred_ = nullptr;
    draw(cover);
}

void TCanvas::FillRect(const TRect& r) {
    RunDeferred(&r);
    if (!painter_ || r.Width() <= 0 || r.Height() <= 0) return;
    painter_->fillRect(ToQRect(r), ToQColor(Brush->Color));
}

void TCanvas::TextRect(const TRect& r, int x, int y, const std::string& text) {
    if (!painter_) return;
    FillRect(r);
    if (text.empty() || r.Width() <= 0 || r.Height() <= 0) return;
    FontEntry& entry = EntryFor(*Font);
    const QFont& font = entry.font;
    painter_->setPen(ToQColor(Font->Color));
    const Measured& m = MeasureText(entry, text);
    const qreal width = m.width;
    GlyphCache* cache = entry.glyphs.get();
    const std::vector<const Glyph*>& glyphs = m.glyphs;
    if (width >= 0) {
        const bool fits =
            x >= r.Left && y >= r.Top && x + width <= r.Right && y + entry.height <= r.Bottom;
        if (fits) return DrawGlyphs(painter_, cache, glyphs, x, y);
        painter_->save();
        painter_->setClipRect(ToQRect(r), Qt::IntersectClip);
        DrawGlyphs(painter_, cache, glyphs, x, y);
        painter_->restore();
        return;
    }
    painter_->setFont(font);
    const int flags = Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine;
    painter_->save();
    painter_->setClipRect(ToQRect(r), Qt::IntersectClip);
    painter_->drawText(QRect(x, y, std::max(1, r.Right - x), std::max(1, r.Bottom - y)),
                       flags | Qt::TextDontClip, QString::fromStdString(text));
    painter_->restore();
}

void TCanvas::TextOut(int x, int y, const std::string& text) {
    RunDeferred(nullptr);
    if (!painter_ || text.empty()) return;
    painter_->setFont(ToQFont(*Font));
    painter_->setPen(ToQColor(Font->Color));
    QFontMetrics fm(ToQFont(*Font));
    painter_->drawText(QPoint(x, y + fm.ascent()), QString::fromStdString(text));
}

void TCanvas::DrawFocusRect(const TRect& r) {
    RunDeferred(nullptr);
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
    FontEntry& entry = EntryFor(*Font);
    const Measured& m = MeasureText(entry, text);
    if (m.width >= 0) return static_cast<int>(std::ceil(m.width));
    return QFontMetrics(entry.font).horizontalAdvance(QString::fromStdString(text));
}

int TCanvas::TextHeight(const std::string& text) const {
    (void)text;
    return QFontMetrics(ToQFont(*Font)).height();
}
