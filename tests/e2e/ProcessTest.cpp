// The real program as separate processes: two copies at once, and a kill.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sqlite3.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace {
std::string integrity(const std::filesystem::path& file) {
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    sqlite3_stmt* st = nullptr;
    std::string out = "<error>";
    if (sqlite3_prepare_v2(db, "pragma integrity_check", -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
        out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
}

pid_t start(const std::filesystem::path& folder) {
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(folder.c_str()) != 0) _exit(127);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        execl(QV_QUORVEL, QV_QUORVEL, static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}
} // namespace

TEST(Process, TwoCopiesRunAtOnceAndAKillLeavesTheFileIntact) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "quorvel-proc-XXXXXX").string();
    std::filesystem::path dir = mkdtemp(tmpl.data());
    std::ifstream in(std::string(QV_SOURCE_DIR) + "/data/pdtable.sql");
    std::stringstream schema;
    schema << in.rdbuf();
    sqlite3* db = nullptr;
    sqlite3_open((dir / "pdtable").c_str(), &db);
    sqlite3_exec(db, schema.str().c_str(), nullptr, nullptr, nullptr);
    sqlite3_exec(db, "insert into 服务器 values ('127.0.0.1,1','sa','x')", nullptr, nullptr,
                 nullptr);
    sqlite3_close(db);

    pid_t first = start(dir), second = start(dir);
    sleep(2);
    for (pid_t p : {first, second}) {
        int status = 0;
        EXPECT_EQ(waitpid(p, &status, WNOHANG), 0) << "a copy ended early";
    }
    for (pid_t p : {first, second}) {
        kill(p, SIGKILL);
        waitpid(p, nullptr, 0);
    }
    EXPECT_EQ(integrity(dir / "pdtable"), "ok");
    std::filesystem::remove_all(dir);
}
