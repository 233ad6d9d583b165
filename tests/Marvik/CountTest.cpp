// Counting by barcode: the search, the count edit, the difference, the durable post.
#include "StockFixture.h"

#include <QApplication>
#include <QKeyEvent>
#include <QTest>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace {
class Counting : public StockFixture {
protected:
    void Ready() {
        Warehouse w{1,
                    "一号库",
                    {{"A", "甲", "", "个", "10", "1", {"6901234"}},
                     {"B", "乙", "", "个", "5", "1", {"690"}},
                     {"C", "丙", "", "个", "8", "1", {"69012"}},
                     {"D", "丁", "", "个", "2", "1", {"123 "}},
                     {"E", "戊", "", "个", "1", "1", {"X'1*"}}}};
        StartConnected(Catalogs("华东公司", {w}));
        ChooseAccountSet(0);
        ChooseWarehouse(0);
        ASSERT_TRUE(dialogs.empty()) << LastDialog();
        ASSERT_TRUE(Form1->Edit1->Focused());
    }
    std::string Current() { return Form1->ADOQuery1DSDesigner4->AsString(); }
    std::string Row(int no) { return Table()[no - 1]; }
};
} // namespace

TEST_F(Counting, TheSearchFindsThePrefixInBarcodeOrderAndOpensTheRow) {
    Ready();
    Form1->ADOQuery1->Sort = "库存数量 DESC"; // the grid's order does not matter
    struct Case {
        const char* typed;
        const char* found; // "" = not found
    } cases[] = {{"690", "690"},   {"6901", "69012"}, {"6901234", "6901234"}, {"123", "123 "},
                 {"123 ", "123 "}, {"X'1*", "X'1*"},  {"x'1*", ""},           {"69%", ""},
                 {"", ""},         {" 690", ""}};
    for (auto& c : cases) {
        dialogs.clear();
        Form1->Edit1->SetFocus();
        Form1->Edit1->Text = "";
        Scan(c.typed);
        if (*c.found) {
            EXPECT_TRUE(dialogs.empty()) << c.typed;
            EXPECT_EQ(Current(), c.found) << c.typed;
            EXPECT_EQ(Form1->ADOQuery1->State(), dsEdit);
            EXPECT_TRUE(Form1->DBEdit1->Enabled());
            EXPECT_TRUE(Form1->DBEdit1->Focused());
            EXPECT_EQ(Form1->Edit1->Text(), c.typed); // left for the highlight
            Key(Form1->DBEdit1, Qt::Key_Return);      // stored unchanged
        } else {
            ASSERT_EQ(dialogs.size(), 1u) << c.typed;
            EXPECT_EQ(dialogs[0].text, "没有此物资条形码，该商品不在库存表中！");
            EXPECT_EQ(dialogs[0].caption, "信息提示");
            EXPECT_EQ(Form1->Edit1->Text(), "");
            EXPECT_TRUE(Form1->Edit1->Focused());
            EXPECT_EQ(Form1->ADOQuery1->State(), dsBrowse);
        }
    }
    EXPECT_EQ(SqlValue("select count(*) from 分仓库存表 where 盘点数量 is not null"), "0");
}

TEST_F(Counting, CountsAndTheirDifferences) {
    Ready();
    struct Case {
        const char* typed;
        const char* stored; // 盘点数量|差额 for 库存数量 10
    } cases[] = {{"10", "10.0|0.0"},
                 {"-2", "-2.0|12.0"},
                 {"2.5", "2.5|7.5"},
                 {"1e1", "10.0|0.0"},
                 {"+3", "3.0|7.0"}};
    for (auto& c : cases) {
        Scan("6901234");
        EXPECT_EQ(Form1->DBEdit1->Text(),
                  Form1->ADOQuery1DSDesigner11->GetText()); // earlier count, selected
        Count(c.typed);
        EXPECT_EQ(Table("盘点数量,差额")[0], c.stored) << c.typed;
        EXPECT_EQ(Form1->Edit1->Text(), "");
        EXPECT_TRUE(Form1->Edit1->Focused());
        EXPECT_EQ(Form1->ADOQuery1->State(), dsBrowse);
    }
    // Emptying the count empties the field; the difference is the whole book quantity.
    Scan("6901234");
    Key(Form1->DBEdit1, Qt::Key_Delete);
    Key(Form1->DBEdit1, Qt::Key_Return);
    EXPECT_EQ(Table("盘点数量,差额")[0], "|10.0");
    // Enter without a count: the row stays as stored; a second Enter searches the empty text.
    Scan("690");
    Key(Form1->DBEdit1, Qt::Key_Return);
    EXPECT_EQ(Row(2), "2|690|5.0||5.0");
    Key(Form1->Edit1, Qt::Key_Return);
    EXPECT_EQ(LastDialog(), "没有此物资条形码，该商品不在库存表中！");
}

TEST_F(Counting, TheCountEditTakesOnlyNumberCharacters) {
    Ready();
    Scan("690");
    int beeps = BeepCount();
    Form1->ADOQuery1->Cancel(); // the refused characters must not put the row into edit mode
    Type(Form1->DBEdit1, "a数x");
    EXPECT_EQ(BeepCount() - beeps, 3);
    EXPECT_EQ(Form1->ADOQuery1->State(), dsBrowse);
    Type(Form1->DBEdit1, "1-");
    EXPECT_EQ(Form1->ADOQuery1->State(), dsEdit);
    Key(Form1->DBEdit1, Qt::Key_Return);
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].text, "'1-' is not a valid floating point value for field '盘点数量'");
    EXPECT_EQ(Form1->ADOQuery1->State(), dsEdit);
    EXPECT_TRUE(Form1->DBEdit1->Focused());
    EXPECT_EQ(Form1->Edit1->Text(), "690");
    // Escape puts the stored value back; then a good count.
    Key(Form1->DBEdit1, Qt::Key_Escape);
    EXPECT_EQ(Form1->DBEdit1->Text(), "");
    Count("4");
    EXPECT_EQ(Row(2), "2|690|5.0|4.0|1.0");
}

