#pragma once
// A temporary folder for one test, removed with everything in it afterwards.
#include <filesystem>
#include <fstream>
#include <sqlite3.h>
#include <sstream>
#include <string>

struct TempFolder {
    std::filesystem::path path;
    TempFolder() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "quorvel-XXXXXX").string();
        path = mkdtemp(tmpl.data());
    }
    ~TempFolder() { std::filesystem::remove_all(path); }
    std::string operator/(const std::string& name) const { return (path / name).string(); }
};

// Makes the local database from the project's schema.
inline void MakePdtable(const std::string& file) {
    std::ifstream in(std::string(QV_SOURCE_DIR) + "/data/pdtable.sql");
    std::stringstream sql;
    sql << in.rdbuf();
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    sqlite3_exec(db, sql.str().c_str(), nullptr, nullptr, nullptr);
    sqlite3_close(db);
}
