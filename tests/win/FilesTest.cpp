#include "Files.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Names = std::vector<std::string>;

class Files : public ::testing::Test {
protected:
    TempDir dir;
};

TEST_F(Files, CopyMakesANewFileWithTheSourceModeAndTime) {
    const std::string data(200000, 'q');
    WriteFile(dir / "src", data);
    ASSERT_EQ(::chmod((dir / "src").c_str(), 0640), 0);
    const timespec times[2] = {{1000000000, 0}, {1234567890, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "src").c_str(), times, 0), 0);

    ASSERT_TRUE(CopyFileA((dir / "src").c_str(), (dir / "dst").c_str(), true));
    EXPECT_EQ(ReadFile(dir / "dst"), data);
    struct stat info {};
    ASSERT_EQ(::stat((dir / "dst").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(info.st_mtim.tv_sec, 1234567890);
    EXPECT_EQ(ListDir(dir.path()), (Names{"dst", "src"}));
}

TEST_F(Files, CopyReplacesAnExistingTargetUnlessAskedNotTo) {
    WriteFile(dir / "src", "new");
    WriteFile(dir / "dst", "the old and longer contents");

    errno = 0;
    EXPECT_FALSE(CopyFileA((dir / "src").c_str(), (dir / "dst").c_str(), true));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(ReadFile(dir / "dst"), "the old and longer contents");

    ASSERT_TRUE(CopyFileA((dir / "src").c_str(), (dir / "dst").c_str(), false));
    EXPECT_EQ(ReadFile(dir / "dst"), "new");
    EXPECT_EQ(ListDir(dir.path()), (Names{"dst", "src"}));

    // Copying a file onto itself leaves it whole.
    ASSERT_TRUE(CopyFileA((dir / "src").c_str(), (dir / "src").c_str(), false));
    EXPECT_EQ(ReadFile(dir / "src"), "new");
}

TEST_F(Files, FailedCopiesKeepErrnoAndLeaveTheTargetAlone) {
    WriteFile(dir / "src", "source");
    WriteFile(dir / "dst", "kept");
    ASSERT_TRUE(CreateDir(dir / "folder"));
    struct Case {
        const char* name;
        std::string from, to;
        int err;
    };
    const Case cases[] = {
        {"missing source", dir / "absent", dir / "dst", ENOENT},
        {"missing target folder", dir / "src", dir / "nowhere/dst", ENOENT},
        {"source is a folder", dir / "folder", dir / "dst", EISDIR},
        {"target is a folder", dir / "src", dir / "folder", EISDIR},
        {"empty source", "", dir / "dst", EINVAL},
        {"empty target", dir / "src", "", EINVAL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        errno = 0;
        EXPECT_FALSE(CopyFileA(c.from.c_str(), c.to.c_str(), false));
        EXPECT_EQ(errno, c.err);
        EXPECT_EQ(ReadFile(dir / "dst"), "kept");
        EXPECT_EQ(ListDir(dir.path()), (Names{"dst", "folder", "src"}));
        EXPECT_TRUE(ListDir(dir / "folder").empty());
    }
    errno = 0;
    EXPECT_FALSE(CopyFileA(nullptr, (dir / "dst").c_str(), false));
    EXPECT_EQ(errno, EINVAL);
}

// Runs the copy in a child with a file-size limit below the source's size.
// The child reports the result and errno through its exit status.
int CopyUnderSizeLimit(const std::string& from, const std::string& to) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{64 * 1024, 64 * 1024};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(255);
        errno = 0;
        const bool ok = CopyFileA(from.c_str(), to.c_str(), false);
        ::_exit(ok ? 0 : (errno & 0x7f) | 0x80);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(Files, CopyCutShortBySizeLimitLeavesNothingPartial) {
    WriteFile(dir / "big", std::string(1 << 20, 'b'));
    WriteFile(dir / "dst", "previous");
    EXPECT_EQ(CopyUnderSizeLimit(dir / "big", dir / "dst"), EFBIG | 0x80);
    EXPECT_EQ(ReadFile(dir / "dst"), "previous");
    EXPECT_EQ(CopyUnderSizeLimit(dir / "big", dir / "fresh"), EFBIG | 0x80);
    EXPECT_EQ(ListDir(dir.path()), (Names{"big", "dst"}));
}

// A small private tmpfs stands in for a full disk; the mount lives only in the
// child's own namespace, so the child checks the outcome itself.
TEST_F(Files, CopyOntoAFullDiskLeavesNothingPartial) {
    WriteFile(dir / "big", std::string(1 << 20, 'b'));
    ASSERT_TRUE(CreateDir(dir / "disk"));
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::unshare(CLONE_NEWNS) != 0 && ::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) ::_exit(77);
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) ::_exit(77);
        if (::mount("tmpfs", (dir / "disk").c_str(), "tmpfs", 0, "size=256k") != 0) ::_exit(77);
        WriteFile(dir / "disk/dst", "previous");
        errno = 0;
        if (CopyFileA((dir / "big").c_str(), (dir / "disk/dst").c_str(), false)) ::_exit(1);
        if (errno != ENOSPC) ::_exit(2);
        if (ReadFile(dir / "disk/dst") != "previous") ::_exit(3);
        if (CopyFileA((dir / "big").c_str(), (dir / "disk/fresh").c_str(), false)) ::_exit(4);
        if (ListDir(dir / "disk") != Names{"dst"}) ::_exit(5);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "cannot mount a private tmpfs here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(Files, ChineseNamesWork) {
    const std::string folder = dir / "盘点数据";
    ASSERT_TRUE(CreateDir(folder));
    EXPECT_TRUE(DirectoryExists(folder));
    WriteFile(folder + "/库存表.xls", "内容");
    EXPECT_TRUE(FileExists(folder + "/库存表.xls"));
    ASSERT_TRUE(
        CopyFileA((folder + "/库存表.xls").c_str(), (folder + "/备份 库存表.xls").c_str(), true));
    EXPECT_EQ(ReadFile(folder + "/备份 库存表.xls"), "内容");
    EXPECT_EQ(ListDir(folder), (Names{"备份 库存表.xls", "库存表.xls"}));
}