TEST_F(Counting, APendingCountIsStoredByTheNextSearch) {
    Ready();
    Scan("690");
    Type(Form1->DBEdit1, "3");
    // Back to the barcode edit without Enter: the count stays pending on that row.
    Form1->Edit1->SetFocus();
    EXPECT_EQ(Form1->Edit1->SelLength(), 3); // keyboard focus selects the old barcode
    Scan("nosuch");
    EXPECT_EQ(LastDialog(), "没有此物资条形码，该商品不在库存表中！");
    EXPECT_EQ(Row(2), "2|690|5.0|3.0|2.0");
    // After a not-found message the count edit still edits the current row.
    Form1->DBEdit1->SetFocus();
    Count("1");
    EXPECT_EQ(Row(2), "2|690|5.0|1.0|4.0");
}

TEST_F(Counting, ABarcodeScannedIntoTheCountEditBecomesTheCount) {
    Ready();
    Scan("690");
    Count("6901234");
    EXPECT_EQ(Row(2), "2|690|5.0|6901234.0|-6901229.0");
}

TEST_F(Counting, AGridCellEditRecomputesTheDifferenceOnlyForTheCount) {
    Ready();
    Form1->ADOQuery1->First();
    Form1->ADOQuery1->Edit();
    Form1->ADOQuery1DSDesigner11->SetText("4");
    Form1->ADOQuery1->Post();
    EXPECT_EQ(Row(1), "1|6901234|10.0|4.0|6.0");
    Form1->ADOQuery1->Edit();
    Form1->ADOQuery1DSDesigner8->SetText("20");
    Form1->ADOQuery1->Post();
    EXPECT_EQ(Row(1), "1|6901234|20.0|4.0|6.0");
}

TEST_F(Counting, TheClosedDataSetFailsFromEitherEdit) {
    Ready();
    Scan("690"); // the count edit is enabled by a found barcode
    Form1->ADOQuery1->Close();
    for (TWinControl* edit :
         {static_cast<TWinControl*>(Form1->Edit1), static_cast<TWinControl*>(Form1->DBEdit1)}) {
        dialogs.clear();
        edit->SetFocus();
        Key(edit, Qt::Key_Return);
        ASSERT_EQ(dialogs.size(), 1u);
        EXPECT_EQ(dialogs[0].text, "ADOQuery1: Cannot perform this operation on a closed dataset.");
        EXPECT_TRUE(edit->Focused()); // the handler stops: the focus does not move
    }
    EXPECT_EQ(Form1->Edit1->Text(), "690");
}

TEST_F(Counting, AThousandFastScansLoseNothing) {
    Warehouse w{1, "大库", {}};
    for (int i = 0; i < 1000; ++i) {
        char code[16];
        std::snprintf(code, sizeof code, "69%011d", i * 37);
        w.items.push_back({"G" + std::to_string(i), "货", "", "个", "50", "1", {code}});
    }
    StartConnected(Catalogs("华东公司", {w}));
    ChooseAccountSet(0);
    ChooseWarehouse(0);
    ASSERT_TRUE(dialogs.empty()) << LastDialog();
    // Everything queued at once, as a scanner types, then handled.
    for (int i = 0; i < 1000; ++i) {
        char code[16];
        std::snprintf(code, sizeof code, "69%011d", i * 37);
        QWidget* target = QApplication::focusWidget();
        for (char c : std::string(code))
            QApplication::postEvent(target, new QKeyEvent(QEvent::KeyPress, Qt::Key_0 + (c - '0'),
                                                          Qt::NoModifier, QString(c)));
        QApplication::postEvent(
            target, new QKeyEvent(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r"));
        Settle();
        target = QApplication::focusWidget();
        QString n = QString::number(i % 40);
        for (QChar c : n)
            QApplication::postEvent(target,
                                    new QKeyEvent(QEvent::KeyPress, Qt::Key_0 + (c.unicode() - '0'),
                                                  Qt::NoModifier, QString(c)));
        QApplication::postEvent(
            target, new QKeyEvent(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r"));
        Settle();
    }
    EXPECT_TRUE(dialogs.empty()) << LastDialog();
    EXPECT_EQ(SqlValue("select count(*) from 分仓库存表 where 盘点数量 is not null"), "1000");
    EXPECT_EQ(SqlValue("select count(*) from 分仓库存表 where 差额 = 库存数量 - 盘点数量"), "1000");
}

TEST_F(Counting, AConfirmedCountSurvivesAKill) {
    MakePdtable("insert into 分仓库存表(序号,条形码,库存数量,差额) values (1,'690',10,10);");
    pid_t child = fork();
    if (child == 0) {
        // The child counts one row through the data set and is killed right after the post.
        TComponent owner(nullptr);
        TADOQuery* q = OpenStockTake(&owner);
        q->Edit();
        q->FieldByName("盘点数量")->SetText("4");
        q->FieldByName("差额")->SetAsFloat(6);
        q->Post();
        kill(getpid(), SIGKILL);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(SqlValue("pragma integrity_check"), "ok");
    EXPECT_EQ(Table("盘点数量,差额")[0], "4.0|6.0");
}
