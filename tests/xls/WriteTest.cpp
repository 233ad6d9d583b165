// Filling templates and reading the result back with xlrd, olefile and LibreOffice.
#include "Bytes.h"
#include "Cfb.h"
#include "Support.h"

#include <gtest/gtest.h>
#include <map>
#include <set>

using namespace xlstest;
using xls::Cell;
using Kind = xls::Cell::Kind;

namespace {

const std::vector<std::string> kFields = {"序号",     "仓库名称", "货品编码", "条形码", "货品名称",
                                          "规格",     "计量单位", "库存数量", "单价",   "金额",
                                          "盘点数量", "差额",     "时间",     "操作员"};

// Stock-take rows in field order: text with leading zeros, prices, counts, gaps, times.
Rows StockRows(int n, int first = 1) {
    static const char* kStores[] = {"主仓库", "二号仓", "门店A"};
    static const char* kNames[] = {"可口可乐 330ml", "矿泉水", "方便面（红烧牛肉味）",
                                   "Notebook A5"};
    Rows rows;
    for (int i = first; i < first + n; ++i) {
        const double qty = i % 50, price = 1.25 * (i % 9 + 1), counted = (i * 7) % 50;
        std::vector<Cell> r = {Cell::Num(i),
                               Cell::Str(kStores[i % 3]),
                               Cell::Str("HP" + std::to_string(100000 + i)),
                               Cell::Str("00" + std::to_string(69000 + i)),
                               Cell::Str(kNames[i % 4]),
                               i % 5 ? Cell::Str(std::to_string(i % 12 + 1) + "*24") : Cell{},
                               Cell::Str("箱"),
                               Cell::Num(qty),
                               Cell::Num(price),
                               Cell::Num(qty * price),
                               Cell::Num(counted),
                               Cell::Num(counted - qty),
                               Cell::Date(45292.0 + i / 64.0),
                               i % 7 ? Cell::Str("管理员") : Cell{}};
        rows.push_back(std::move(r));
    }
    return rows;
}

std::map<std::string, int> ColumnsByHeading(const xls::Sheet& s) {
    std::map<std::string, int> out;
    for (int c = 0; c < s.ColumnCount(); ++c)
        if (s.GetCell(0, c).kind == Kind::Text) out.emplace(s.GetCell(0, c).text, c);
    return out;
}

// Writes field-ordered rows by heading name from `firstRow` and mirrors them into
// `expected` (the sheet as it should read afterwards).
void Fill(xls::Sheet& s, const Rows& rows, Rows& expected, int firstRow = 1) {
    const auto cols = ColumnsByHeading(s);
    for (size_t i = 0; i < rows.size(); ++i) {
        const int r = firstRow + int(i);
        if (expected.size() <= size_t(r)) expected.resize(r + 1);
        for (size_t f = 0; f < kFields.size(); ++f) {
            const int c = cols.at(kFields[f]);
            s.SetCell(r, c, rows[i][f]);
            if (expected[r].size() <= size_t(c)) expected[r].resize(c + 1);
            expected[r][c] = rows[i][f];
        }
    }
}

Rows ReadAll(const xls::Sheet& s) {
    Rows out(s.RowCount());
    for (int r = 0; r < s.RowCount(); ++r)
        for (int c = 0; c < s.ColumnCount(); ++c)
            out[r].push_back(s.GetCell(r, c));
    return out;
}

void ExpectSameCells(const Rows& got, const Rows& want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t r = 0; r < want.size(); ++r)
        for (size_t c = 0; c < std::max(got[r].size(), want[r].size()); ++c) {
            const Cell g = c < got[r].size() ? got[r][c] : Cell{};
            const Cell w = c < want[r].size() ? want[r][c] : Cell{};
            ASSERT_EQ(int(g.kind), int(w.kind)) << "R" << r << "C" << c;
            ASSERT_EQ(g.text, w.text) << "R" << r << "C" << c;
            if (w.kind != Kind::Text) {
                ASSERT_EQ(g.number, w.number) << "R" << r << "C" << c;
            }
        }
}

class FillTemplate : public testing::TestWithParam<int> {
protected:
    TempDir tmp;
};

