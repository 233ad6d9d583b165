// The edit's key handling and selection on focus, tab order and focus rules, the label's
// disabled look and the speed button.
#include "Buttons.h"
#include "ExtCtrls.h"
#include "Forms.h"
#include "Mask.h"
#include "StdCtrls.h"
#include "VclTestSupport.h"

#include <QBuffer>
#include <QLabel>
#include <QLineEdit>
#include <gtest/gtest.h>

namespace {

// A form built in code: two group boxes of edits, a panel with an edit, a label, a button.
class ControlsTest : public ::testing::Test {
protected:
    void SetUp() override {
        form = new TForm(nullptr);
        form->SetBounds(0, 0, 500, 300);
        box2 = Add<TGroupBox>(form, "GroupBox2", 1, 250, 10, 200, 100);
        box1 = Add<TGroupBox>(form, "GroupBox1", 0, 10, 10, 200, 100);
        c = Add<TEdit>(box1, "EditC", 2, 10, 70, 100, 21);
        a = Add<TEdit>(box1, "EditA", 0, 10, 20, 100, 21);
        b = Add<TMaskEdit>(box1, "EditB", 1, 10, 45, 100, 21);
        d = Add<TEdit>(box2, "EditD", 0, 10, 20, 100, 21);
        panel = Add<TPanel>(form, "Panel1", 2, 10, 150, 400, 80);
        e = Add<TEdit>(panel, "EditE", 0, 10, 10, 100, 21);
        label = Add<TLabel>(panel, "Label1", 0, 150, 10, 100, 20);
        label->Caption = "服务器地址";
        button = Add<TSpeedButton>(panel, "SpeedButton1", 0, 300, 5, 80, 60);
        button->Caption = "连接";
        ASSERT_TRUE(ShowActive(form->Widget()));
    }
    void TearDown() override { delete form; }

    template <class T>
    T* Add(TWinControl* parent, const char* name, int tabOrder, int l, int t, int w, int h) {
        T* control = new T(form);
        control->Name = name;
        control->SetParent(parent);
        control->SetBounds(l, t, w, h);
        if constexpr (std::is_base_of_v<TWinControl, T>) control->TabOrder = tabOrder;
        return control;
    }
    static QLineEdit* Line(TEdit* edit) { return static_cast<QLineEdit*>(edit->Widget()); }
    std::string FocusedName() const {
        QWidget* f = QApplication::focusWidget();
        for (TComponent* comp : form->Components())
            if (auto* w = dynamic_cast<TWinControl*>(comp); w && w->Widget() == f) return w->Name;
        return f ? "(other)" : "(none)";
    }

    DialogRecorder dialogs;
    TForm* form = nullptr;
    TGroupBox *box1, *box2;
    TEdit *a, *b, *c, *d, *e;
    TPanel* panel;
    TLabel* label;
    TSpeedButton* button;
};

TEST_F(ControlsTest, OnKeyPressSeesEachCharacterBeforeTheEditTakesIt) {
    struct Seen {
        char16_t key;
        std::string textBefore;
    };
    std::vector<Seen> seen;
    a->OnKeyPress = [&](TObject* sender, char16_t& key) {
        EXPECT_EQ(sender, a);
        seen.push_back({key, a->Text()});
    };
    a->SetFocus();
    QTest::keyClicks(Line(a), "ab");
    SendText(Line(a), "中");
    QTest::keyClick(Line(a), Qt::Key_Backspace);
    QTest::keyClick(Line(a), Qt::Key_Return);
    QTest::keyClick(Line(a), Qt::Key_Escape);
    QTest::keyClick(Line(a), Qt::Key_Left); // no character: no event
    QTest::keyClick(Line(a), Qt::Key_Delete);
    ASSERT_EQ(seen.size(), 6u);
    struct Expect {
        char16_t key;
        const char* before;
    } expected[] = {{u'a', ""}, {u'b', "a"}, {u'中', "ab"}, {8, "ab中"}, {13, "ab"}, {27, "ab"}};
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].key, expected[i].key) << i;
        EXPECT_EQ(seen[i].textBefore, expected[i].before) << i;
    }
}

