// The grid: rows of the barcode being counted highlighted, sorting by a title click.
#include "StockFixture.h"

#include <QHeaderView>
#include <QImage>
#include <QTableView>
#include <QTest>

namespace {
constexpr QRgb kHighlight = qRgb(215, 228, 242);

class Grid : public StockFixture {
protected:
    void Ready() {
        Warehouse w{1,
                    "一号库",
                    {{"A", "甲", "", "个", "3", "1", {"B2"}},
                     {"B", "乙", "", "个", "1", "2", {"A1"}},
                     {"C", "丙", "", "个", "2", "3", {""}},
                     {"D", "丁", "", "个", "5", "4", {"A1"}},
                     {"E", "戊", "", "个", "4", "5", {"a1"}}}};
        StartConnected(Catalogs("华东公司", {w}));
        ChooseAccountSet(0);
        ChooseWarehouse(0);
        ASSERT_TRUE(dialogs.empty()) << LastDialog();
        view = qobject_cast<QTableView*>(Form1->DBGrid1->Widget());
        if (!view) view = Form1->DBGrid1->Widget()->findChild<QTableView*>();
        ASSERT_NE(view, nullptr);
    }
    // The background of each row's cells in column `col`, in the order shown.
    std::vector<bool> Highlighted(int col = 4) {
        Settle();
        QImage image = view->viewport()->grab().toImage();
        std::vector<bool> out;
        for (int row = 0; row < view->model()->rowCount(); ++row) {
            QRect r = view->visualRect(view->model()->index(row, col));
            out.push_back(image.pixel(r.left() + 1, r.bottom() - 1) == kHighlight);
        }
        return out;
    }
    // The barcodes in the order the grid shows them.
    std::vector<std::string> Shown() {
        std::vector<std::string> out;
        for (int i = 0; i < Form1->ADOQuery1->RowCount(); ++i) {
            TDataSet::ActiveRecordGuard g(Form1->ADOQuery1, i);
            out.push_back(Form1->ADOQuery1DSDesigner4->AsString());
        }
        return out;
    }
    void ClickTitle(int col) {
        QHeaderView* header = view->horizontalHeader();
        int x = header->sectionViewportPosition(col) + header->sectionSize(col) / 2;
        QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier,
                          QPoint(x, header->height() / 2));
        Settle();
    }
    std::string Title(int col) { return Form1->DBGrid1->Columns->Items[col]->Title->Caption(); }
    TColor TextColour(int col) { return Form1->DBGrid1->Columns->Items[col]->Font->Color; }
    QTableView* view = nullptr;
};
} // namespace

TEST_F(Grid, RowsWhoseBarcodeEqualsTheEditAreHighlighted) {
    Ready();
    struct Case {
        const char* edit;
        std::vector<bool> rows; // B2, A1, "", A1, a1
    } cases[] = {{"", {false, false, true, false, false}},
                 {"A1", {false, true, false, true, false}},
                 {"A", {false, false, false, false, false}},
                 {"a1", {false, false, false, false, true}},
                 {"A1 ", {false, false, false, false, false}}};
    for (auto& c : cases) {
        Form1->Edit1->Text = c.edit;
        Form1->DBGrid1->Invalidate();
        EXPECT_EQ(Highlighted(), c.rows) << c.edit;
    }
    // Every data cell of the row, wherever the sort puts it.
    Form1->Edit1->Text = "A1";
    ClickTitle(3);
    EXPECT_EQ(Shown(), (std::vector<std::string>{"", "A1", "A1", "B2", "a1"}));
    EXPECT_EQ(Highlighted(0), (std::vector<bool>{false, true, true, false, false}));
    EXPECT_EQ(Highlighted(7), (std::vector<bool>{false, true, true, false, false}));
}

TEST_F(Grid, TitleClicksSortAndMarkInTurn) {
    Ready();
    ClickTitle(3); // 条形码 ascending
    EXPECT_EQ(Title(3), "条形码 △");
    EXPECT_EQ(TextColour(3), clBlack);
    EXPECT_EQ(Form1->DBGrid1->Tag, 1);
    EXPECT_TRUE(Form1->DBGrid1->Focused());
    ClickTitle(3);
    EXPECT_EQ(Title(3), "条形码 ▽");
    EXPECT_EQ(TextColour(3), clGreen);
    EXPECT_EQ(Shown(), (std::vector<std::string>{"a1", "B2", "A1", "A1", ""}));
    ClickTitle(3);
    EXPECT_EQ(Title(3), "条形码 △");
    ClickTitle(8); // 单价: the flag is one for the whole grid
    EXPECT_EQ(Title(8), "单价 ▽");
    EXPECT_EQ(Title(3), "条形码 △");
    EXPECT_EQ(TextColour(3), clBlack);
    EXPECT_EQ(Form1->DBGrid1->TitleFont()->Color, clWindowText);
    EXPECT_EQ(Form1->DBGrid1->Tag, 0);
}

TEST_F(Grid, AMarkWidensANarrowColumnAndOutlivesAnImport) {
    Ready();
    int before = Form1->DBGrid1->Columns->Items[5]->Width(); // 规格, display width 4
    ClickTitle(5);
    int marked = Form1->DBGrid1->Columns->Items[5]->Width();
    EXPECT_GT(marked, before);
    ClickTitle(5);
    ChooseWarehouse(0);
    // Unsorted, colours back to the grid's, marks and the flag kept.
    EXPECT_EQ(Shown(), (std::vector<std::string>{"B2", "A1", "", "A1", "a1"}));
    EXPECT_EQ(Title(5), "规格 ▽");
    EXPECT_EQ(TextColour(5), clWindowText);
    EXPECT_EQ(Form1->DBGrid1->Columns->Items[5]->Width(), marked);
    EXPECT_EQ(Form1->DBGrid1->Tag, 0);
}

TEST_F(Grid, AClickBeforeTheFirstImportChangesNothing) {
    StartConnected(Catalogs("华东公司", {{1, "空库", {}}}));
    view = qobject_cast<QTableView*>(Form1->DBGrid1->Widget());
    if (!view) view = Form1->DBGrid1->Widget()->findChild<QTableView*>();
    ASSERT_NE(view, nullptr);
    ClickTitle(0);
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].text, "ADOQuery1: Cannot perform this operation on a closed dataset.");
    EXPECT_EQ(Form1->DBGrid1->Tag, 0);
    // On an empty data set the click succeeds.
    dialogs.clear();
    ChooseAccountSet(0);
    ChooseWarehouse(0);
    ClickTitle(1);
    EXPECT_TRUE(dialogs.empty()) << LastDialog();
    EXPECT_EQ(Title(1), "仓库名称 △");
    EXPECT_EQ(Form1->DBGrid1->Tag, 1);
}

TEST_F(Grid, AClickWhileCountingKeepsTheRowOpenAndDropsTheTypedCount) {
    Ready();
    Scan("B2");
    Type(Form1->DBEdit1, "9");
    ClickTitle(3);
    EXPECT_EQ(Form1->ADOQuery1->State(), dsEdit);
    EXPECT_EQ(Form1->ADOQuery1DSDesigner4->AsString(), "B2");
    EXPECT_EQ(Form1->DBEdit1->Text(), "");
    EXPECT_TRUE(Form1->DBGrid1->Focused());
    Form1->DBEdit1->SetFocus();
    Count("2");
    EXPECT_EQ(SqlValue("select 盘点数量 from 分仓库存表 where 条形码='B2'"), "2.0");
}
