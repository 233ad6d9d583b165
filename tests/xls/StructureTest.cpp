// What xlrd and LibreOffice do not look at but other spreadsheet programs rely on: the
// cell table's ROW, DBCELL, INDEX and DIMENSIONS records, globals kept as they were,
// the date format added only when missing, headings stored in other record kinds.
#include "Bytes.h"
#include "Cfb.h"
#include "Records.h"
#include "Support.h"

#include <gtest/gtest.h>
#include <map>
#include <set>

using namespace xlstest;
using namespace xls::detail;
using xls::Cell;

namespace {

Bytes WorkbookStream(const Bytes& file) {
    const auto cf = CompoundFile::Parse(file);
    return cf.Entries()[cf.FindRootStream(u"Workbook")].data;
}

std::map<std::string, uint32_t> SheetOffsets(const Bytes& stream) {
    std::map<std::string, uint32_t> out;
    for (const auto& r : ReadSubstream(stream, 0))
        if (r.type == rt::BoundSheet) {
            const size_t cch = r.data[6];
            const bool high = r.data[7] & 1;
            std::u16string name;
            for (size_t i = 0; i < cch; ++i)
                name.push_back(high ? char16_t(Rd16(&r.data[8 + 2 * i])) : r.data[8 + i]);
            std::string utf8;
            for (char16_t c : name) { // enough for the names used here
                if (c < 0x80) {
                    utf8 += char(c);
                } else {
                    utf8 += char(0xE0 | (c >> 12));
                    utf8 += char(0x80 | ((c >> 6) & 0x3F));
                    utf8 += char(0x80 | (c & 0x3F));
                }
            }
            out[utf8] = Rd32(r.data.data());
        }
    return out;
}

bool IsCell(uint16_t t) {
    static const std::set<uint16_t> k = {rt::Blank,    rt::Number, rt::Label, rt::BoolErr,
                                         rt::Formula,  rt::Rk,     rt::MulRk, rt::MulBlank,
                                         rt::LabelSst, rt::RString};
    return k.count(t) > 0;
}

// INDEX entries name DBCELL records and DEFCOLWIDTH; true for any sheet we wrote or moved.
void ExpectIndexPointers(const Bytes& s, const std::vector<Record>& recs) {
    std::map<uint32_t, uint16_t> typeAt;
    for (const auto& r : recs)
        typeAt[r.pos] = r.type;
    size_t dbcells = 0;
    for (const auto& r : recs)
        dbcells += r.type == rt::DbCell;
    for (const auto& r : recs) {
        if (r.type != rt::Index) continue;
        const uint32_t ibXf = Rd32(&r.data[12]);
        if (ibXf) {
            EXPECT_EQ(typeAt[ibXf], rt::DefColWidth) << "INDEX ibXF";
        }
        const size_t n = (r.data.size() - 16) / 4;
        EXPECT_EQ(n, dbcells);
        for (size_t k = 0; k < n; ++k)
            EXPECT_EQ(typeAt[Rd32(&r.data[16 + 4 * k])], rt::DbCell) << "INDEX entry " << k;
        return;
    }
    ADD_FAILURE() << "no INDEX record";
    (void)s;
}

// The full cell-table bookkeeping of a sheet we rewrote.
void ExpectConsistentTable(const Bytes& s, uint32_t bof) {
    const auto recs = ReadSubstream(s, bof);
    ExpectIndexPointers(s, recs);
    std::map<uint32_t, const Record*> at;
    std::map<int, std::pair<int, int>> colsOfRow; // row -> first col, last col + 1
    for (const auto& r : recs) {
        at[r.pos] = &r;
        if (!IsCell(r.type)) continue;
        const int row = Rd16(&r.data[0]), first = Rd16(&r.data[2]);
        const int last = (r.type == rt::MulRk || r.type == rt::MulBlank)
                             ? Rd16(&r.data[r.data.size() - 2])
                             : first;
        auto [it, fresh] = colsOfRow.emplace(row, std::make_pair(first, last + 1));
        if (!fresh) {
            it->second.first = std::min(it->second.first, first);
            it->second.second = std::max(it->second.second, last + 1);
        }
    }
    int colMin = 256, colMax = 0;
    for (const auto& [row, cols] : colsOfRow) {
        colMin = std::min(colMin, cols.first);
        colMax = std::max(colMax, cols.second);
    }
    const int rowMin = colsOfRow.empty() ? 0 : colsOfRow.begin()->first;
    const int rowMac = colsOfRow.empty() ? 0 : colsOfRow.rbegin()->first + 1;
    for (const auto& r : recs) {
        if (r.type == rt::Dimensions) {
            EXPECT_EQ(int(Rd32(&r.data[0])), rowMin);
            EXPECT_EQ(int(Rd32(&r.data[4])), rowMac);
            EXPECT_EQ(int(Rd16(&r.data[8])), colsOfRow.empty() ? 0 : colMin);
            EXPECT_EQ(int(Rd16(&r.data[10])), colMax);
        }
        if (r.type == rt::Index) {
            EXPECT_EQ(int(Rd32(&r.data[4])), rowMin);
            EXPECT_EQ(int(Rd32(&r.data[8])), rowMac);
        }
        if (r.type == rt::Row) {
            const int row = Rd16(&r.data[0]);
            if (colsOfRow.count(row)) {
                EXPECT_EQ(int(Rd16(&r.data[2])), colsOfRow[row].first) << "ROW " << row;
                EXPECT_EQ(int(Rd16(&r.data[4])), colsOfRow[row].second) << "ROW " << row;
            }
        }
        if (r.type != rt::DbCell) continue;
        // dbRtrw leads back to the block's first ROW; rgdb to each row's first cell.
        const uint32_t firstRow = r.pos - Rd32(&r.data[0]);
        ASSERT_TRUE(at.count(firstRow) && at[firstRow]->type == rt::Row) << "DBCELL at " << r.pos;
        const size_t n = (r.data.size() - 4) / 2;
        ASSERT_LE(n, 32u);
        uint32_t cell = firstRow + 20;
        uint32_t rowPos = firstRow;
        for (size_t k = 0; k < n; ++k) {
            ASSERT_TRUE(at.count(rowPos) && at[rowPos]->type == rt::Row) << "block row " << k;
            const int row = Rd16(&at[rowPos]->data[0]);
            EXPECT_EQ(row / 32, Rd16(&at[firstRow]->data[0]) / 32) << "rows of one block";
            cell += Rd16(&r.data[4 + 2 * k]);
            if (colsOfRow.count(row)) {
                ASSERT_TRUE(at.count(cell) && IsCell(at[cell]->type)) << "row " << row;
                EXPECT_EQ(int(Rd16(&at[cell]->data[0])), row);
            }
            rowPos += 20;
        }
    }
}

TEST(CellTable, RowsBlocksIndexAndDimensionsAgree) {
    auto wb = xls::Workbook::Load(SourcePath("data/PDtemplet"));
    xls::Sheet& s = *wb.FindSheet("Sheet1");
    for (int r = 1; r < 3000; ++r) {
        s.SetCell(r, 1, Cell::Str("仓" + std::to_string(r % 5)));
        if (r % 3) s.SetCell(r, 2, Cell::Num(r)); // adjacent numbers, some gaps
        s.SetCell(r, 3, Cell::Num(r * 0.5));
    }
    for (int r = 5000; r < 5040; ++r)
        s.SetCell(r, 20, Cell::Num(r)); // empty blocks between
    s.SetCell(65535, 0, Cell::Str("last row"));
    const Bytes stream = WorkbookStream(wb.ToBytes());
    ExpectConsistentTable(stream, SheetOffsets(stream).at("Sheet1"));
}

TEST(CellTable, MovedSheetKeepsItsIndexPointing) {
    auto wb = xls::Workbook::Load(SourcePath("tests/xls/templates/gnumeric_other_order.xls"));
    xls::Sheet& s = *wb.FindSheet("Sheet1");
    for (int r = 1; r < 700; ++r)
        s.SetCell(r, 3, Cell::Str("货品" + std::to_string(r)));
    const Bytes before =
        WorkbookStream(ReadFile(SourcePath("tests/xls/templates/gnumeric_other_order.xls")));
    const Bytes stream = WorkbookStream(wb.ToBytes());
    const auto offsets = SheetOffsets(stream);
    EXPECT_NE(offsets.at("库存"), SheetOffsets(before).at("库存"));
    ExpectConsistentTable(stream, offsets.at("Sheet1"));
    ExpectIndexPointers(stream, ReadSubstream(stream, offsets.at("库存")));
}

TEST(CellTable, DataRowTemplateStaysConsistent) {
    auto wb = xls::Workbook::Load(SourcePath("tests/xls/templates/xlwt_data_row.xls"));
    xls::Sheet& s = *wb.FindSheet("Sheet1");
    s.SetCell(1, 8, Cell::Str("x")); // inside the MULRK
    s.SetCell(1, 4, Cell::Num(3));   // inside the MULBLANK
    s.SetCell(1, 14, Cell{});        // the row's last cell
    s.SetCell(40, 0, Cell::Num(1));
    const Bytes stream = WorkbookStream(wb.ToBytes());
    ExpectConsistentTable(stream, SheetOffsets(stream).at("Sheet1"));
}

// Every globals record comes back unchanged but for the string table, its index, the
// sheet offsets and an added number format with its XF.
TEST(Globals, KeptButForStringsOffsetsAndDateFormat) {
    const Bytes file = ReadFile(SourcePath("data/PDtemplet"));
    auto wb = xls::Workbook::FromBytes(file);
    wb.FindSheet("Sheet1")->SetCell(1, 12, Cell::Date(45000.5));
    wb.FindSheet("Sheet1")->SetCell(2, 12, Cell::Date(45001.5));
    const Bytes a = WorkbookStream(file), b = WorkbookStream(wb.ToBytes());
    auto strip = [](const Bytes& s) {
        std::vector<std::pair<uint16_t, Bytes>> out;
        for (const auto& r : ReadSubstream(s, 0)) {
            if (r.type == rt::Sst || r.type == rt::ExtSst || r.type == rt::Continue) continue;
            Bytes d(r.data.begin(), r.data.end());
            if (r.type == rt::BoundSheet) std::fill(d.begin(), d.begin() + 4, 0);
            out.emplace_back(r.type, d);
        }
        return out;
    };
    auto before = strip(a), after = strip(b);
    int formats = 0, xfs = 0;
    for (const auto& [t, d] : after) {
        formats += t == rt::Format;
        xfs += t == rt::Xf;
    }
    int formatsBefore = 0, xfsBefore = 0;
    for (const auto& [t, d] : before) {
        formatsBefore += t == rt::Format;
        xfsBefore += t == rt::Xf;
    }
    EXPECT_EQ(formats, formatsBefore + 1); // one date-time format, however many dates
    EXPECT_EQ(xfs, xfsBefore + 1);
    // Remove the additions: the rest must be identical and in order.
    std::erase_if(after, [&](const auto& rec) {
        if (rec.first != rt::Format && rec.first != rt::Xf) return false;
        return std::find(before.begin(), before.end(), rec) == before.end();
    });
    EXPECT_TRUE(before == after);
}

TEST(Globals, DateFormatOfTheTemplateIsReused) {
    const Bytes file = ReadFile(SourcePath("tests/xls/templates/xlwt_data_row.xls"));
    auto wb = xls::Workbook::FromBytes(file);
    wb.FindSheet("Sheet1")->SetCell(5, 12, Cell::Date(45000.5));
    EXPECT_EQ(wb.FindSheet("Sheet1")->GetCell(5, 12).kind, Cell::Kind::DateTime);
    const Bytes a = WorkbookStream(file), b = WorkbookStream(wb.ToBytes());
    int before = 0, after = 0;
    for (const auto& r : ReadSubstream(a, 0))
        before += r.type == rt::Xf;
    for (const auto& r : ReadSubstream(b, 0))
        after += r.type == rt::Xf;
    EXPECT_EQ(before, after);
}

// Headings stored as LABEL and RSTRING (older writers) read like LABELSST ones and
// survive a rewrite of the sheet.
TEST(Headings, FromLabelAndRStringRecords) {
    const std::vector<std::string> fields = {
        "序号",     "仓库名称", "货品编码", "条形码",   "货品名称", "规格", "计量单位",
        "库存数量", "单价",     "金额",     "盘点数量", "差额",     "时间", "操作员"};
    const Bytes file =
        EditStream(ReadFile(SourcePath("data/PDtemplet")), u"Workbook", [&](Bytes& s) {
            // Sheet1 is the last substream, so resizing its records moves nothing else.
            const uint32_t bof = SheetOffsets(s).at("Sheet1");
            Bytes out(s.begin(), s.begin() + bof);
            for (const auto& r : ReadSubstream(s, bof)) {
                const int col = r.type == rt::LabelSst ? Rd16(&r.data[2]) : -1;
                if (col < 0 || col >= 10) {
                    AddRecord(out, r.type, r.data);
                    continue;
                }
                Bytes d(r.data.begin(), r.data.begin() + 6); // row, column, XF
                std::u16string text;
                for (const char* p = fields[col].data(); *p;) { // the headings are 3-byte UTF-8
                    text.push_back(
                        char16_t(((p[0] & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F)));
                    p += 3;
                }
                Add16(d, uint16_t(text.size()));
                d.push_back(1);
                for (char16_t c : text)
                    Add16(d, c);
                if (col >= 5) { // RSTRING: one formatting run
                    Add16(d, 1);
                    Add32(d, 0);
                }
                AddRecord(out, col >= 5 ? rt::RString : rt::Label, d);
            }
            s = out;
        });
    auto wb = xls::Workbook::FromBytes(file);
    xls::Sheet& s = *wb.FindSheet("Sheet1");
    for (int c = 0; c < 14; ++c)
        EXPECT_EQ(s.GetCell(0, c).text, fields[c]) << c;
    s.SetCell(1, 0, Cell::Num(1));
    TempDir tmp;
    WriteFile(tmp.Path("labels.xls"), wb.ToBytes());
    Rows expected = HeadingRow(fields);
    expected.push_back({Cell::Num(1)});
    EXPECT_EQ(RunChecker(tmp.Path("labels.xls"), {"", {{"Sheet1", expected}}, {}, false}, tmp), "");
}

} // namespace

namespace {

// A workbook whose writer left out the string table (no text anywhere) gets one.
TEST(Globals, StringTableAddedWhenTemplateHasNone) {
    const Bytes file =
        EditStream(ReadFile(SourcePath("data/PDtemplet")), u"Workbook", [&](Bytes& s) {
            const uint32_t bof = SheetOffsets(s).at("Sheet1");
            Bytes out;
            size_t boundSheet = 0;
            for (const auto& r : ReadSubstream(s, 0)) {
                if (r.type == rt::Sst || r.type == rt::ExtSst || r.type == rt::Continue) continue;
                if (r.type == rt::BoundSheet) boundSheet = out.size() + 4;
                AddRecord(out, r.type, r.data);
            }
            Put32(out.data() + boundSheet, uint32_t(out.size()));
            for (const auto& r : ReadSubstream(s, bof)) {
                if (r.type == rt::LabelSst) { // headings become formatted blanks
                    AddRecord(out, rt::Blank, r.data.subspan(0, 6));
                } else {
                    AddRecord(out, r.type, r.data);
                }
            }
            s = out;
        });
    auto wb = xls::Workbook::FromBytes(file);
    xls::Sheet& s = *wb.FindSheet("Sheet1");
    EXPECT_EQ(s.GetCell(0, 0).kind, Cell::Kind::Empty);
    s.SetCell(0, 0, Cell::Str("序号"));
    s.SetCell(1, 0, Cell::Str("00123"));
    TempDir tmp;
    WriteFile(tmp.Path("nosst.xls"), wb.ToBytes());
    const Rows expected = {{Cell::Str("序号")}, {Cell::Str("00123")}};
    EXPECT_EQ(RunChecker(tmp.Path("nosst.xls"), {"", {{"Sheet1", expected}}, {}, false}, tmp), "");
    ExpectConsistentTable(WorkbookStream(wb.ToBytes()),
                          SheetOffsets(WorkbookStream(wb.ToBytes())).at("Sheet1"));
}

} // namespace