TEST_F(ControlsTest, SettingKeyToZeroSwallowsItAndAnotherValueReplacesIt) {
    a->OnKeyPress = [](TObject*, char16_t& key) {
        if (key == u'x') key = 0;
        if (key == u'a') key = u'A';
        if (key == 8) key = 0;
    };
    int changes = 0;
    a->OnChange = [&](TObject*) { ++changes; };
    a->SetFocus();
    QTest::keyClicks(Line(a), "axbx");
    QTest::keyClick(Line(a), Qt::Key_Backspace);
    EXPECT_EQ(a->Text(), "Ab");
    EXPECT_EQ(changes, 2);
    a->Text = "set";
    EXPECT_EQ(changes, 3) << "setting Text from the program changes it too";
}

TEST_F(ControlsTest, PasswordCharMasksWhatIsShown) {
    b->PasswordChar = u'*';
    b->Text = "secret";
    EXPECT_EQ(Line(b)->displayText(), QString("******"));
    EXPECT_EQ(b->Text(), "secret");
}

TEST_F(ControlsTest, AutoSelectSelectsAllOnKeyboardFocusButNotOnAClick) {
    a->Text = "6901234";
    b->Text = "abc";
    c->Text = "xyz";
    b->SetFocus();
    EXPECT_EQ(Line(b)->selectedText(), QString("abc")) << "SetFocus selects";
    QTest::keyClick(Line(b), Qt::Key_Tab);
    EXPECT_EQ(FocusedName(), "EditC");
    EXPECT_EQ(Line(c)->selectedText(), QString("xyz")) << "Tab selects";
    QTest::mouseClick(Line(a), Qt::LeftButton, Qt::NoModifier, QPoint(5, 10));
    EXPECT_EQ(FocusedName(), "EditA");
    EXPECT_FALSE(Line(a)->hasSelectedText()) << "a click places the caret";
    c->AutoSelect = false;
    c->SetFocus();
    EXPECT_FALSE(Line(c)->hasSelectedText());
}

TEST_F(ControlsTest, TabFollowsTabOrderWithinEachParentAndSkipsDisabledControls) {
    auto walk = [&](Qt::Key key, int steps) {
        std::vector<std::string> names;
        for (int i = 0; i < steps; ++i) {
            QTest::keyClick(QApplication::focusWidget(), key,
                            key == Qt::Key_Backtab ? Qt::ShiftModifier : Qt::NoModifier);
            names.push_back(FocusedName());
        }
        return names;
    };
    a->SetFocus();
    EXPECT_EQ(walk(Qt::Key_Tab, 5),
              (std::vector<std::string>{"EditB", "EditC", "EditD", "EditE", "EditA"}));
    b->Enabled = false;
    d->Enabled = false;
    EXPECT_EQ(walk(Qt::Key_Tab, 3), (std::vector<std::string>{"EditC", "EditE", "EditA"}));
    EXPECT_EQ(walk(Qt::Key_Backtab, 2), (std::vector<std::string>{"EditE", "EditC"}));
}

TEST_F(ControlsTest, SetFocusOnADisabledOrHiddenControlRaises) {
    for (TWinControl* target : std::initializer_list<TWinControl*>{d, e}) {
        if (target == d) d->Enabled = false;
        if (target == e) panel->Visible = false;
        try {
            target->SetFocus();
            ADD_FAILURE() << target->Name;
        } catch (const Exception& ex) {
            EXPECT_EQ(ex.Message, "Cannot focus a disabled or invisible window");
        }
    }
    a->SetFocus();
    EXPECT_TRUE(a->Focused());
}

