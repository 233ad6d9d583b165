// The export: a copy of the template in the month folder, filled with the rows in the
// grid's order, read back by an independent reader.
#include "LocalTime.h"
#include "StockFixture.h"

#include <QTest>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace {
std::string run(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    char buf[4096];
    while (p && fgets(buf, sizeof buf, p))
        out += buf;
    int rc = p ? pclose(p) : -1;
    return rc == 0 ? out : "<failed " + std::to_string(rc) + ">" + out;
}

class Export : public StockFixture {
protected:
    void Ready(const std::string& warehouse = "一号库") {
        Warehouse w{1,
                    warehouse,
                    {{"A", "甲", "", "个", "3", "1.5", {"00123"}},
                     {"B", "乙", "500ml", "瓶", "1", "2", {"B2"}},
                     {"C", "丙", "", "个", "2", "3", {"C3"}}}};
        StartConnected(Catalogs("华东公司", {w, {2, "空库", {}}}));
        std::filesystem::copy_file(std::string(QV_SOURCE_DIR) + "/data/PDtemplet",
                                   dir / "PDtemplet");
        ChooseAccountSet(0);
        ChooseWarehouse(0);
        ASSERT_TRUE(dialogs.empty()) << LastDialog();
    }
    static std::string Two(int v) { return (v < 10 ? "0" : "") + std::to_string(v); }
    // The workbooks in the month folder.
    std::vector<std::filesystem::path> Books() {
        std::vector<std::filesystem::path> out;
        for (auto& d : std::filesystem::directory_iterator(dir))
            if (d.is_directory() && d.path().filename().string().find("年") != std::string::npos)
                for (auto& f : std::filesystem::directory_iterator(d.path()))
                    out.push_back(f.path());
        return out;
    }
    // Rows of Sheet1, cells tab-separated, as xlrd reads them.
    std::vector<std::string> Sheet(const std::filesystem::path& book) {
        std::string out = run("/usr/bin/python3 " + std::string(QV_SOURCE_DIR) +
                              "/tests/Marvik/read_sheet.py '" + book.string() + "'");
        std::vector<std::string> rows;
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);)
            rows.push_back(line);
        return rows;
    }
    void Export_() { Click(Form1->SpeedButton2); }
};
} // namespace

TEST_F(Export, NothingBeforeAChoiceOrForAnEmptyWarehouse) {
    StartConnected(Catalogs("华东公司", {{1, "空库", {}}}));
    std::filesystem::copy_file(std::string(QV_SOURCE_DIR) + "/data/PDtemplet", dir / "PDtemplet");
    Export_();
    ChooseAccountSet(0);
    ChooseWarehouse(0);
    Export_();
    EXPECT_TRUE(dialogs.empty()) << LastDialog();
    EXPECT_TRUE(Books().empty());
}

TEST_F(Export, WritesEveryRowInTheGridsOrderIntoTheMonthFolder) {
    Ready("一/号:库;");
    // A descending sort, the cursor on the last row, and a count still pending.
    Form1->ADOQuery1->Sort = "条形码 DESC";
    Scan("B2");
    Count("4");
    Scan("C3");
    Type(Form1->DBEdit1, "1");
    Form1->ADOQuery1->Last();
    SYSTEMTIME t;
    GetLocalTime(&t);
    Export_();
    ASSERT_TRUE(dialogs.empty()) << LastDialog();
    auto books = Books();
    ASSERT_EQ(books.size(), 1u);
    EXPECT_EQ(books[0].parent_path().filename().string(),
              std::to_string(t.wYear) + "年" + std::to_string(t.wMonth) + "月");
    std::string stamp = std::to_string(t.wYear) + Two(t.wMonth) + Two(t.wDay) + Two(t.wHour);
    EXPECT_EQ(books[0].filename().string().rfind("一_号_库;库存" + stamp, 0), 0u) << books[0];
    auto rows = Sheet(books[0]);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0], "序号\t仓库名称\t货品编码\t条形码\t货品名称\t规格\t计量单位\t库存数量\t单价"
                       "\t金额\t盘点数量\t差额\t时间\t操作员");
    EXPECT_EQ(rows[1], "3.0\t一/号:库;\tC\tC3\t丙\t\t个\t2.0\t3.0\t6.0\t1.0\t1.0\t\t");
    EXPECT_EQ(rows[2], "2.0\t一/号:库;\tB\tB2\t乙\t500ml\t瓶\t1.0\t2.0\t2.0\t4.0\t-3.0\t\t");
    EXPECT_EQ(rows[3], "1.0\t一/号:库;\tA\t00123\t甲\t\t个\t3.0\t1.5\t4.5\t\t3.0\t\t");
    // The pending count was stored; the data set stands on its first row.
    EXPECT_EQ(SqlValue("select 盘点数量 from 分仓库存表 where 条形码='C3'"), "1.0");
    EXPECT_EQ(Form1->ADOQuery1->RecNo(), 1);
    EXPECT_EQ(Form1->ADOQuery1->State(), dsBrowse);
    // A second export within the same second replaces the first workbook.
    Export_();
    SYSTEMTIME t2;
    GetLocalTime(&t2);
    if (t.wSecond == t2.wSecond && t.wMinute == t2.wMinute) {
        EXPECT_EQ(Books().size(), 1u);
    }
}

