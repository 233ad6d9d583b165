#include "ADOQuery.h"
#include "Exception.h"
#include "TempFolder.h"

#include "ErrorOf.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <unistd.h>

namespace {
const char* kLocal =
    "Provider=Microsoft.Jet.OLEDB.4.0;Password=\"\";User ID=Admin;Data Source=pdtable;"
    "Mode=Share Deny None;Jet OLEDB:Engine Type=5";

// Runs in a temporary current directory, as the tool resolves "pdtable" against it.
struct Store : ::testing::Test {
    TempFolder dir;
    std::string cwd;
    TComponent owner{nullptr};
    TADOConnection* conn = new TADOConnection(&owner);
    void SetUp() override {
        char buf[4096];
        cwd = getcwd(buf, sizeof buf);
        ASSERT_EQ(chdir(dir.path.c_str()), 0);
        conn->ConnectionString = kLocal;
    }
    void TearDown() override { (void)chdir(cwd.c_str()); }
    TADOQuery* Query(const std::string& sql) {
        auto* q = new TADOQuery(&owner);
        q->Connection = conn;
        q->SQL()->Add(sql);
        return q;
    }
};
} // namespace

TEST_F(Store, MissingOrForeignFileFailsWithAClearMessage) {
    EXPECT_EQ(ErrorOf([&] { conn->Connected = true; }),
              "Could not find file '" + dir / "pdtable" + "'.");
    EXPECT_FALSE(std::filesystem::exists(dir / "pdtable")); // never created
    std::ofstream(dir / "pdtable")
        << "this is not a database, just text that is long enough to fill a page";
    EXPECT_EQ(ErrorOf([&] { conn->Connected = true; }),
              "Unrecognized database format '" + dir / "pdtable" + "'.");
    EXPECT_FALSE(conn->Connected);
}

TEST_F(Store, RowsRoundTripByRowIdentity) {
    MakePdtable(dir / "pdtable");
    conn->Connected = true;
    TADOQuery* q = Query("select * from 服务器");
    q->Open();
    EXPECT_TRUE(q->Eof());
    // Two equal rows: posting one must change that one only.
    for (int i = 0; i < 2; ++i) {
        q->Append();
        q->FieldValues["ServerAddr"] = Variant("same");
        q->Post();
    }
    q->First();
    q->Next();
    q->Edit();
    q->FieldValues["ServerUser"] = Variant("second");
    q->Post();
    q->Close();
    q->Open();
    ASSERT_EQ(q->RecordCount(), 2);
    EXPECT_TRUE(q->FieldByName("ServerUser")->IsNull());
    q->Next();
    EXPECT_EQ(q->FieldByName("ServerUser")->AsString(), "second");
    // Long text for the protected password.
    q->Edit();
    q->FieldValues["ServerPassword"] = Variant(std::string(600, 'x'));
    q->Post();
    q->Delete();
    EXPECT_EQ(q->RecordCount(), 1);
}

// Rows stored one after another through one prepared statement: a value after a null, a
// null after a value and nulls in a row each arrive as given.
TEST_F(Store, NullsAndValuesAlternateFromRowToRow) {
    MakePdtable(dir / "pdtable");
    const std::vector<std::optional<std::string>> users = {
        "a", std::nullopt, std::nullopt, "b", std::nullopt, "c", "d"};
    TADOQuery* q = Query("select * from 服务器");
    q->Open();
    for (const auto& u : users) {
        q->Append();
        q->FieldValues["ServerAddr"] = Variant("host");
        if (u) q->FieldValues["ServerUser"] = Variant(*u);
        q->Post();
    }
    q->Close();
    q->Open();
    ASSERT_EQ(q->RecordCount(), static_cast<int>(users.size()));
    for (size_t i = 0; i < users.size(); ++i, q->Next()) {
        SCOPED_TRACE("row " + std::to_string(i));
        if (users[i])
            EXPECT_EQ(q->FieldByName("ServerUser")->AsString(), *users[i]);
        else
            EXPECT_TRUE(q->FieldByName("ServerUser")->IsNull());
        EXPECT_EQ(q->FieldByName("ServerAddr")->AsString(), "host");
    }
}

TEST_F(Store, StockTakeTableAndStatements) {
    MakePdtable(dir / "pdtable");
    TADOQuery* q = Query("delete from 分仓库存表");
    q->ExecSQL(); // opens the connection as it goes
    EXPECT_TRUE(conn->Connected);
    q->SQL()->Clear();
    q->SQL()->Add("select * from 分仓库存表");
    q->Open();
    EXPECT_EQ(q->FieldCount(), 14);
    EXPECT_EQ(q->FieldByName("序号")->DataType(), TFieldType::ftSmallint);
    EXPECT_EQ(q->FieldByName("时间")->DataType(), TFieldType::ftDateTime);
    conn->BeginTrans();
    q->Append();
    q->FieldValues["序号"] = Variant(1);
    q->FieldValues["时间"] = Variant::FromDateTime(46027.5);
    q->Post();
    conn->CommitTrans();
    q->Close();
    q->Open();
    EXPECT_EQ(q->FieldByName("时间")->GetText(), "2026-01-05 12:00:00");
    // Closing the connection closes its data sets.
    conn->Connected = false;
    EXPECT_FALSE(q->Active());
    TADOQuery* missing = Query("select * from nosuch");
    EXPECT_EQ(ErrorOf([&] { missing->Open(); }), "no such table: nosuch");
}

TEST_F(Store, ParametersTravelOutsideTheStatement) {
    MakePdtable(dir / "pdtable");
    TADOQuery* q = Query("select * from 服务器");
    q->Open();
    q->Append();
    q->FieldValues["ServerAddr"] = Variant("a'b;--%_");
    q->Post();
    q->Close();
    TADOQuery* p = Query("select * from 服务器 where ServerAddr=:addr and ':no'=':no'");
    ASSERT_EQ(p->Parameters()->Count(), 1);
    p->Parameters()->ParamByName("addr")->Value = Variant("a'b;--%_");
    p->Open();
    EXPECT_EQ(p->RecordCount(), 1);
}
