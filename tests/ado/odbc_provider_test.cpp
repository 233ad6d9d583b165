// The SQL Server provider end to end: the real unixODBC driver manager and FreeTDS
// driver against the project's TDS test server.
#include "ConnectionString.h"
#include "Exception.h"
#include "Odbc.h"
#include "Provider.h"
#include "TdsServer.h"

#include "ErrorOf.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>

namespace {
const char* kCatalog = "VU11201R_EZEruviv";

// Warehouse names that would change the statement if they were spliced into it.
const std::vector<std::string> kWarehouses = {
    "O'Brien's; DROP TABLE store--", "100%_off", "under_score", "仓库一号", "plain",
};

// One table: columns as [name, type] pairs and rows of JSON values.
std::string jsonTable(const std::vector<std::pair<std::string, std::string>>& columns,
                      const std::vector<std::string>& rows) {
    std::string out = "{\"columns\": [";
    for (size_t i = 0; i < columns.size(); ++i)
        out += (i ? ", [" : "[") + JsonText(columns[i].first) + ", " + JsonText(columns[i].second) +
               "]";
    out += "], \"rows\": [";
    for (size_t i = 0; i < rows.size(); ++i)
        out += (i ? ", [" : "[") + rows[i] + "]";
    return out + "]}";
}

// The catalog the tests read: 1,000 account sets, the stores, stock by warehouse and a
// table of one row per value kind (and a row of NULLs).
std::string catalogsJson() {
    std::vector<std::string> accset, store, stock;
    for (int i = 1; i <= 1000; ++i)
        accset.push_back(std::to_string(i) + ", " + JsonText("账套" + std::to_string(i)) + ", " +
                         JsonText("DB" + std::to_string(i)));
    for (size_t i = 0; i < kWarehouses.size(); ++i) {
        store.push_back(JsonText(kWarehouses[i]));
        stock.push_back(JsonText(kWarehouses[i]) + ", " + JsonText("P" + std::to_string(i)) + ", " +
                        std::to_string(i + 1));
    }
    // The server's VARCHAR columns hold GBK text (a Chinese collation).
    std::string kinds =
        jsonTable({{"N", "NVARCHAR(20)"},
                   {"G", "VARCHAR(20)"},
                   {"D", "DECIMAL(18,4)"},
                   {"M", "MONEY"},
                   {"F", "FLOAT"},
                   {"I", "INT"},
                   {"B", "BIGINT"}},
                  {"\"中文名称\", \"国标仓库\", \"1.1000\", \"1.1000\", 0.5, 7, 1099511627776",
                   "null, null, null, null, null, null, null"});
    return "{\"catalogs\": {" + JsonText(kCatalog) + ": {\"tables\": {" + "\"ACCSET\": " +
           jsonTable({{"ACC_ID", "INT"}, {"ACC_NAME", "NVARCHAR(50)"}, {"DB_NAME", "NVARCHAR(30)"}},
                     accset) +
           ", \"store\": " + jsonTable({{"WAREHOUSE", "NVARCHAR(60)"}}, store) + ", \"stock\": " +
           jsonTable({{"WAREHOUSE", "NVARCHAR(60)"}, {"PRODUCT", "NVARCHAR(20)"}, {"QTY", "INT"}},
                     stock) +
           ", \"kinds\": " + kinds + "}}}}";
}

std::string connectionString(const std::string& address, const std::string& user,
                             const std::string& password, const std::string& catalog) {
    return "Provider=SQLOLEDB.1;Persist Security Info=False;Data Source=" + address +
           ";User ID=" + QuoteConnectionValue(user) +
           ";Password=" + QuoteConnectionValue(password) +
           ";Initial Catalog=" + QuoteConnectionValue(catalog);
}

class OdbcProviderTest : public testing::Test {
protected:
    static void SetUpTestSuite() { server_ = std::make_unique<TdsTestServer>(catalogsJson()); }
    static void TearDownTestSuite() { server_.reset(); }
    void TearDown() override { server_->SetFault("{}"); }

    static std::unique_ptr<TProvider> open(const std::string& password,
                                           const std::string& catalog = kCatalog) {
        return OpenProvider(TConnectionString::Parse(
            connectionString(server_->Address(), server_->User(), password, catalog)));
    }
    static std::unique_ptr<TProvider> open() { return open(server_->Password()); }

