// One whole stock-take as an operator does it, through the window's widgets only, then
// the results read by independent tools: the sqlite3 program and python3-xlrd.
#include "DataProtection.h"
#include "StockFixture.h"

#include <QHeaderView>
#include <QTableView>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <sstream>

namespace {
std::string run(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    char buf[8192];
    while (p && fgets(buf, sizeof buf, p))
        out += buf;
    int rc = p ? pclose(p) : -1;
    return rc == 0 ? out : "<failed>" + out;
}

std::vector<std::vector<std::string>> lines(const std::string& text, char sep) {
    std::vector<std::vector<std::string>> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> cells;
        std::string cell;
        std::istringstream l(line);
        while (std::getline(l, cell, sep))
            cells.push_back(cell);
        if (!line.empty() && line.back() == sep) cells.push_back("");
        out.push_back(cells);
    }
    return out;
}

class StockTake : public StockFixture {};
} // namespace

TEST_F(StockTake, FromStartToExport) {
    server = std::make_unique<TdsTestServer>(
        Catalogs("华东公司", {{1, "一号库", {{"A", "甲", "", "个", "3", "1", {"6900000000001"}}}}},
                 {"华南公司"}));
    server->AddWarehouse("QV11201N_华东公司", "大库", 3000);
    MakePdtable("insert into 服务器 values ('" + server->Address() + "','" + server->User() +
                "','" + ProtectText(server->Password()) + "');");
    StartForm();
    ASSERT_EQ(Form1->MaskEdit1->Text(), server->Password()); // the saved settings

    Click(Form1->SpeedButton1);
    ASSERT_TRUE(dialogs.empty()) << LastDialog();
    Click(Form1->ComboBox1);
    Type(Form1->ComboBox1, "华东");
    ASSERT_TRUE(dialogs.empty()) << LastDialog();
    ASSERT_EQ(Form1->ComboBox1->Text(), "华东公司");
    int big = Form1->ComboBox2->Items->IndexOf("大库");
    ASSERT_GE(big, 0);
    ChooseWarehouse(big);
    ASSERT_TRUE(dialogs.empty()) << LastDialog();

    // The operator's sheet: every row's barcode and book quantity, by row.
    auto rows = lines(run("sqlite3 -separator '|' pdtable 'select rowid,条形码,库存数量 from "
                          "分仓库存表 order by rowid'"),
                      '|');
    ASSERT_GT(rows.size(), 2000u);
    std::vector<std::pair<std::string, int64_t>>
        byBarcode; // the search's order: barcode, then table order
    std::map<int64_t, double> book;
    for (auto& r : rows) {
        byBarcode.emplace_back(r[1], std::stoll(r[0]));
        book[std::stoll(r[0])] = std::stod(r[2]);
    }
    std::stable_sort(byBarcode.begin(), byBarcode.end(),
                     [](auto& a, auto& b) { return a.first < b.first; });
    auto find = [&](const std::string& typed) -> int64_t {
        auto it = std::lower_bound(byBarcode.begin(), byBarcode.end(), typed,
                                   [](auto& e, const std::string& s) { return e.first < s; });
        if (it == byBarcode.end() || it->first.compare(0, typed.size(), typed) != 0) return 0;
        return it->second;
    };

    std::mt19937 rng(7);
    std::map<int64_t, double> counted;
    int notFound = 0;
    for (int i = 0; i < 500; ++i) {
        std::string code = rows[rng() % rows.size()][1];
        int kind = rng() % 20;
        if (kind == 0)
            code = "NOPE" + std::to_string(i);
        else if (kind < 3)
            code = code.substr(0, 9);
        int64_t target = find(code);
        size_t before = dialogs.size();
        Scan(code);
        if (!target) {
            ++notFound;
            ASSERT_EQ(dialogs.size(), before + 1) << code;
            ASSERT_EQ(dialogs.back().text, "没有此物资条形码，该商品不在库存表中！");
            continue;
        }
        ASSERT_EQ(dialogs.size(), before) << code << ": " << LastDialog();
        double quantity = (rng() % 400) / 4.0 - 5;
        std::ostringstream typed;
        typed << quantity;
        Count(typed.str());
        counted[target] = quantity;
    }
    ASSERT_GT(notFound, 0);

    // Sort by two columns: 货品名称 ascending, then 条形码 descending.
    auto* view = qobject_cast<QTableView*>(Form1->DBGrid1->Widget());
    ASSERT_NE(view, nullptr);
    for (int col : {4, 3}) {
        QHeaderView* h = view->horizontalHeader();
        QTest::mouseClick(h->viewport(), Qt::LeftButton, Qt::NoModifier,
                          QPoint(h->sectionViewportPosition(col) + 10, h->height() / 2));
        Settle();
    }
    ASSERT_EQ(Form1->DBGrid1->Columns->Items[3]->Title->Caption(), "条形码 ▽");

    // One count still pending when the export is clicked.
    Click(Form1->Edit1);
    std::string last = rows[5][1];
    Scan(last);
    Type(Form1->DBEdit1, "42");
    counted[find(last)] = 42;
    std::filesystem::copy_file(std::string(QV_SOURCE_DIR) + "/data/PDtemplet", dir / "PDtemplet");
    Click(Form1->SpeedButton2);
    ASSERT_EQ(dialogs.size(), static_cast<size_t>(notFound)) << LastDialog();
    Click(Form1->SpeedButton3);
    Settle();
    ASSERT_FALSE(Form1->Widget()->window()->isVisible());

    // The local table, read by the sqlite3 program.
    auto stored = lines(run("sqlite3 -separator '|' pdtable 'select "
                            "rowid,盘点数量,差额,时间,操作员 from 分仓库存表'"),
                        '|');
    ASSERT_EQ(stored.size(), rows.size());
    for (auto& r : stored) {
        int64_t id = std::stoll(r[0]);
        auto c = counted.find(id);
        if (c == counted.end()) {
            EXPECT_EQ(r[1], "") << id;
            EXPECT_DOUBLE_EQ(std::stod(r[2]), book[id]) << id;
        } else {
            EXPECT_DOUBLE_EQ(std::stod(r[1]), c->second) << id;
            EXPECT_DOUBLE_EQ(std::stod(r[2]), book[id] - c->second) << id;
        }
        EXPECT_EQ(r[3], "");
        EXPECT_EQ(r[4], "");
    }

    // The workbook, read by xlrd: the grid's order (barcode descending, equal ones in table order).
    std::filesystem::path workbook;
    for (auto& d : std::filesystem::recursive_directory_iterator(dir))
        if (d.path().extension() == ".xls") workbook = d.path();
    ASSERT_FALSE(workbook.empty());
    auto sheet = lines(run("/usr/bin/python3 " + std::string(QV_SOURCE_DIR) +
                           "/tests/Marvik/read_sheet.py '" + workbook.string() + "'"),
                       '\t');
    ASSERT_EQ(sheet.size(), rows.size() + 1);
    std::vector<std::pair<std::string, int64_t>> order(byBarcode.rbegin(), byBarcode.rend());
    std::stable_sort(order.begin(), order.end(),
                     [](auto& a, auto& b) { return a.first > b.first; });
    // Equal barcodes keep table order: rebuild from the table in that order.
    std::vector<std::pair<std::string, int64_t>> expect;
    for (auto& r : rows)
        expect.emplace_back(r[1], std::stoll(r[0]));
    std::stable_sort(expect.begin(), expect.end(),
                     [](auto& a, auto& b) { return a.first > b.first; });
    for (size_t i = 0; i < expect.size(); ++i) {
        const auto& cells = sheet[i + 1];
        ASSERT_GE(cells.size(), 12u);
        EXPECT_EQ(cells[3], expect[i].first) << i;
        EXPECT_DOUBLE_EQ(std::stod(cells[0]), static_cast<double>(expect[i].second))
            << i; // 序号 = table position
        auto c = counted.find(expect[i].second);
        if (c == counted.end()) {
            EXPECT_EQ(cells[10], "") << i;
        } else {
            EXPECT_DOUBLE_EQ(std::stod(cells[10]), c->second) << i;
        }
        EXPECT_EQ(cells.size() > 12 ? cells[12] : "", "");
        EXPECT_EQ(cells.size() > 13 ? cells[13] : "", "");
    }
}
