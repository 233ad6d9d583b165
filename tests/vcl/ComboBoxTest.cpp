// The choice box on the real widget: exactly when OnChange fires, what the box shows then,
// and what the program's own changes do.
#include "Forms.h"
#include "StdCtrls.h"
#include "VclTestSupport.h"

#include <QAbstractItemView>
#include <QClipboard>
#include <QComboBox>
#include <QLineEdit>
#include <gtest/gtest.h>

namespace {

class ComboBoxTest : public ::testing::Test {
protected:
    void SetUp() override {
        form = new TForm(nullptr);
        form->SetBounds(0, 0, 400, 300);
        box = new TComboBox(form);
        box->SetParent(form);
        box->SetBounds(10, 10, 200, 24);
        for (const char* s : {"Apple", "Apricot", "Banana", "北京", "北海", "apricot jam"})
            box->Items->Add(s);
        box->OnChange = [this](TObject* sender) {
            EXPECT_EQ(sender, box);
            fired.push_back({box->Text(), box->ItemIndex});
        };
        ASSERT_TRUE(ShowActive(form->Widget()));
        box->SetFocus();
    }
    void TearDown() override { delete form; }

    QComboBox* Combo() const { return static_cast<QComboBox*>(box->Widget()); }
    QLineEdit* Edit() const { return Combo()->lineEdit(); }
    void Key(Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QTest::keyClick(Combo(), key, mods);
    }
    // Characters as a keyboard types them; QTest spells out only ASCII, the rest goes as
    // key events carrying the character, with no input method involved.
    void Type(const QString& text) {
        for (QChar c : text) {
            if (c.unicode() < 128)
                QTest::keyClick(Combo(), c.toLatin1());
            else
                SendText(Combo(), QString(c));
        }
    }
    QString Selected() const { return Edit()->selectedText(); }

    struct Fired {
        std::string text;
        int index;
        bool operator==(const Fired&) const = default;
    };
    friend std::ostream& operator<<(std::ostream& os, const Fired& f) {
        return os << "{" << f.text << ", " << f.index << "}";
    }

    DialogRecorder dialogs;
    TForm* form = nullptr;
    TComboBox* box = nullptr;
    std::vector<Fired> fired;
};

TEST_F(ComboBoxTest, TypingCompletesFromTheFirstMatchingEntryAndFiresWhenTheEntryChanges) {
    struct Step {
        QString typed;
        std::string shown;
        QString highlighted;
        int index;
        std::vector<Fired> fires; // fired by this step
    } steps[] = {
        {"a", "apple", "pple", 0, {{"apple", 0}}},     // typed case kept, rest highlighted
        {"p", "apple", "ple", 0, {}},                  // same entry: no event
        {"R", "apRicot", "icot", 1, {{"apRicot", 1}}}, // case-insensitive, next entry
        {"icot ", "apRicot jam", "jam", 5, {{"apRicot jam", 5}}},
        {"x", "apRicot x", "", -1, {{"apRicot x", -1}}}, // replaces the highlight; no entry
        {"y", "apRicot xy", "", -1, {{"apRicot xy", -1}}},
    };
    for (const Step& s : steps) {
        fired.clear();
        Type(s.typed);
        EXPECT_EQ(box->Text(), s.shown) << s.typed.toStdString();
        EXPECT_EQ(Selected(), s.highlighted) << s.typed.toStdString();
        EXPECT_EQ(box->ItemIndex, s.index) << s.typed.toStdString();
        // Typing several characters fires per character; the last is what this step shows.
        if (s.fires.empty())
            EXPECT_TRUE(fired.empty()) << s.typed.toStdString();
        else
            EXPECT_EQ(fired.back(), s.fires.back()) << s.typed.toStdString();
    }
}

TEST_F(ComboBoxTest, ChineseCharactersCompleteOneCharacterAtATime) {
    Type(QString::fromUtf8("北"));
    EXPECT_EQ(box->Text(), "北京");
    EXPECT_EQ(Selected(), QString::fromUtf8("京"));
    Type(QString::fromUtf8("海"));
    EXPECT_EQ(box->Text(), "北海");
    EXPECT_EQ(box->ItemIndex, 4);
    SendText(Combo(), QString::fromUtf8("道")); // as an input method commits it
    EXPECT_EQ(box->Text(), "北海道");
    EXPECT_EQ(fired, (std::vector<Fired>{{"北京", 3}, {"北海", 4}, {"北海道", -1}}));
}

TEST_F(ComboBoxTest, BackspaceRemovesTheHighlightOrACharacterAndAlwaysFires) {
    Key(Qt::Key_Backspace); // empty box, caret at the start
    EXPECT_EQ(fired, (std::vector<Fired>{{"", -1}}));
    Type("b");
    ASSERT_EQ(box->Text(), "banana");
    fired.clear();
    Key(Qt::Key_Backspace); // removes the completed part; the entry is no longer chosen
    EXPECT_EQ(box->Text(), "b");
    Key(Qt::Key_Backspace);
    EXPECT_EQ(box->Text(), "");
    Type("Apple");
    Edit()->setCursorPosition(0);
    fired.clear();
    Key(Qt::Key_Backspace); // caret at the start: nothing removed, still fires
    EXPECT_EQ(fired, (std::vector<Fired>{{"Apple", -1}}));
    Edit()->setCursorPosition(3);
    Key(Qt::Key_Backspace);
    EXPECT_EQ(box->Text(), "Aple");
    EXPECT_EQ(fired.back(), (Fired{"Aple", -1}));
}

TEST_F(ComboBoxTest, ArrowKeysChooseTheNextEntryInTheClosedBox) {
    Key(Qt::Key_Down);
    Key(Qt::Key_Down);
    Key(Qt::Key_Up);
    EXPECT_EQ(fired, (std::vector<Fired>{{"Apple", 0}, {"Apricot", 1}, {"Apple", 0}}));
    fired.clear();
    Key(Qt::Key_Up); // at the first entry: nothing to choose
    EXPECT_TRUE(fired.empty());
    box->ItemIndex = 5;
    Key(Qt::Key_Down);
    EXPECT_TRUE(fired.empty());
}

TEST_F(ComboBoxTest, InTheOpenListEachMoveChoosesAndAClickChoosesOnce) {
    box->SetDroppedDown(true);
    Settle();
    ASSERT_TRUE(box->DroppedDown());
    QWidget* list = Combo()->view();
    QTest::keyClick(list, Qt::Key_Down);
    QTest::keyClick(list, Qt::Key_Down);
    EXPECT_EQ(fired, (std::vector<Fired>{{"Apple", 0}, {"Apricot", 1}}));
    EXPECT_EQ(box->Text(), "Apricot") << "the box shows the entry";
    QTest::keyClick(list, Qt::Key_Return);
    EXPECT_FALSE(box->DroppedDown());
    EXPECT_EQ(fired.size(), 2u) << "Enter does not fire";

    box->SetDroppedDown(true);
    Settle();
    QTest::keyClick(list, Qt::Key_Escape);
    EXPECT_FALSE(box->DroppedDown());
    EXPECT_EQ(fired.size(), 2u) << "Escape does not fire";

    box->SetDroppedDown(true);
    Settle();
    QAbstractItemView* view = Combo()->view();
    QRect row = view->visualRect(Combo()->model()->index(2, 0));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, row.center());
    EXPECT_FALSE(box->DroppedDown());
    EXPECT_EQ(box->Text(), "Banana");
    EXPECT_EQ(box->ItemIndex, 2);
    EXPECT_EQ(fired.size(), 3u);
    EXPECT_EQ(fired.back(), (Fired{"Banana", 2}));
}