    static std::unique_ptr<TdsTestServer> server_;
};
std::unique_ptr<TdsTestServer> OdbcProviderTest::server_;

TEST_F(OdbcProviderTest, ListsTheAccountSetsWithTheirColumns) {
    auto p = open();
    TProviderResult r = p->Query("select * from ACCSET", {});
    ASSERT_EQ(r.Columns.size(), 3u);
    EXPECT_EQ(r.Columns[0].Name, "ACC_ID");
    EXPECT_EQ(r.Columns[0].DataType, TFieldType::ftInteger);
    EXPECT_EQ(r.Columns[1].DataType, TFieldType::ftWideString);
    EXPECT_EQ(r.Columns[1].Size, 50);
    ASSERT_EQ(r.Rows.size(), 1000u);
    EXPECT_EQ(r.Rows[999][0].AsInteger(), 1000);
    EXPECT_EQ(r.Rows[999][1].AsString(), "账套1000");
    // The session stays usable for the next statement.
    EXPECT_EQ(p->Query("select * from store", {}).Rows.size(), kWarehouses.size());
}

TEST_F(OdbcProviderTest, EveryKindArrivesExactly) {
    auto p = open();
    TProviderResult r = p->Query("select * from kinds", {});
    ASSERT_EQ(r.Rows.size(), 2u);
    std::vector<TFieldType> types;
    for (const auto& c : r.Columns)
        types.push_back(c.DataType);
    EXPECT_EQ(types,
              (std::vector<TFieldType>{TFieldType::ftWideString, TFieldType::ftWideString,
                                       TFieldType::ftBCD, TFieldType::ftBCD, TFieldType::ftFloat,
                                       TFieldType::ftInteger, TFieldType::ftLargeint}));
    const auto& v = r.Rows[0];
    EXPECT_EQ(v[0].AsString(), "中文名称"); // NVARCHAR
    EXPECT_EQ(v[1].AsString(), "国标仓库"); // VARCHAR in a GBK collation
    // Three times 1.1 is 3.3 exactly in the four-decimal kind, where a double would miss.
    for (int c : {2, 3}) {
        EXPECT_EQ(v[c].Type(), TVarType::Currency);
        EXPECT_EQ((v[c] * Variant(3)).AsCurrencyScaled(), 33000);
    }
    EXPECT_EQ(v[4].Type(), TVarType::Float);
    EXPECT_DOUBLE_EQ(v[4].AsFloat(), 0.5);
    EXPECT_EQ(v[5].AsInteger(), 7);
    EXPECT_EQ(v[6].AsInteger(), 1099511627776LL);
    for (const Variant& n : r.Rows[1])
        EXPECT_TRUE(n.IsNull());
}

TEST_F(OdbcProviderTest, HostileWarehouseParameterFindsExactlyThatWarehouse) {
    auto p = open();
    for (size_t i = 0; i < kWarehouses.size(); ++i) {
        TProviderResult r =
            p->Query("select * from stock where WAREHOUSE = ?", {Variant(kWarehouses[i])});
        ASSERT_EQ(r.Rows.size(), 1u) << kWarehouses[i];
        EXPECT_EQ(r.Rows[0][0].AsString(), kWarehouses[i]);
        EXPECT_EQ(r.Rows[0][2].AsInteger(), static_cast<int64_t>(i + 1));
    }
    // Wildcards and quotes are data: near misses find nothing.
    for (const std::string w : {"100%", "under%", "O'Brien's", "%"})
        EXPECT_TRUE(p->Query("select * from stock where WAREHOUSE = ?", {Variant(w)}).Rows.empty())
            << w;
}

TEST_F(OdbcProviderTest, WrongPasswordIsLoginFailedWithoutThePassword) {
    const std::string wrong = "Not-The-Password-9";
    std::string m = ErrorOf([&] { open(wrong); });
    EXPECT_NE(m.find("18456"), std::string::npos) << m;
    EXPECT_NE(m.find("Login failed"), std::string::npos) << m;
    EXPECT_EQ(m.find(wrong), std::string::npos) << m;
    EXPECT_EQ(m.find(server_->Password()), std::string::npos) << m;
}

TEST_F(OdbcProviderTest, UnknownCatalogNamesTheCatalog) {
    std::string m = ErrorOf([&] { open(server_->Password(), "NoSuchCatalog"); });
    EXPECT_NE(m.find("4060"), std::string::npos) << m;
    EXPECT_NE(m.find("NoSuchCatalog"), std::string::npos) << m;
}

TEST_F(OdbcProviderTest, MissingTableIsTheServersMessage) {
    auto p = open();
    std::string m = ErrorOf([&] { p->Query("select * from NO_SUCH_TABLE", {}); });
    EXPECT_NE(m.find("208"), std::string::npos) << m;
    EXPECT_NE(m.find("NO_SUCH_TABLE"), std::string::npos) << m;
    EXPECT_EQ(p->Query("select * from store", {}).Rows.size(), kWarehouses.size());
}

TEST_F(OdbcProviderTest, DroppedConnectionMidResultFailsAndStaysFailed) {
    auto p = open();
    server_->SetFault(R"({"drop_after_rows": 10})");
    std::string m = ErrorOf([&] { p->Query("select * from ACCSET", {}); });
    EXPECT_FALSE(m.empty());
    server_->SetFault("{}");
    std::string again = ErrorOf([&] { p->Query("select * from ACCSET", {}); });
    EXPECT_NE(again.find("connection"), std::string::npos) << again;
}

TEST_F(OdbcProviderTest, StalledStatementEndsAtTheQueryTimeout) {
    auto p = open();
    server_->SetFault(R"({"stall": true})");
    int saved = OdbcQueryTimeout();
    SetOdbcQueryTimeout(1);
    auto start = std::chrono::steady_clock::now();
    std::string m = ErrorOf([&] { p->Query("select * from ACCSET", {}); });
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    SetOdbcQueryTimeout(saved);
    EXPECT_NE(m.find("HYT00"), std::string::npos) << m;
    EXPECT_LT(seconds, 10.0);
}

// Each password logs in with exactly itself and fails with itself changed by one letter.
class OdbcPasswordTest : public testing::TestWithParam<std::string> {};

TEST_P(OdbcPasswordTest, LogsInWithExactlyThatPassword) {
    const std::string& password = GetParam();
    TdsTestServer server(catalogsJson(), "stock", password);
    auto cs = [&](const std::string& pw) {
        return TConnectionString::Parse(connectionString(server.Address(), "stock", pw, kCatalog));
    };
    auto p = OpenProvider(cs(password));
    EXPECT_EQ(p->Query("select * from store", {}).Rows.size(), kWarehouses.size());
    std::string changed = password + "x";
    std::string m = ErrorOf([&] { OpenProvider(cs(changed)); });
    EXPECT_NE(m.find("18456"), std::string::npos) << m;
    EXPECT_EQ(m.find(changed), std::string::npos) << m;
}

INSTANTIATE_TEST_SUITE_P(Characters, OdbcPasswordTest,
                         testing::Values("a}b;c", "a}b", "{open", "semi;colon", "key=value",
                                         "it's \"quoted\"", " edges ", "密码}{;="));
} // namespace
