// Colours, layout font properties and the drawing surface on a real painter.
#include "Graphics.h"
#include "GraphicsQt.h"

#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

TEST(GraphicsTest, ColorToRGBResolvesSystemAndPlainColours) {
    struct Case {
        TColor color;
        uint32_t rgb;
    } cases[] = {{clGradientInactiveCaption, 0xD7E4F2},
                 {clWindow, 0xFFFFFF},
                 {clHighlight, 0x0078D7},
                 {clHighlightText, 0xFFFFFF},
                 {clWindowText, 0x000000},
                 {clBtnFace, 0xF0F0F0},
                 {clGreen, 0x008000},
                 {clRed, 0xFF0000},
                 {clBlue, 0x0000FF},
                 {0x123456, 0x563412},
                 {static_cast<TColor>(0x800000FF), 0}};
    for (const Case& c : cases)
        EXPECT_EQ(ColorToRGB(c.color), c.rgb) << std::hex << c.color;
    EXPECT_NE(ColorToRGB(clGradientInactiveCaption), ColorToRGB(clWindow));
    EXPECT_NE(ColorToRGB(clGradientInactiveCaption), ColorToRGB(clHighlight));
}

TEST(GraphicsTest, ColourNamesFromTheLayout) {
    TColor c = 0;
    ASSERT_TRUE(IdentToColor("clBtnFace", c));
    EXPECT_EQ(c, clBtnFace);
    ASSERT_TRUE(IdentToColor("clGradientInactiveCaption", c));
    EXPECT_EQ(c, clGradientInactiveCaption);
    ASSERT_TRUE(IdentToColor("clGreen", c));
    EXPECT_EQ(c, clGreen);
    EXPECT_FALSE(IdentToColor("clNoSuchColour", c));
}

TEST(GraphicsTest, FontPropertiesFromTheLayout) {
    auto value = [](TPropValue::Kind k, std::string text = {}, int64_t n = 0) {
        TPropValue v;
        v.kind = k;
        v.text = std::move(text);
        v.integer = n;
        return v;
    };
    TFont f;
    int changes = 0;
    f.OnChange = [&] { ++changes; };
    EXPECT_TRUE(SetFontProperty(f, "Height", value(TPropValue::Kind::Integer, {}, -27)));
    EXPECT_TRUE(SetFontProperty(f, "Name", value(TPropValue::Kind::String, "宋体")));
    EXPECT_TRUE(SetFontProperty(f, "Color", value(TPropValue::Kind::Ident, "clWindowText")));
    EXPECT_TRUE(SetFontProperty(f, "Charset", value(TPropValue::Kind::Ident, "GB2312_CHARSET")));
    TPropValue styles = value(TPropValue::Kind::Set);
    EXPECT_TRUE(SetFontProperty(f, "Style", styles));
    styles.items = {"fsBold"};
    EXPECT_TRUE(SetFontProperty(f, "Style", styles));
    EXPECT_EQ(f.Height, -27);
    EXPECT_EQ(f.Name, "宋体");
    EXPECT_EQ(f.Color, clWindowText);
    EXPECT_EQ(f.Charset, GB2312_CHARSET);
    EXPECT_TRUE(f.Style.Contains(fsBold));
    EXPECT_EQ(changes, 6);
    EXPECT_FALSE(SetFontProperty(f, "Colour", value(TPropValue::Kind::Ident, "clRed")));
    EXPECT_FALSE(SetFontProperty(f, "Color", value(TPropValue::Kind::Ident, "clNoSuch")));
    styles.items = {"fsShadow"};
    EXPECT_FALSE(SetFontProperty(f, "Style", styles));
    EXPECT_EQ(ToQFont(f).pixelSize(), 27);
    EXPECT_TRUE(ToQFont(f).bold());
}

TEST(GraphicsTest, TextRectFillsWithTheBrushAndClipsTheText) {
    QImage img(80, 24, QImage::Format_RGB32);
    img.fill(Qt::white);
    TCanvas canvas;
    canvas.FillRect(TRect{0, 0, 80, 24}); // no paint in progress: nothing happens
    {
        QPainter p(&img);
        canvas.SetPainter(&p);
        canvas.Brush->Color = clGradientInactiveCaption;
        canvas.Font->Color = clWindowText;
        // The text starts left of the rectangle: only the part inside shows.
        canvas.TextRect(TRect{20, 2, 60, 22}, 10, 4, "8888888888");
        canvas.SetPainter(nullptr);
    }
    auto dark = [&](int x0, int x1) {
        int n = 0;
        for (int y = 0; y < 24; ++y)
            for (int x = x0; x < x1; ++x)
                if (QColor(img.pixel(x, y)).lightness() < 100) ++n;
        return n;
    };
    EXPECT_EQ(QColor(img.pixel(21, 3)), QColor(215, 228, 242));
    EXPECT_EQ(QColor(img.pixel(59, 21)), QColor(215, 228, 242));
    EXPECT_EQ(QColor(img.pixel(19, 10)), QColor(Qt::white));
    EXPECT_EQ(QColor(img.pixel(60, 10)), QColor(Qt::white));
    EXPECT_GT(dark(20, 60), 20);
    EXPECT_EQ(dark(0, 20), 0);
    EXPECT_EQ(dark(60, 80), 0);
}
