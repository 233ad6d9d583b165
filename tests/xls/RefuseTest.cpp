// Malformed, hostile and unsupported files, and values a sheet cannot hold: each gives
// xls::Error with a message that says what is wrong.
#include "Bytes.h"
#include "Cfb.h"
#include "Support.h"

#include <gtest/gtest.h>

using namespace xlstest;
using xls::detail::Put16;
using xls::detail::Put32;
using xls::detail::Rd16;
using xls::detail::Rd32;

namespace {

Bytes Templet() {
    return ReadFile(SourcePath("data/PDtemplet"));
}
Bytes DataRowTemplate() {
    return ReadFile(SourcePath("tests/xls/templates/xlwt_data_row.xls"));
}

// Our own writer's layout is known: directory at sector 0, first FAT sector in the header.
Bytes Normalised() {
    return xls::Workbook::FromBytes(Templet()).ToBytes();
}
uint8_t* Sector(Bytes& b, uint32_t s) {
    return b.data() + (s + 1) * 512;
}

Bytes EditWorkbook(Bytes file, const std::function<void(Bytes&)>& edit) {
    return EditStream(file, u"Workbook", edit);
}

struct BadCase {
    const char* name;
    std::function<Bytes()> make;
    const char* message; // expected part of the message
};

std::string ErrorOf(const Bytes& b) {
    try {
        auto wb = xls::Workbook::FromBytes(b);
        // Whatever loads must also write and load again.
        auto again = xls::Workbook::FromBytes(wb.ToBytes());
        return "";
    } catch (const xls::Error& e) {
        return e.what();
    }
}

class Refuses : public testing::TestWithParam<BadCase> {};

TEST_P(Refuses, WithClearError) {
    const std::string msg = ErrorOf(GetParam().make());
    EXPECT_NE(msg.find(GetParam().message), std::string::npos) << "message: " << msg;
}

const BadCase kBad[] = {
    {"Empty", [] { return Bytes{}; }, "not a compound file"},
    {"ZipFile",
     [] {
         Bytes b(4096, 0);
         b[0] = 'P';
         b[1] = 'K';
         b[2] = 3;
         b[3] = 4;
         return b;
     },
     "not a compound file"},
    {"HeaderOnly",
     [] {
         Bytes b = Templet();
         b.resize(512);
         return b;
     },
     "more FAT sectors than the file holds"},
    {"Truncated",
     [] {
         Bytes b = Templet();
         b.resize(b.size() / 2);
         return b;
     },
     "compound file"},
    {"GarbageAfterSignature",
     [] {
         Bytes b = Templet();
         uint32_t x = 12345;
         for (size_t i = 76; i < b.size(); ++i)
             b[i] = uint8_t((x = x * 1103515245 + 12345) >> 16);
         return b;
     },
     "compound file"},
    {"BadSectorSize",
     [] {
         Bytes b = Templet();
         Put16(&b[30], 7);
         return b;
     },
     "sector size"},
    {"FatChainLoop",
     [] {
         Bytes b = Normalised();
         Put32(Sector(b, Rd32(&b[76])), 0); // the directory's sector points to itself
         return b;
     },
     "loop"},
    {"DirectorySectorOutOfRange",
     [] {
         Bytes b = Normalised();
         Put32(&b[48], 0x00FFFFF0);
         return b;
     },
     "out of range"},
    {"DifatLoop",
     [] {
         Bytes b = Normalised();
         Put32(&b[44], 200); // more FAT sectors than the header lists: DIFAT chain needed
         Put32(&b[68], 0);
         Put32(&b[72], 1);
         return b;
     },
     "FAT sector"},
    {"DirectoryCycle",
     [] {
         Bytes b = Normalised();
         uint8_t* dir = Sector(b, 0);
         const uint32_t first = Rd32(dir + 76);
         Put32(dir + first * 128 + 68, first); // an entry that is its own left sibling
         return b;
     },
     "cycle"},
    {"DirectoryLinkOutOfRange",
     [] {
         Bytes b = Normalised();
         uint8_t* dir = Sector(b, 0);
         Put32(dir + 76, 5000);
         return b;
     },
     "out of range"},
    {"StreamLongerThanChain",
     [] {
         Bytes b = Normalised();
         uint8_t* dir = Sector(b, 0);
         for (int i = 0; i < 4; ++i)
             if (dir[i * 128 + 66] == 2 && Rd32(dir + i * 128 + 120) >= 4096)
                 Put32(dir + i * 128 + 120, 0x7FFFFFFF);
         return b;
     },
     "larger than its sector chain"},
    {"NoWorkbookStream",
     [] {
         Bytes b = Normalised();
         uint8_t* dir = Sector(b, 0);
         for (int i = 0; i < 4; ++i)
             if (dir[i * 128] == 'W' && dir[i * 128 + 2] == 'o') dir[i * 128 + 2] = 'x';
         return b;
     },
     "no Workbook stream"},
    {"Biff5BookStream",
     [] {
         Bytes b = Normalised();
         uint8_t* dir = Sector(b, 0);
         for (int i = 0; i < 4; ++i)
             if (dir[i * 128] == 'W' && dir[i * 128 + 2] == 'o') {
                 const char16_t name[] = u"Book";
                 std::memset(dir + i * 128, 0, 64);
                 for (int k = 0; k < 5; ++k)
                     Put16(dir + i * 128 + 2 * k, name[k]);
                 Put16(dir + i * 128 + 64, 10);
             }
         return b;
     },
     "older than BIFF8"},
    {"Biff5Version", [] { return EditWorkbook(Templet(), [](Bytes& s) { Put16(&s[4], 0x0500); }); },
     "older than BIFF8"},
    {"Encrypted",
     [] {
         return EditWorkbook(Templet(), [](Bytes& s) {
             const size_t at = Rd16(&s[2]) + 4; // right after the globals' BOF
             const uint8_t filepass[] = {0x2F, 0, 6, 0, 0, 0, 1, 0, 1, 0};
             s.insert(s.begin() + long(at), std::begin(filepass), std::end(filepass));
         });
     },
     "encrypted"},
    {"RecordPastEnd",
     [] { return EditWorkbook(Templet(), [](Bytes& s) { Put16(&s[2], 0xFFF0); }); },
     "past the end"},
    {"NoGlobalsEof",
     [] {
         return EditWorkbook(Templet(), [](Bytes& s) {
             s.resize(FindRecord(s, 0x000A)); // cut at the globals' EOF
         });
     },
     "without EOF"},
    {"SheetOffsetPastEnd",
     [] {
         return EditWorkbook(Templet(),
                             [](Bytes& s) { Put32(&s[FindRecord(s, 0x0085) + 4], 0x7FFFFFF0); });
     },
     "past the end"},
    {"SheetOffsetIntoGlobals",
     [] {
         return EditWorkbook(Templet(), [](Bytes& s) { Put32(&s[FindRecord(s, 0x0085) + 4], 0); });
     },
     "overlaps"},
    {"SstCountLies",
     [] {
         return EditWorkbook(Templet(),
                             [](Bytes& s) { Put32(&s[FindRecord(s, 0x00FC) + 8], 0x7FFFFFFF); });
     },
     "fewer strings"},
    {"SstStringLengthLies",
     [] {
         return EditWorkbook(Templet(),
                             [](Bytes& s) { Put16(&s[FindRecord(s, 0x00FC) + 12], 0xFFFF); });
     },
     "shared strings"},
    {"LabelSstIndexPastTable",
     [] {
         return EditWorkbook(Templet(),
                             [](Bytes& s) { Put32(&s[FindRecord(s, 0x00FD) + 10], 9999); });
     },
     "past the string table"},
    {"MulRkColumnsMismatch",
     [] {
         return EditWorkbook(DataRowTemplate(), [](Bytes& s) {
             const size_t at = FindRecord(s, 0x00BD);
             Put16(&s[at + 4 + Rd16(&s[at + 2]) - 2], 200);
         });
     },
     "column range mismatch"},
    {"NumberRecordTooShort",
     [] {
         return EditWorkbook(Templet(), [](Bytes& s) { Put16(&s[FindRecord(s, 0x00FD)], 0x0203); });
     },
     "NUMBER record too short"},
    {"CellColumnOutOfRange",
     [] {
         return EditWorkbook(Templet(),
                             [](Bytes& s) { Put16(&s[FindRecord(s, 0x00FD) + 6], 300); });
     },
     "column out of range"},
};

INSTANTIATE_TEST_SUITE_P(Files, Refuses, testing::ValuesIn(kBad),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Refuses, LoadNamesMissingFileAndReason) {
    try {
        xls::Workbook::Load("/nonexistent/PDtemplet");
        FAIL() << "no error";
    } catch (const xls::Error& e) {
        EXPECT_NE(std::string(e.what()).find("/nonexistent/PDtemplet"), std::string::npos);
        EXPECT_NE(std::string(e.what()).find("No such file"), std::string::npos);
    }
}

TEST(Refuses, LoadPrefixesMessagesWithThePath) {
    TempDir tmp;
    WriteFile(tmp.Path("bad.xls"), Bytes(600, 'x'));
    try {
        xls::Workbook::Load(tmp.Path("bad.xls"));
        FAIL() << "no error";
    } catch (const xls::Error& e) {
        EXPECT_EQ(std::string(e.what()),
                  tmp.Path("bad.xls") + ": not a compound file (no compound file signature)");
    }
}

struct LimitCase {
    const char* name;
    int row, col;
    xls::Cell value;
    const char* message; // nullptr: accepted
};

class Limits : public testing::TestWithParam<LimitCase> {};

TEST_P(Limits, RefusedOrAcceptedAtTheEdge) {
    auto wb = xls::Workbook::FromBytes(Templet());
    xls::Sheet& s = *wb.FindSheet("Sheet1");
    const auto& c = GetParam();
    if (!c.message) {
        s.SetCell(c.row, c.col, c.value);
        auto again = xls::Workbook::FromBytes(wb.ToBytes());
        EXPECT_EQ(again.FindSheet("Sheet1")->GetCell(c.row, c.col).text, c.value.text);
        return;
    }
    try {
        s.SetCell(c.row, c.col, c.value);
        FAIL() << "accepted";
    } catch (const xls::Error& e) {
        EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
    EXPECT_EQ(s.RowCount(), 1); // nothing half-done
}

INSTANTIATE_TEST_SUITE_P(
    Values, Limits,
    testing::Values(LimitCase{"Row65536", 65536, 0, xls::Cell::Num(1), "at most 65536 rows"},
                    LimitCase{"Row65535", 65535, 0, xls::Cell::Str("last"), nullptr},
                    LimitCase{"NegativeRow", -1, 0, xls::Cell::Num(1), "outside the sheet"},
                    LimitCase{"Column256", 1, 256, xls::Cell::Num(1), "at most 256 columns"},
                    LimitCase{"Text32768", 1, 0, xls::Cell::Str(std::string(32768, 'a')),
                              "longer than a cell holds"},
                    LimitCase{"Text32767", 1, 0, xls::Cell::Str(std::string(32767, 'a')), nullptr},
                    LimitCase{"Han32768", 1, 0,
                              [] {
                                  std::string s;
                                  for (int i = 0; i < 32768; ++i)
                                      s += "中";
                                  return xls::Cell::Str(s);
                              }(),
                              "longer than a cell holds"},
                    LimitCase{"BadUtf8", 1, 0, xls::Cell::Str("\xFF\xFE"), "not valid UTF-8"},
                    LimitCase{"NotANumber", 1, 0,
                              xls::Cell::Num(std::numeric_limits<double>::infinity()),
                              "not finite"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
