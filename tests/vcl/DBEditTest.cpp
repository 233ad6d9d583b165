// The data-aware edit on a real widget: what it shows, what it takes, when it writes.
#include "DBCtrls.h"
#include "DataControlsFixture.h"
#include "FormatSettings.h"

#include <QLineEdit>

class DBEditTest : public DataControlsTest {
protected:
    void SetUp() override {
        DataControlsTest::SetUp();
        edit = new TDBEdit(root.get());
        edit->Name = "DBEdit1";
        edit->Widget()->setParent(window.get());
        edit->Widget()->setGeometry(10, 10, 120, 30);
        edit->DataSource = source;
        edit->DataField = "盘点数量";
        other = new QLineEdit(window.get());
        other->setGeometry(10, 50, 120, 30);
        AddRows(3); // 1.5, 3, 4.5
    }
    void TearDown() override {
        root.reset();
        DataControlsTest::TearDown();
    }
    QLineEdit* Line() const { return static_cast<QLineEdit*>(edit->Widget()); }
    void Focus() {
        ShowWindow();
        edit->SetFocus();
        Settle();
        ASSERT_TRUE(Line()->hasFocus());
    }
    void Type(const QString& text) { TypeInto(Line(), text); }
    void Key(Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QTest::keyClick(Line(), key, mods);
    }

    TDBEdit* edit = nullptr;
    QLineEdit* other = nullptr;
};

TEST_F(DBEditTest, ShowsTheFieldOfTheCurrentRowAndFollowsTheDataSet) {
    EXPECT_EQ(edit->Text(), "");
    ds->stored[1].Values[2] = Variant();
    ds->Open();
    EXPECT_EQ(edit->Text(), "1.5");
    EXPECT_EQ(edit->Field(), qty);
    ds->Next();
    EXPECT_EQ(edit->Text(), "") << "an empty field shows as empty text";
    ds->Next();
    EXPECT_EQ(edit->Text(), "4.5");
    ds->Edit();
    qty->SetAsFloat(7.25); // written by the program: shown at once
    EXPECT_EQ(edit->Text(), "7.25");
    EXPECT_FALSE(edit->Modified());
    ds->Close();
    EXPECT_EQ(edit->Text(), "");
}

TEST_F(DBEditTest, TakesOnlyNumberCharactersForANumberFieldAndBeepsAtTheRest) {
    ds->Open();
    Focus();
    struct Case {
        QString ch;
        bool taken;
    } cases[] = {{"0", true},  {"5", true},  {"9", true},  {"+", true},   {"-", true},
                 {"E", true},  {"e", true},  {".", true},  {"a", false},  {"x", false},
                 {",", false}, {" ", false}, {"/", false}, {"中", false}, {"*", false}};
    ASSERT_EQ(FormatSettings.DecimalSeparator, '.');
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ch.toStdString());
        ds->Cancel();
        Line()->selectAll();
        int beeps = BeepCount();
        Type(c.ch);
        EXPECT_EQ(Line()->text(), c.taken ? c.ch : QString("1.5"));
        EXPECT_EQ(ds->State(), c.taken ? dsEdit : dsBrowse)
            << "a refused character does not edit the row";
        EXPECT_EQ(BeepCount(), beeps + (c.taken ? 0 : 1));
        EXPECT_EQ(edit->Modified(), c.taken);
    }
}

TEST_F(DBEditTest, TextFieldsTakeAnyCharacter) {
    edit->DataField = "条形码";
    ds->Open();
    Focus();
    int beeps = BeepCount();
    Type("a中,");
    EXPECT_EQ(Line()->text(), "a中,");
    EXPECT_EQ(BeepCount(), beeps);
}

TEST_F(DBEditTest, KeyPressHandlerRunsFirstAndMaySwallowOrReplaceTheCharacter) {
    ds->Open();
    Focus();
    std::vector<int> seen;
    edit->OnKeyPress = [&](TObject* sender, char16_t& key) {
        EXPECT_EQ(sender, edit);
        seen.push_back(key);
        if (key == u'5') key = 0;
        if (key == u'x') key = u'7';
    };
    int beeps = BeepCount();
    Line()->setText("");
    Type("5x");
    Key(Qt::Key_Return);
    Key(Qt::Key_Backspace);
    Key(Qt::Key_Escape);
    EXPECT_EQ(seen, (std::vector<int>{'5', 'x', 13, 8, 27}));
    EXPECT_EQ(BeepCount(), beeps) << "Enter and a replaced character do not beep";
    EXPECT_EQ(ds->State(), dsEdit);
    EXPECT_EQ(Line()->text(), "1.5") << "Escape shows the field again";
    EXPECT_EQ(Line()->selectedText(), "1.5");
}