TEST_F(Files, CreateDirMakesOneLevelOnly) {
    EXPECT_TRUE(CreateDir(dir / "a"));
    errno = 0;
    EXPECT_FALSE(CreateDir(dir / "a"));
    EXPECT_EQ(errno, EEXIST);
    errno = 0;
    EXPECT_FALSE(CreateDir(dir / "x/y"));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(DirectoryExists(dir / "x"));
    WriteFile(dir / "file", "");
    EXPECT_FALSE(CreateDir(dir / "file"));
    EXPECT_FALSE(CreateDir(""));
}

TEST_F(Files, CreateDirHonoursTheUmask) {
    struct Case {
        mode_t umask, expected;
    };
    const Case cases[] = {{022, 0755}, {077, 0700}, {0, 0777}};
    int i = 0;
    for (const auto& c : cases) {
        const mode_t old = ::umask(c.umask);
        const std::string path = dir / ("d" + std::to_string(i++));
        const bool made = CreateDir(path);
        ::umask(old);
        ASSERT_TRUE(made);
        struct stat info {};
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, c.expected) << std::oct << c.umask;
    }
}

TEST_F(Files, ExistenceChecksTellFilesFromFolders) {
    WriteFile(dir / "f", "x");
    ASSERT_TRUE(CreateDir(dir / "d"));
    ASSERT_EQ(::symlink((dir / "d").c_str(), (dir / "link-to-d").c_str()), 0);
    ASSERT_EQ(::symlink((dir / "gone").c_str(), (dir / "dangling").c_str()), 0);
    struct Case {
        std::string path;
        bool file, folder;
    };
    const Case cases[] = {
        {dir / "f", true, false},         {dir / "d", false, true},
        {dir / "link-to-d", false, true}, {dir / "dangling", false, false},
        {dir / "missing", false, false},  {"", false, false},
        {dir / "f/child", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(FileExists(c.path), c.file);
        EXPECT_EQ(DirectoryExists(c.path), c.folder);
    }
}

} // namespace