TEST_P(FillTemplate, RowsReadBackByEveryReader) {
    const std::string templ = SourcePath("data/PDtemplet");
    auto wb = xls::Workbook::Load(templ);
    xls::Sheet& s = *wb.FindSheet("Sheet1");
    Rows expected = HeadingRow(kFields);
    Fill(s, StockRows(GetParam()), expected);
    EXPECT_EQ(s.RowCount(), GetParam() + 1);
    EXPECT_EQ(s.ColumnCount(), 14);
    const std::string out = tmp.Path("out.xls");
    wb.Save(out);

    EXPECT_EQ(RunChecker(out, {templ, {{"Sheet1", expected}}, {}, false}, tmp), "");
    auto again = xls::Workbook::Load(out);
    ExpectSameCells(ReadAll(*again.FindSheet("Sheet1")), expected);
}

INSTANTIATE_TEST_SUITE_P(RowCounts, FillTemplate, testing::Values(1, 3, 3000));

TEST(FillTemplateLibreOffice, LibreOfficeReadsTextNumbersDatesAndGaps) {
    TempDir tmp;
    const std::string templ = SourcePath("data/PDtemplet");
    auto wb = xls::Workbook::Load(templ);
    Rows expected = HeadingRow(kFields);
    Fill(*wb.FindSheet("Sheet1"), StockRows(40), expected);
    const std::string out = tmp.Path("out.xls");
    wb.Save(out);
    EXPECT_EQ(RunChecker(out, {templ, {{"Sheet1", expected}}, {}, true}, tmp), "");
}