TEST_F(Export, TemplateProblemsShowTheDriversError) {
    Ready();
    std::filesystem::remove(dir / "PDtemplet");
    Export_();
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].kind, TDialogKind::Exception);
    EXPECT_TRUE(Books().empty());
    bool folder = false;
    for (auto& d : std::filesystem::directory_iterator(dir))
        folder |= d.path().filename().string().find("年") != std::string::npos;
    EXPECT_TRUE(folder);

    struct Case {
        std::string script; // xlwt lines building `wb`
        std::string message;
    } cases[] = {
        {"s = wb.add_sheet('Other'); s.write(0, 0, '序号')", "The workbook has no sheet 'Sheet1'."},
        {"s = wb.add_sheet('Sheet1')\nfor c, h in enumerate(['序号', '仓库名称', '货品编码', "
         "'条形码', '货品名称', '规格']): s.write(0, c, h)",
         "Field '计量单位' not found."},
    };
    for (auto& c : cases) {
        dialogs.clear();
        std::ofstream(dir / "make.py") << "import xlwt\nwb = xlwt.Workbook(encoding='utf-8')\n"
                                       << c.script << "\nwb.save('PDtemplet')\n";
        ASSERT_EQ(std::system(("cd '" + dir.string() + "' && /usr/bin/python3 make.py").c_str()),
                  0);
        for (auto& b : Books())
            std::filesystem::remove(b);
        Export_();
        ASSERT_EQ(dialogs.size(), 1u);
        EXPECT_EQ(dialogs[0].text, c.message);
        // The window follows the stock-take again after the failure.
        EXPECT_FALSE(Form1->ADOQuery1->ControlsDisabled());
        // The copy stays as the template made it: no row below the headings.
        auto books = Books();
        ASSERT_EQ(books.size(), 1u);
        std::string out =
            run("/usr/bin/python3 -c \"import xlrd,sys; b=xlrd.open_workbook(sys.argv[1]); "
                "print(sum(s.nrows for s in b.sheets()))\" '" +
                books[0].string() + "'");
        EXPECT_EQ(out, "1\n");
    }
}

TEST_F(Export, ATemplateRowBelowTheHeadingsIsOverwrittenInTheHeadedColumns) {
    Ready();
    std::filesystem::copy_file(
        std::string(QV_SOURCE_DIR) + "/tests/xls/templates/xlwt_data_row.xls", dir / "PDtemplet",
        std::filesystem::copy_options::overwrite_existing);
    std::vector<std::string> before = Sheet(dir / "PDtemplet");
    ASSERT_GE(before.size(), 3u);
    Export_();
    ASSERT_TRUE(dialogs.empty()) << LastDialog();
    auto rows = Sheet(Books().at(0));
    ASSERT_EQ(rows.size(), before.size() + 2); // the first row replaced, two rows added
    EXPECT_EQ(rows[1].rfind("1.0\t一号库\tA\t00123\t", 0), 0u) << rows[1];
    // The template's own extra column of that row and its other rows are kept.
    EXPECT_EQ(rows[1].substr(rows[1].rfind('\t')), before[1].substr(before[1].rfind('\t')));
    EXPECT_EQ(rows[2], before[2]);
}
