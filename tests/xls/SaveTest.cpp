// Save never leaves a half-written file under the target name nor a temporary behind.
#include "Support.h"

#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace xlstest;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> Listing(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
        out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// Makes a folder unwritable even for root (immutable flag); false when not possible.
bool SetImmutable(const fs::path& dir, bool on) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return ok;
}

std::string SaveError(const xls::Workbook& wb, const std::string& path) {
    try {
        wb.Save(path);
    } catch (const xls::Error& e) {
        return e.what();
    }
    return "";
}

TEST(Save, ReadOnlyFolderGivesErrorAndLeavesNothing) {
    TempDir tmp;
    const fs::path dir = tmp.Dir() / "ro";
    fs::create_directory(dir);
    WriteFile((dir / "old.xls").string(), Bytes{1, 2, 3});
    fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
    const bool root = ::geteuid() == 0;
    if (root && !SetImmutable(dir, true))
        GTEST_SKIP() << "cannot make a folder read-only for root here";
    auto wb = xls::Workbook::Load(SourcePath("data/PDtemplet"));
    const std::string msg = SaveError(wb, (dir / "old.xls").string());
    const auto left = Listing(dir);
    if (root) SetImmutable(dir, false);
    fs::permissions(dir, fs::perms::owner_all);
    EXPECT_NE(msg.find("cannot write " + (dir / "old.xls").string()), std::string::npos) << msg;
    EXPECT_TRUE(msg.find("Permission denied") != std::string::npos ||
                msg.find("Operation not permitted") != std::string::npos)
        << msg;
    EXPECT_EQ(left, std::vector<std::string>{"old.xls"});
    EXPECT_EQ(ReadFile((dir / "old.xls").string()), (Bytes{1, 2, 3}));
}

TEST(Save, FailedRenameRemovesTheTemporary) {
    TempDir tmp;
    fs::create_directories(tmp.Dir() / "target.xls" /
                           "inside"); // a non-empty folder cannot be replaced
    auto wb = xls::Workbook::Load(SourcePath("data/PDtemplet"));
    const std::string msg = SaveError(wb, tmp.Path("target.xls"));
    EXPECT_NE(msg.find("cannot replace"), std::string::npos) << msg;
    EXPECT_EQ(Listing(tmp.Dir()), std::vector<std::string>{"target.xls"});
}

// The stream goes to the file in pieces while it is made: a write refused at any point
// (here by a file size limit: in its first piece, between pieces, in the container's parts
// after it) leaves the old file as it was and no temporary.
TEST(Save, WriteRefusedPartwayLeavesTheOldFile) {
    TempDir tmp;
    auto wb = xls::Workbook::Load(SourcePath("data/PDtemplet"));
    xls::Sheet& s = *wb.FindSheet("Sheet1");
    for (int r = 1; r <= 20000; ++r) {
        s.SetCell(r, 0, xls::Cell::Num(r + 0.5));
        s.SetCell(r, 1, xls::Cell::Str("HP" + std::to_string(100000 + r)));
        s.SetCell(r, 2, xls::Cell::Date(45000 + r / 1440.0));
    }
    const std::string whole = tmp.Path("whole.xls");
    wb.Save(whole);
    const size_t size = ReadFile(whole).size();
    ASSERT_GT(size, size_t(1) << 20);

    const std::string out = tmp.Path("out.xls");
    const Bytes old{1, 2, 3};
    auto oldSig = std::signal(SIGXFSZ, SIG_IGN);
    rlimit was{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &was), 0);
    for (const size_t limit : {size_t(100000), size / 2, size - 1000}) {
        WriteFile(out, old);
        rlimit lim = was;
        lim.rlim_cur = limit;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &lim), 0);
        const std::string msg = SaveError(wb, out);
        ::setrlimit(RLIMIT_FSIZE, &was);
        EXPECT_NE(msg.find("cannot write " + out + ": File too large"), std::string::npos)
            << limit << ": " << msg;
        EXPECT_EQ(ReadFile(out), old) << limit;
        EXPECT_EQ(Listing(tmp.Dir()), (std::vector<std::string>{"out.xls", "whole.xls"})) << limit;
    }
    std::signal(SIGXFSZ, oldSig);
    wb.Save(out);
    EXPECT_EQ(ReadFile(out), ReadFile(whole));
}

TEST(Save, MissingFolderNamesTheReason) {
    TempDir tmp;
    auto wb = xls::Workbook::Load(SourcePath("data/PDtemplet"));
    const std::string msg = SaveError(wb, tmp.Path("no/such/out.xls"));
    EXPECT_NE(msg.find("No such file or directory"), std::string::npos) << msg;
}

TEST(Save, ReplacesAnExistingFileWithTheNewWorkbook) {
    TempDir tmp;
    const std::string out = tmp.Path("out.xls");
    WriteFile(out, Bytes(10000, 0xAB));
    auto wb = xls::Workbook::Load(SourcePath("data/PDtemplet"));
    wb.FindSheet("Sheet1")->SetCell(1, 0, xls::Cell::Num(1));
    wb.Save(out);
    EXPECT_EQ(ReadFile(out), wb.ToBytes());
    EXPECT_EQ(Listing(tmp.Dir()), std::vector<std::string>{"out.xls"});
}

// The Workbook stream is written to the file between the container's other parts; large
// streams laid out after it keep their content, and the file is what ToBytes gives.
TEST(Save, LargeStreamsAfterTheWorkbookKeepTheirContent) {
    TempDir tmp;
    Bytes file = ReadFile(SourcePath("data/PDtemplet"));
    const std::pair<std::u16string, size_t> grown[] = {{u"\x01"
                                                        u"CompObj",
                                                        5000},
                                                       {u"\x05SummaryInformation", 70001}};
    for (const auto& [name, size] : grown)
        file = EditStream(file, name, [size = size](Bytes& d) {
            const size_t was = d.size();
            d.resize(size);
            for (size_t i = was; i < size; ++i)
                d[i] = uint8_t(i * 7 + size);
        });
    const std::string templ = tmp.Path("big-streams.xls");
    WriteFile(templ, file);

    auto wb = xls::Workbook::Load(templ);
    xls::Sheet& s = *wb.FindSheet("Sheet1");
    for (int r = 1; r <= 2000; ++r) {
        s.SetCell(r, 0, xls::Cell::Num(r));
        s.SetCell(r, 2, xls::Cell::Str("HP" + std::to_string(100000 + r)));
    }
    const std::string out = tmp.Path("out.xls");
    wb.Save(out);
    EXPECT_EQ(ReadFile(out), wb.ToBytes());
    EXPECT_EQ(RunChecker(out, {templ, {}, {}, false}, tmp), "");
    auto again = xls::Workbook::Load(out);
    EXPECT_EQ(again.FindSheet("Sheet1")->GetCell(2000, 2).text, "HP102000");
}

} // namespace
