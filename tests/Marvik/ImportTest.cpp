// Choosing a warehouse: the stock query, the local table emptied and filled, the grid.
#include "StockFixture.h"

#include <QTest>
#include <sqlite3.h>

namespace {
class Import : public StockFixture {
protected:
    // 一号库 and a second store of the same name; 它's;%_--; an empty one.
    std::string Stock() {
        Warehouse a{1,
                    "一号库",
                    {{"G1", "两个条码", "500ml", "瓶", "3", "1.1", {"690001", "690002"}},
                     {"G2", "没有条码", "", "个", "9", "2", {}},
                     {"G3", "零库存", "", "个", "0", "2", {"690003"}},
                     {"G4", "负库存", "", "个", "-5", "2", {"690004"}},
                     {"G5", "空条码", "", "个", "1", "2", {""}},
                     {"G6长编码超过十个字符",
                      std::string(60, 'n'),
                      "规格",
                      "千克",
                      "2.5",
                      "0.5",
                      {"1234567890123456789012345"}}}};
        Warehouse b{2, "一号库", {{"G7", "另一个", "", "个", "4", "1", {"690007"}}}};
        Warehouse c{3, "它's;%_--", {{"G8", "特殊", "", "个", "6", "1", {"690008"}}}};
        Warehouse d{4, "空库", {{"G9", "无", "", "个", "0", "1", {"690009"}}}};
        Warehouse e{5,
                    "无价",
                    {{"GA", "有价", "", "个", "1", "1", {"69000A"}},
                     {"GB", "无价", "", "个", "1", "null", {"69000B"}}}};
        return Catalogs("华东公司", {a, b, c, d, e});
    }
    void Ready() {
        StartConnected(Stock());
        ChooseAccountSet(0);
        ASSERT_TRUE(dialogs.empty()) << LastDialog();
    }
};
} // namespace

TEST_F(Import, FillsTheTableAndHandsOverToCounting) {
    Ready();
    // Rows an earlier run left are never shown, and the choice deletes them.
    Sql("insert into 分仓库存表(序号,条形码) values (99,'old');");
    ChooseWarehouse(0); // 一号库: both stores of that name
    ASSERT_TRUE(dialogs.empty()) << LastDialog();
    EXPECT_EQ(Table("序号,仓库名称,货品编码,条形码,货品名称,规格,计量单位,库存数量,单价,金额,"
                    "盘点数量,差额,时间,操作员"),
              (std::vector<std::string>{
                  "1|一号库|G1|690001|两个条码|500ml|瓶|3.0|1.1|3.3||3.0||",
                  "2|一号库|G1|690002|两个条码|500ml|瓶|3.0|1.1|3.3||3.0||",
                  "3|一号库|G5||空条码||个|1.0|2.0|2.0||1.0||",
                  "4|一号库|G6长编码超过十个字|12345678901234567890|" + std::string(50, 'n') +
                      "|规格|千克|2.5|0.5|1.25||2.5||",
                  "5|一号库|G7|690007|另一个||个|4.0|1.0|4.0||4.0||",
              }));
    EXPECT_TRUE(Form1->ADOQuery1->Active());
    EXPECT_EQ(Form1->ADOQuery1->State(), dsBrowse);
    EXPECT_EQ(Form1->ADOQuery1->RecNo(), 1);
    EXPECT_EQ(Form1->ADOQuery1->Sort(), "");
    EXPECT_EQ(Form1->DBGrid1->Columns->Count(), 14);
    for (int i = 0; i < 14; ++i)
        EXPECT_EQ(Form1->DBGrid1->Columns->Items[i]->Title->Alignment(), taCenter);
    EXPECT_EQ(Form1->DBGrid1->Columns->Items[3]->Title->Caption(), "条形码");
    EXPECT_TRUE(Form1->Edit1->Enabled());
    EXPECT_TRUE(Form1->Edit1->Focused());
    EXPECT_NE(StockQueryText.find("store.name=:name"), std::string::npos);
}

TEST_F(Import, AWarehouseNameWithPunctuationIsAParameter) {
    Ready();
    ChooseWarehouse(2);
    ASSERT_TRUE(dialogs.empty()) << LastDialog();
    EXPECT_EQ(Table("仓库名称,条形码"), (std::vector<std::string>{"它's;%_--|690008"}));
    EXPECT_EQ(StockQueryText.find("它"), std::string::npos);
}