TEST_F(ComboBoxTest, DeleteCutAndPasteFireWithTheNewText) {
    box->Text = "Banana";
    QApplication::clipboard()->setText("北京");
    struct Step {
        std::function<void()> act;
        std::string text;
    } steps[] = {
        {[&] {
             Edit()->setCursorPosition(0);
             Key(Qt::Key_Delete);
         },
         "anana"},
        {[&] {
             Edit()->setSelection(0, 2);
             Key(Qt::Key_X, Qt::ControlModifier);
         },
         "ana"},
        {[&] {
             Edit()->setCursorPosition(3);
             Key(Qt::Key_V, Qt::ControlModifier);
         },
         "anaan"},
        {[&] {
             Edit()->setSelection(0, 1);
             Key(Qt::Key_Delete, Qt::ShiftModifier);
         },
         "naan"},
        {[&] {
             Edit()->setCursorPosition(0);
             Key(Qt::Key_Insert, Qt::ShiftModifier);
         },
         "anaan"},
    };
    for (const Step& s : steps) {
        fired.clear();
        s.act();
        EXPECT_EQ(box->Text(), s.text);
        EXPECT_EQ(fired, (std::vector<Fired>{{s.text, -1}})) << s.text;
    }
    fired.clear();
    Edit()->setCursorPosition(5);
    Key(Qt::Key_Delete); // at the end nothing changes
    Key(Qt::Key_C, Qt::ControlModifier);
    Key(Qt::Key_Left);
    Key(Qt::Key_Home);
    EXPECT_TRUE(fired.empty());
}

TEST_F(ComboBoxTest, EnterEscapeTabAndTheProgramsChangesDoNotFire) {
    Type("ban");
    fired.clear();
    Key(Qt::Key_Return);
    Key(Qt::Key_Escape);
    box->Items->Add("Cherry");
    box->Text = "Cherry";
    EXPECT_EQ(box->ItemIndex, 6);
    box->ItemIndex = 1;
    EXPECT_EQ(box->Text(), "Apricot");
    box->Text = "not listed";
    EXPECT_EQ(box->ItemIndex, -1);
    box->Items->Add("Date");
    EXPECT_EQ(box->Text(), "not listed") << "adding entries keeps the text";
    EXPECT_EQ(Combo()->count(), 8);
    Key(Qt::Key_Tab);
    EXPECT_TRUE(fired.empty());
    EXPECT_EQ(Combo()->count(), 8) << "Enter added nothing to the list";
}

TEST_F(ComboBoxTest, ADisabledBoxTakesNoInputAndKeepsItsTextAndList) {
    box->ItemIndex = 2;
    box->Enabled = false;
    Type("x");
    Key(Qt::Key_Down);
    Key(Qt::Key_Backspace);
    EXPECT_TRUE(fired.empty());
    EXPECT_EQ(box->Text(), "Banana");
    EXPECT_EQ(box->ItemIndex, 2);
    EXPECT_EQ(box->Items->Count(), 6);
    box->Enabled = true;
    Key(Qt::Key_Down);
    EXPECT_EQ(fired, (std::vector<Fired>{{"北京", 3}}));
}

TEST_F(ComboBoxTest, AHandlerThatFailsIsReportedAndTheChoiceStays) {
    box->OnChange = [](TObject*) { throw Exception("连接失败"); };
    Key(Qt::Key_Down);
    EXPECT_EQ(dialogs.Texts(), std::vector<std::string>{"连接失败."});
    EXPECT_EQ(box->ItemIndex, 0);
}

} // namespace