// Lengths chosen so strings start, straddle and end on the 8224-byte record limit in
// both 8-bit and 16-bit form, up to the longest text a cell holds.
TEST(SharedStrings, LongStringsSplitAcrossContinueRecords) {
    TempDir tmp;
    const std::string templ = SourcePath("data/PDtemplet");
    auto wb = xls::Workbook::Load(templ);
    xls::Sheet& s = *wb.FindSheet("Sheet1");
    Rows expected = HeadingRow(kFields);
    auto han = [](size_t n, int seed) {
        std::string out;
        for (size_t i = 0; i < n; ++i) {
            const char32_t c = U'一' + char32_t((i * 31 + seed) % 2000);
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
        return out;
    };
    std::vector<std::string> texts;
    for (size_t n : {8200, 8213, 8214, 8215, 8221, 8230, 3000, 1})
        texts.push_back(std::string(n, char('a' + n % 26)));
    for (size_t n : {4100, 4105, 4106, 4107, 4111, 4112, 2000})
        texts.push_back(han(n, int(n)));
    texts.push_back(han(5000, 1));
    texts.back().insert(0, 1, 'x'); // 8-bit start, 16-bit overall
    texts.push_back(std::string(32767, 'z'));
    texts.push_back(han(32767, 7));
    texts.push_back("\xC3\xA9t\xC3\xA9 caf\xC3\xA9"); // Latin-1 range stays 8-bit
    texts.push_back("\xF0\x9F\x93\xA6 box");          // outside the BMP: a surrogate pair
    for (size_t i = 0; i < texts.size(); ++i) {
        s.SetCell(int(i) + 1, 4, Cell::Str(texts[i]));
        expected.push_back(std::vector<Cell>(4));
        expected.back().push_back(Cell::Str(texts[i]));
    }
    const std::string out = tmp.Path("strings.xls");
    wb.Save(out);
    EXPECT_EQ(RunChecker(out, {templ, {{"Sheet1", expected}}, {}, false}, tmp), "");
    ExpectSameCells(ReadAll(*xls::Workbook::Load(out).FindSheet("Sheet1")), expected);

    // No record over the limit, and the table's CONTINUE records are really used.
    const auto cf = xls::detail::CompoundFile::Parse(ReadFile(out));
    const Bytes& stream = cf.Entries()[cf.FindRootStream(u"Workbook")].data;
    int continues = 0;
    for (size_t p = FindRecord(stream, 0x00FC); xls::detail::Rd16(&stream[p]) != 0x00FF;) {
        EXPECT_LE(xls::detail::Rd16(&stream[p + 2]), 8224);
        p += 4 + xls::detail::Rd16(&stream[p + 2]);
        continues += xls::detail::Rd16(&stream[p]) == 0x003C;
    }
    EXPECT_GT(continues, 20);

    // EXTSST: each bucket names where a string starts, and from which record.
    std::set<size_t> sstRecords;
    for (size_t p = FindRecord(stream, 0x00FC); xls::detail::Rd16(&stream[p]) != 0x00FF;
         p += 4 + xls::detail::Rd16(&stream[p + 2]))
        sstRecords.insert(p);
    const size_t ext = FindRecord(stream, 0x00FF);
    ASSERT_NE(ext, SIZE_MAX);
    const size_t buckets = (xls::detail::Rd16(&stream[ext + 2]) - 2) / 8;
    ASSERT_GT(buckets, 0u);
    EXPECT_EQ(xls::detail::Rd32(&stream[ext + 6]), FindRecord(stream, 0x00FC) + 12);
    for (size_t k = 0; k < buckets; ++k) {
        const uint32_t ib = xls::detail::Rd32(&stream[ext + 6 + 8 * k]);
        const uint16_t cb = xls::detail::Rd16(&stream[ext + 10 + 8 * k]);
        EXPECT_TRUE(sstRecords.count(ib - cb)) << "bucket " << k;
    }
}

TEST(DataRow, ReplacedCellByCellKeepingOtherCellsAndRows) {
    TempDir tmp;
    const std::string templ = SourcePath("tests/xls/templates/xlwt_data_row.xls");
    auto wb = xls::Workbook::Load(templ);
    xls::Sheet& s = *wb.FindSheet("Sheet1");
    // Columns 3-5 and 10-13 were MULBLANK, 7-9 MULRK.
    s.SetCell(1, 0, Cell::Num(7));
    s.SetCell(1, 1, Cell::Str("新仓"));
    s.SetCell(1, 3, Cell::Str("00123"));
    s.SetCell(1, 7, Cell::Num(11.5));
    s.SetCell(1, 8, Cell{});
    s.SetCell(1, 11, Cell::Num(-3));
    s.SetCell(1, 12, Cell::Date(45300.75));
    s.SetCell(3, 1, Cell::Str("新行"));
    EXPECT_EQ(s.RowCount(), 4);
    Rows expected = HeadingRow(kFields);
    expected[0].push_back(Cell::Str("备注"));
    expected.push_back({Cell::Num(7),
                        Cell::Str("新仓"),
                        Cell::Str("A001"),
                        Cell::Str("00123"),
                        {},
                        {},
                        Cell::Str("个"),
                        Cell::Num(11.5),
                        {},
                        Cell::Num(25),
                        {},
                        Cell::Num(-3),
                        Cell::Date(45300.75),
                        {},
                        Cell::Str("保留此单元格")});
    expected.push_back({{},
                        Cell::Str("合计"),
                        {},
                        {},
                        {},
                        {},
                        {},
                        {},
                        {},
                        Cell::Num(25),
                        Cell::Num(7),
                        Cell::Num(8)});
    expected.push_back({{}, Cell::Str("新行")});
    const std::string out = tmp.Path("row.xls");
    wb.Save(out);
    EXPECT_EQ(RunChecker(out, {templ, {{"Sheet1", expected}}, {}, false}, tmp), "");
    auto again = xls::Workbook::Load(out);
    ExpectSameCells(ReadAll(*again.FindSheet("Sheet1")), expected);
}

TEST(OtherSheets, KeptByteForByteWhileSheet1Grows) {
    TempDir tmp;
    const std::string templ = SourcePath("tests/xls/templates/xlwt_extra_sheets.xls");
    auto wb = xls::Workbook::Load(templ);
    xls::Sheet& s = *wb.FindSheet("Sheet1");
    Rows expected = HeadingRow({"货品编码", "备注", "序号", "货品名称", "条形码", "仓库名称",
                                "规格", "计量单位", "库存数量", "单价", "金额", "盘点数量", "差额",
                                "时间", "操作员", "Location"});
    Fill(s, StockRows(500), expected);
    Rows data2 = {{Cell::Str("code"), Cell::Str("qty")}};
    for (int r = 1; r < 40; ++r) {
        char code[8];
        std::snprintf(code, sizeof code, "X%04d", r);
        data2.push_back({Cell::Str(code), Cell::Num(r * 3)});
    }
    const Rows intro = {{Cell::Str("盘点表说明")}, {Cell::Str("本表由系统导出"), Cell::Num(42)}};
    const std::string out = tmp.Path("extra.xls");
    wb.Save(out);
    EXPECT_EQ(RunChecker(out,
                         {templ,
                          {{"Sheet1", expected}, {"说明", intro}, {"Data2", data2}},
                          {"说明", "Data2"},
                          false},
                         tmp),
              "");
}

TEST(OtherSheets, UnchangedWorkbookKeepsEverySheet) {
    TempDir tmp;
    for (const char* name : {"data/PDtemplet", "tests/xls/templates/gnumeric_other_order.xls",
                             "tests/xls/templates/xlwt_extra_sheets.xls"}) {
        const std::string templ = SourcePath(name);
        auto wb = xls::Workbook::Load(templ);
        const std::string out = tmp.Path("same.xls");
        wb.Save(out);
        EXPECT_EQ(RunChecker(out, {templ, {}, wb.SheetNames(), false}, tmp), "") << name;
    }
}

TEST(OtherWriters, FillByHeadingNameInAnotherOrder) {
    TempDir tmp;
    const std::string templ = SourcePath("tests/xls/templates/gnumeric_other_order.xls");
    auto wb = xls::Workbook::Load(templ);
    xls::Sheet& s = *wb.FindSheet("Sheet1");
    Rows expected = ReadAll(s); // the template's own rows, overwritten field by field
    Fill(s, StockRows(5), expected);
    const std::string out = tmp.Path("gnumeric.xls");
    wb.Save(out);
    EXPECT_EQ(expected[1][4].text, "x"); // a column the export does not know stays
    EXPECT_EQ(RunChecker(out, {templ, {{"Sheet1", expected}}, {"库存"}, false}, tmp), "");
}

TEST(Cells, EmptyRemovesAndCountsShrink) {
    auto wb = xls::Workbook::Load(SourcePath("data/PDtemplet"));
    xls::Sheet& s = *wb.FindSheet("Sheet1");
    s.SetCell(5, 20, Cell::Num(1));
    EXPECT_EQ(s.RowCount(), 6);
    EXPECT_EQ(s.ColumnCount(), 21);
    s.SetCell(5, 20, Cell{});
    EXPECT_EQ(s.RowCount(), 1);
    EXPECT_EQ(s.ColumnCount(), 14);
    s.SetCell(0, 13, Cell{});
    EXPECT_EQ(s.ColumnCount(), 13);
    s.SetCell(0, 3, Cell::Str("00123"));
    EXPECT_EQ(s.GetCell(0, 3).kind, Kind::Text);
    EXPECT_EQ(s.GetCell(0, 3).text, "00123");
    auto again = xls::Workbook::FromBytes(wb.ToBytes());
    EXPECT_EQ(again.FindSheet("Sheet1")->ColumnCount(), 13);
    EXPECT_EQ(again.FindSheet("Sheet1")->GetCell(0, 3).text, "00123");
}

// Cells set, replaced and removed in no particular order: rows grow out of place, move
// and the store is packed again; every cell reads back as last set, also after a reload.
TEST(Cells, SetInAnyOrderReadBackAsLastSet) {
    auto wb = xls::Workbook::Load(SourcePath("data/PDtemplet"));
    xls::Sheet& s = *wb.FindSheet("Sheet1");
    std::map<std::pair<int, int>, Cell> model;
    for (int c = 0; c < s.ColumnCount(); ++c)
        model[{0, c}] = s.GetCell(0, c);
    uint32_t x = 12345;
    auto next = [&] { return x = x * 1103515245u + 12345u, x >> 8; };
    for (int k = 0; k < 60000; ++k) {
        const int row = int(next() % 300) + 1, col = int(next() % 60);
        Cell v;
        switch (next() % 4) {
        case 0: // removed
            break;
        case 1:
            v = Cell::Num(double(next() % 1000) / 8);
            break;
        default:
            v = Cell::Str("t" + std::to_string(next() % 5000));
            break;
        }
        s.SetCell(row, col, v);
        if (v.kind == Kind::Empty)
            model.erase({row, col});
        else
            model[{row, col}] = v;
    }
    auto expectModel = [&](const xls::Sheet& sheet) {
        int rows = 0, cols = 0;
        for (const auto& [at, v] : model) {
            rows = std::max(rows, at.first + 1);
            cols = std::max(cols, at.second + 1);
        }
        ASSERT_EQ(sheet.RowCount(), rows);
        ASSERT_EQ(sheet.ColumnCount(), cols);
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c) {
                const auto it = model.find({r, c});
                const Cell got = sheet.GetCell(r, c);
                const Cell want = it == model.end() ? Cell{} : it->second;
                ASSERT_EQ(got.kind, want.kind) << r << "," << c;
                ASSERT_EQ(got.number, want.number) << r << "," << c;
                ASSERT_EQ(got.text, want.text) << r << "," << c;
            }
    };
    expectModel(s);
    auto again = xls::Workbook::FromBytes(wb.ToBytes());
    expectModel(*again.FindSheet("Sheet1"));
}

} // namespace
