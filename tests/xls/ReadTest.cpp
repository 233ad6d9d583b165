// Headings and values as the sheet query reads them from templates of three writers.
#include "Support.h"

#include <gtest/gtest.h>

using namespace xlstest;
using Kind = xls::Cell::Kind;

namespace {

const std::vector<std::string> kFields = {"序号",     "仓库名称", "货品编码", "条形码", "货品名称",
                                          "规格",     "计量单位", "库存数量", "单价",   "金额",
                                          "盘点数量", "差额",     "时间",     "操作员"};

std::vector<std::string> Headings(const xls::Sheet& s) {
    std::vector<std::string> out;
    for (int c = 0; c < s.ColumnCount(); ++c) {
        const auto cell = s.GetCell(0, c);
        EXPECT_EQ(cell.kind, Kind::Text) << "column " << c;
        out.push_back(cell.text);
    }
    return out;
}

struct TemplateCase {
    const char* file;
    std::vector<std::string> headings;
    int rows;
    std::vector<std::string> sheets;
};

class TemplateHeadings : public testing::TestWithParam<TemplateCase> {};

TEST_P(TemplateHeadings, ReadsFirstRowAsHeadings) {
    const auto& tc = GetParam();
    auto wb = xls::Workbook::Load(SourcePath(tc.file));
    EXPECT_EQ(wb.SheetNames(), tc.sheets);
    xls::Sheet* s = wb.FindSheet("Sheet1");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->Name(), "Sheet1");
    EXPECT_EQ(Headings(*s), tc.headings);
    EXPECT_EQ(s->RowCount(), tc.rows);
    EXPECT_EQ(s->GetCell(0, 300).kind, Kind::Empty);
    EXPECT_EQ(s->GetCell(70000, 0).kind, Kind::Empty);
    EXPECT_EQ(s->GetCell(-1, -1).kind, Kind::Empty);
    EXPECT_EQ(wb.FindSheet("sheet1"), nullptr); // names match exactly
}

std::vector<std::string> With(std::vector<std::string> v, std::vector<std::string> more) {
    v.insert(v.end(), more.begin(), more.end());
    return v;
}

INSTANTIATE_TEST_SUITE_P(
    Writers, TemplateHeadings,
    testing::Values(
        TemplateCase{"data/PDtemplet", kFields, 1, {"Sheet1"}},
        TemplateCase{"tests/xls/templates/xlwt_extra_sheets.xls",
                     {"货品编码", "备注", "序号", "货品名称", "条形码", "仓库名称", "规格",
                      "计量单位", "库存数量", "单价", "金额", "盘点数量", "差额", "时间", "操作员",
                      "Location"},
                     1,
                     {"说明", "Sheet1", "Data2"}},
        TemplateCase{
            "tests/xls/templates/xlwt_data_row.xls", With(kFields, {"备注"}), 3, {"Sheet1"}},
        TemplateCase{"tests/xls/templates/gnumeric_other_order.xls",
                     {"操作员", "条形码", "序号", "货品名称", "Extra", "仓库名称", "货品编码",
                      "规格", "计量单位", "库存数量", "单价", "金额", "盘点数量", "差额", "时间"},
                     3,
                     {"Sheet1", "库存"}}));

TEST(ReadCells, DataRowValuesFromMulRkMulBlankAndRk) {
    auto wb = xls::Workbook::Load(SourcePath("tests/xls/templates/xlwt_data_row.xls"));
    const xls::Sheet& s = *wb.FindSheet("Sheet1");
    struct Want {
        int col;
        Kind kind;
        double number;
        const char* text;
    };
    const Want row1[] = {{0, Kind::Number, 1, ""},   {1, Kind::Text, 0, "主仓"},
                         {3, Kind::Empty, 0, ""},    {7, Kind::Number, 10, ""},
                         {8, Kind::Number, 2.5, ""}, {9, Kind::Number, 25, ""},
                         {12, Kind::Empty, 0, ""},   {14, Kind::Text, 0, "保留此单元格"}};
    for (const auto& w : row1) {
        const auto c = s.GetCell(1, w.col);
        EXPECT_EQ(c.kind, w.kind) << "column " << w.col;
        EXPECT_EQ(c.number, w.number) << "column " << w.col;
        EXPECT_EQ(c.text, w.text) << "column " << w.col;
    }
    EXPECT_EQ(s.GetCell(2, 1).text, "合计");
    EXPECT_EQ(s.GetCell(2, 11).number, 8);
}

TEST(ReadCells, OtherWritersNumbersAndText) {
    auto wb = xls::Workbook::Load(SourcePath("tests/xls/templates/gnumeric_other_order.xls"));
    const xls::Sheet& s = *wb.FindSheet("Sheet1");
    EXPECT_EQ(s.GetCell(1, 0).text, "张三");
    EXPECT_EQ(s.GetCell(2, 13).kind, Kind::Number);
    EXPECT_EQ(s.GetCell(2, 13).number, -1);
    EXPECT_EQ(s.GetCell(2, 14).kind, Kind::Empty);
}

} // namespace