TEST_F(ControlsTest, ADisabledLabelIsGrey) {
    auto darkest = [&] {
        QImage image(label->Widget()->size(), QImage::Format_RGB32);
        label->Widget()->render(&image);
        int lowest = 255 * 3;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                QColor p = image.pixelColor(x, y);
                lowest = std::min(lowest, p.red() + p.green() + p.blue());
            }
        return lowest;
    };
    int enabled = darkest();
    label->Enabled = false;
    int disabled = darkest();
    EXPECT_LT(enabled, 3 * 60) << "black text";
    EXPECT_GT(disabled, 3 * 90) << "grey text";
    EXPECT_LT(disabled, 3 * 220) << "still visible";
}

// A 32×32 24-bit bitmap file: magenta background (bottom-left pixel, transparent), a blue
// square in the middle.
std::vector<uint8_t> GlyphData() {
    QImage image(32, 32, QImage::Format_RGB888);
    image.fill(QColor(255, 0, 255));
    for (int y = 8; y < 24; ++y)
        for (int x = 8; x < 24; ++x)
            image.setPixelColor(x, y, QColor(0, 0, 255));
    QByteArray file;
    QBuffer buffer(&file);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "BMP");
    std::vector<uint8_t> data(4);
    uint32_t n = static_cast<uint32_t>(file.size());
    for (int i = 0; i < 4; ++i)
        data[i] = static_cast<uint8_t>(n >> (8 * i));
    data.insert(data.end(), file.begin(), file.end());
    return data;
}

TEST_F(ControlsTest, SpeedButtonDrawsItsGlyphAboveTheCaptionAndClicksWithoutFocus) {
    button->Layout = blGlyphTop;
    button->Flat = true;
    button->SetGlyphData(GlyphData());
    ASSERT_EQ(button->Glyph().size(), QSize(32, 32));
    EXPECT_EQ(qAlpha(button->Glyph().pixel(0, 31)), 0) << "the bottom-left colour is transparent";
    EXPECT_EQ(qAlpha(button->Glyph().pixel(0, 0)), 0);
    EXPECT_EQ(QColor(button->Glyph().pixel(16, 16)), QColor(0, 0, 255));

    QImage image(button->Widget()->size(), QImage::Format_RGB32);
    button->Widget()->render(&image);
    // The glyph is centred horizontally and lies above the caption's line.
    int blueTop = -1, blueBottom = -1;
    for (int y = 0; y < image.height(); ++y)
        if (QColor(image.pixel(40, y)) == QColor(0, 0, 255)) {
            if (blueTop < 0) blueTop = y;
            blueBottom = y;
        }
    ASSERT_GE(blueTop, 0) << "the glyph is drawn";
    EXPECT_EQ(blueBottom - blueTop, 15);
    EXPECT_NE(QColor(image.pixel(30, 20)), QColor(255, 0, 255)) << "no magenta background";
    bool textBelow = false;
    for (int y = blueBottom + 9; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qGray(image.pixel(x, y)) < 80) textBelow = true;
    EXPECT_TRUE(textBelow) << "the caption is below the glyph";

    int clicks = 0;
    button->OnClick = [&](TObject* sender) {
        EXPECT_EQ(sender, button);
        ++clicks;
    };
    a->SetFocus();
    QTest::mouseClick(button->Widget(), Qt::LeftButton, Qt::NoModifier, QPoint(40, 30));
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(FocusedName(), "EditA") << "the button does not take the focus";
}

TEST_F(ControlsTest, AHandlerExceptionGoesToTheErrorBoxAndDropsTheKey) {
    a->OnKeyPress = [](TObject*, char16_t&) { throw Exception("bad key"); };
    a->SetFocus();
    QTest::keyClick(Line(a), Qt::Key_Z);
    EXPECT_EQ(dialogs.Texts(), std::vector<std::string>{"bad key."});
    EXPECT_EQ(a->Text(), "");
}

} // namespace
