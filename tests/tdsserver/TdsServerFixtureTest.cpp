// The test server fixture as other tests use it: catalogs from JSON, the real ODBC driver,
// a server killed under an open connection and started again on its port.
#include "TdsServer.h"

#include <sql.h>
#include <sqlext.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>

namespace {
const char* kJson = R"json({"catalogs": {"目录 'one'": {"tables": {
    "store": {"columns": [["name", "NVARCHAR(50)"], ["code", "VARCHAR(10)"]],
              "rows": [["总仓", "国标"], ["O'Brien", null]]}}}}})json";

std::u16string utf16(const std::string& s) {
    std::u16string out;
    for (size_t i = 0; i < s.size();) {
        unsigned char c = s[i];
        char32_t cp;
        int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        cp = n == 1 ? c : n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
        for (int k = 1; k < n; ++k)
            cp = (cp << 6) | (s[i + k] & 0x3F);
        i += n;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += char16_t(0xD800 + (cp >> 10));
            out += char16_t(0xDC00 + (cp & 0x3FF));
        } else {
            out += char16_t(cp);
        }
    }
    return out;
}

SQLWCHAR* wide(std::u16string& s) {
    return reinterpret_cast<SQLWCHAR*>(s.data());
}

// One ODBC connection; Query returns the first column of every row as UTF-8, or nullopt
// when the driver reports a failure.
class Connection {
public:
    explicit Connection(const std::string& connectionString) {
        SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_);
        SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_);
        std::u16string text = utf16(connectionString);
        SQLRETURN rc = SQLDriverConnectW(dbc_, nullptr, wide(text), SQL_NTS, nullptr, 0, nullptr,
                                         SQL_DRIVER_NOPROMPT);
        connected_ = SQL_SUCCEEDED(rc);
    }
    ~Connection() {
        if (connected_) SQLDisconnect(dbc_);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
        SQLFreeHandle(SQL_HANDLE_ENV, env_);
    }
    bool Connected() const { return connected_; }

    std::optional<std::vector<std::string>> Query(const std::string& sql) {
        SQLHSTMT st = SQL_NULL_HANDLE;
        if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &st))) return std::nullopt;
        std::u16string text = utf16(sql);
        std::optional<std::vector<std::string>> rows;
        if (SQL_SUCCEEDED(SQLExecDirectW(st, wide(text), SQL_NTS))) {
            rows.emplace();
            SQLRETURN rc;
            while (SQL_SUCCEEDED(rc = SQLFetch(st))) {
                char buf[256];
                SQLLEN len = 0;
                SQLGetData(st, 1, SQL_C_CHAR, buf, sizeof buf, &len);
                rows->push_back(len == SQL_NULL_DATA ? "NULL" : std::string(buf));
            }
            if (rc != SQL_NO_DATA) rows.reset();
        }
        SQLFreeHandle(SQL_HANDLE_STMT, st);
        return rows;
    }

private:
    SQLHENV env_ = SQL_NULL_HANDLE;
    SQLHDBC dbc_ = SQL_NULL_HANDLE;
    bool connected_ = false;
};

const std::string kPassword = "p;w}{='d x";
const std::string kCatalog = "目录 'one'";

std::string commandLineOf(const std::string& needle) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream in(entry.path() / "cmdline", std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (text.find("tds_server.py") != std::string::npos &&
            text.find(needle) != std::string::npos)
            return text;
    }
    return {};
}

TEST(TdsTestServer, ServesJsonCatalogsThroughTheDriver) {
    TdsTestServer server(kJson, "reader", kPassword);
    EXPECT_GT(server.Port(), 0);
    EXPECT_EQ(server.Address(), "127.0.0.1," + std::to_string(server.Port()));
    Connection c(server.OdbcConnectionString(kCatalog));
    ASSERT_TRUE(c.Connected());
    auto names = c.Query("select name from store");
    ASSERT_TRUE(names);
    EXPECT_EQ(*names, (std::vector<std::string>{"总仓", "O'Brien"}));
    auto codes = c.Query("select code from store");
    ASSERT_TRUE(codes);
    EXPECT_EQ(*codes, (std::vector<std::string>{"国标", "NULL"}));
}

TEST(TdsTestServer, PasswordStaysOffTheCommandLine) {
    TdsTestServer server(kJson, "reader", kPassword);
    std::string cmd = commandLineOf(server.DataDir().string());
    ASSERT_FALSE(cmd.empty());
    EXPECT_EQ(cmd.find(kPassword), std::string::npos);
}

TEST(TdsTestServer, KillBreaksConnectionsAndRestartServesTheSamePort) {
    TdsTestServer server(kJson);
    Connection before(server.OdbcConnectionString(kCatalog));
    ASSERT_TRUE(before.Query("select name from store"));
    int port = server.Port();
    server.Kill();
    EXPECT_FALSE(server.Running());
    EXPECT_FALSE(before.Query("select name from store"));
    EXPECT_FALSE(Connection(server.OdbcConnectionString(kCatalog)).Connected());
    server.Restart();
    EXPECT_EQ(server.Port(), port);
    Connection after(server.OdbcConnectionString(kCatalog));
    ASSERT_TRUE(after.Connected());
    EXPECT_TRUE(after.Query("select name from store"));
}

TEST(TdsTestServer, FaultSwitchAndCatalogsAddedWhileRunning) {
    TdsTestServer server;
    server.ApplyCatalogs(kJson);
    server.AddWarehouse("QV11201N_新", "大仓", 30);
    auto count =
        Connection(server.OdbcConnectionString("QV11201N_新")).Query("select count(*) from onhand");
    ASSERT_TRUE(count);
    EXPECT_EQ(*count, std::vector<std::string>{"30"});
    Connection c(server.OdbcConnectionString(kCatalog));
    ASSERT_TRUE(c.Connected());
    server.SetFault(R"({"drop_after_rows": 1, "match": "from store"})");
    EXPECT_FALSE(c.Query("select name from store"));
    server.ClearFault();
    Connection again(server.OdbcConnectionString(kCatalog));
    EXPECT_TRUE(again.Query("select name from store"));
}

TEST(TdsTestServer, BadDescriptionFailsWithTheToolsMessage) {
    const std::string json =
        R"json({"catalogs": {"c": {"tables": {"t": {"columns": [["a", "INT; --"]]}}}}})json";
    try {
        TdsTestServer server(json);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("bad column type"), std::string::npos) << e.what();
    }
}

TEST(TdsTestServer, DestructorStopsTheServer) {
    std::string connectionString;
    std::filesystem::path dir;
    {
        TdsTestServer server(kJson);
        connectionString = server.OdbcConnectionString(kCatalog);
        dir = server.DataDir();
        ASSERT_TRUE(Connection(connectionString).Connected());
    }
    EXPECT_FALSE(Connection(connectionString).Connected());
    EXPECT_FALSE(std::filesystem::exists(dir));
}
} // namespace