TEST_F(DBEditTest, BackspaceEditsTheRowAndEscapeRestoresTheFieldsValue) {
    ds->Open();
    Focus();
    Line()->end(false);
    Key(Qt::Key_Backspace);
    EXPECT_EQ(Line()->text(), "1.");
    EXPECT_EQ(ds->State(), dsEdit);
    EXPECT_TRUE(edit->Modified());
    Key(Qt::Key_Escape);
    EXPECT_EQ(Line()->text(), "1.5");
    EXPECT_EQ(Line()->selectedText(), "1.5");
    EXPECT_FALSE(edit->Modified());
    EXPECT_EQ(ds->State(), dsEdit);
    EXPECT_DOUBLE_EQ(qty->AsFloat(), 1.5);
}

TEST_F(DBEditTest, AutoSelectSelectsAllUnlessFocusedByTheMouse) {
    ds->Open();
    ShowWindow();
    other->setFocus();
    edit->SetFocus();
    EXPECT_EQ(Line()->selectedText(), "1.5");
    other->setFocus();
    QTest::keyClick(other, Qt::Key_Tab);
    EXPECT_TRUE(Line()->hasFocus());
    EXPECT_EQ(Line()->selectedText(), "1.5");
    other->setFocus();
    QTest::mouseClick(Line(), Qt::LeftButton, {}, QPoint(5, 10));
    EXPECT_TRUE(Line()->hasFocus());
    EXPECT_EQ(Line()->selectedText(), "");
}

TEST_F(DBEditTest, WritesOnlyChangedTextWhenTheRowIsPosted) {
    ds->Open();
    Focus();
    ds->Edit();
    qty->SetAsFloat(7); // not typed: the edit must not put its text back
    ds->Post();
    EXPECT_DOUBLE_EQ(ds->stored[0].Values[2].AsFloat(), 7);

    Line()->selectAll();
    Type("8");
    EXPECT_DOUBLE_EQ(qty->AsFloat(), 7) << "nothing is written while typing";
    ds->Post();
    EXPECT_DOUBLE_EQ(ds->stored[0].Values[2].AsFloat(), 8);
    EXPECT_EQ(ds->State(), dsBrowse);
    EXPECT_FALSE(edit->Modified());
}

TEST_F(DBEditTest, WritesChangedTextWhenTheFocusLeaves) {
    ds->Open();
    Focus();
    Type("9");
    other->setFocus();
    EXPECT_DOUBLE_EQ(qty->AsFloat(), 9);
    EXPECT_EQ(ds->State(), dsEdit);
    EXPECT_TRUE(dialogs.empty());
    edit->SetFocus();
    Key(Qt::Key_Delete);
    other->setFocus();
    EXPECT_TRUE(qty->IsNull()) << "empty text empties the field";
}

TEST_F(DBEditTest, ABadNumberAtFocusLeaveIsShownAndTheFocusStays) {
    ds->Open();
    Focus();
    Type("1e");
    other->setFocus();
    Settle();
    EXPECT_EQ(
        DialogTexts(TDialogKind::Exception),
        std::vector<std::string>{"'1e' is not a valid floating point value for field '盘点数量'"});
    EXPECT_TRUE(Line()->hasFocus());
    EXPECT_EQ(Line()->selectedText(), "1e");
    EXPECT_DOUBLE_EQ(qty->AsFloat(), 1.5);
    EXPECT_EQ(ds->State(), dsEdit);
}

TEST_F(DBEditTest, ABadNumberAtPostGoesToTheCaller) {
    ds->Open();
    Focus();
    Type("e");
    try {
        ds->Post();
        FAIL() << "Post took a bad number";
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.Message, "'e' is not a valid floating point value for field '盘点数量'");
    }
    EXPECT_EQ(ds->State(), dsEdit);
    EXPECT_EQ(Line()->text(), "e");
    EXPECT_TRUE(dialogs.empty());
}

TEST_F(DBEditTest, OnAClosedDataSetEnterReachesTheHandlerAndTypingDoesNothing) {
    Focus();
    int enters = 0;
    edit->OnKeyPress = [&](TObject*, char16_t& key) {
        if (key == 13) ++enters;
    };
    int beeps = BeepCount();
    Type("5a");
    Key(Qt::Key_Backspace);
    Key(Qt::Key_Return);
    EXPECT_EQ(enters, 1);
    EXPECT_EQ(Line()->text(), "");
    EXPECT_EQ(BeepCount(), beeps);
    EXPECT_TRUE(dialogs.empty());
}