TEST_F(Import, AnEmptyWarehouseEmptiesTheTable) {
    Ready();
    ChooseWarehouse(0);
    ChooseWarehouse(3);
    ASSERT_TRUE(dialogs.empty()) << LastDialog();
    EXPECT_TRUE(Table().empty());
    EXPECT_TRUE(Form1->ADOQuery1->Active());
    EXPECT_EQ(Form1->ADOQuery1->RecordCount(), 0);
    EXPECT_TRUE(Form1->Edit1->Focused());
}

TEST_F(Import, ANullPriceStopsTheImportWithTheRowsBeforeStored) {
    Ready();
    ChooseWarehouse(4);
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].text, "Invalid variant operation.");
    EXPECT_EQ(Table("序号,条形码"), (std::vector<std::string>{"1|69000A"}));
    EXPECT_FALSE(Form1->Edit1->Enabled()); // not enabled by this run
}

TEST_F(Import, ChoosingAgainStartsFromEmptyCountsAndUnsorted) {
    Ready();
    ChooseWarehouse(0);
    Scan("690002");
    Count("7");
    EXPECT_EQ(Table()[1], "2|690002|3.0|7.0|-4.0");
    Form1->ADOQuery1->Sort = "条形码 DESC";
    ChooseWarehouse(2);
    ChooseWarehouse(0);
    ASSERT_TRUE(dialogs.empty()) << LastDialog();
    EXPECT_EQ(Table()[1], "2|690002|3.0||3.0");
    EXPECT_EQ(Form1->ADOQuery1->Sort(), "");
}

TEST_F(Import, AFailingQueryLeavesThePreviousStockTake) {
    Ready();
    ChooseWarehouse(0);
    Scan("690001");
    Count("2");
    auto before = Table();
    server->SetFault(R"({"drop_after_rows": 1, "match": "onhand"})");
    ChooseWarehouse(2);
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].kind, TDialogKind::Exception);
    EXPECT_EQ(Table(), before);
    EXPECT_EQ(Form1->ADOQuery1->RecordCount(), 5);
    // The server gone altogether: the same.
    dialogs.clear();
    server->Kill();
    ChooseWarehouse(0);
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(Table(), before);
    // Counting goes on: it needs only the local table.
    Scan("690007");
    Count("4");
    EXPECT_EQ(Table()[4], "5|690007|4.0|4.0|0.0");
}

TEST_F(Import, ALockedLocalDatabaseFailsWithoutHalfAnImport) {
    Ready();
    ChooseWarehouse(0);
    Scan("690001");
    Count("2");
    auto before = Table();
    // Another program holds the file's write lock for longer than the busy timeout.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open((dir / "pdtable").c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "begin immediate", nullptr, nullptr, nullptr), SQLITE_OK);
    ChooseWarehouse(2);
    sqlite3_exec(other, "rollback", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].kind, TDialogKind::Exception);
    EXPECT_NE(dialogs[0].text.find("locked"), std::string::npos) << dialogs[0].text;
    EXPECT_EQ(Table(), before);
}

TEST_F(Import, AtMost32767Rows) {
    StartConnected(Catalogs("华东公司", {{1, "小库", {}}}));
    server->AddWarehouse("QV11201N_华东公司", "满库", 32767);
    server->AddWarehouse("QV11201N_华东公司", "超库", 32768);
    Form1->ComboBox1->SetFocus();
    Type(Form1->ComboBox1, "华");
    ASSERT_TRUE(dialogs.empty()) << LastDialog();
    ASSERT_EQ(Form1->ComboBox2->Items->Count(), 3);
    ChooseWarehouse(1);
    ASSERT_TRUE(dialogs.empty()) << LastDialog();
    EXPECT_EQ(SqlValue("select count(*) from 分仓库存表"), "32767");
    EXPECT_EQ(SqlValue("select max(序号) from 分仓库存表"), "32767");
    Form1->Edit1->Enabled = false;
    ChooseWarehouse(2);
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].text,
              "32768 is not a valid value for field '序号'. The allowed range is -32768 to 32767.");
    EXPECT_EQ(SqlValue("select count(*) from 分仓库存表"), "32767");
    EXPECT_FALSE(Form1->Edit1->Enabled());
}

TEST_F(Import, TypedTextInTheWarehouseBoxDoesNotEmptyTheCounts) {
    Ready();
    ChooseWarehouse(0);
    Scan("690001");
    Count("2");
    auto before = Table();
    Form1->ComboBox2->SetFocus();
    Key(Form1->ComboBox2, Qt::Key_Backspace);
    Type(Form1->ComboBox2, "zz");
    EXPECT_TRUE(dialogs.empty()) << LastDialog();
    EXPECT_EQ(Table(), before);
}
