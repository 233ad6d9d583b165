// The connect command against the project's TDS test server through the real driver.
#include "DataProtection.h"
#include "FormFixture.h"
#include "TdsServer.h"

#include <QTest>

namespace {
const char* kAccsets = R"J({"catalogs": {"VU11201R_EZEruviv": {"tables": {"ACCSET": {
    "columns": [["ACCSETName", "NVARCHAR(50)"]],
    "rows": [["华东公司"], [null], ["华东公司"], ["b;c"]]}}}}})J";

class Connect : public FormFixture {
protected:
    void Fill(const std::string& addr, const std::string& user, const std::string& password) {
        Form1->Edit2->Text = addr;
        Form1->Edit3->Text = user;
        Form1->MaskEdit1->Text = password;
    }
    std::vector<std::string> Accsets() {
        std::vector<std::string> out;
        for (int i = 0; i < Form1->ComboBox1->Items->Count(); ++i)
            out.push_back(Form1->ComboBox1->Items->Strings(i));
        return out;
    }
    std::string ConnectFailed() { return "连接失败，请重试"; }
};
} // namespace

TEST_F(Connect, EmptyAddressOrUserIsRefusedFirst) {
    MakePdtable();
    StartForm();
    struct Case {
        const char* addr;
        const char* user;
        const char* message;
        TControl* focus;
    } cases[] = {{"", "", "服务器地址不能为空！", Form1->Edit2},
                 {"", "sa", "服务器地址不能为空！", Form1->Edit2},
                 {"127.0.0.1", "", "服务器用户不能为空！", Form1->Edit3}};
    for (auto& c : cases) {
        dialogs.clear();
        Fill(c.addr, c.user, "x");
        Form1->MaskEdit1->SetFocus();
        Click(Form1->SpeedButton1);
        ASSERT_EQ(dialogs.size(), 1u);
        EXPECT_EQ(dialogs[0].kind, TDialogKind::MessageBox);
        EXPECT_EQ(dialogs[0].text, c.message);
        EXPECT_EQ(dialogs[0].caption, "信息提示");
        EXPECT_EQ(dialogs[0].icon, TDialogIcon::None);
        EXPECT_EQ(dialogs[0].owner, Form1->Handle());
        EXPECT_TRUE(static_cast<TWinControl*>(c.focus)->Focused());
        EXPECT_EQ(ConnectionText, "");
        EXPECT_FALSE(Form1->ComboBox1->Enabled());
    }
}

TEST_F(Connect, ListsTheAccountSetsAndSavesTheSettings) {
    TdsTestServer server(kAccsets, "sa", "p;w\"d");
    MakePdtable();
    StartForm();
    Fill(server.Address(), "sa", "p;w\"d");
    Click(Form1->SpeedButton1);
    EXPECT_TRUE(dialogs.empty()) << (dialogs.empty() ? "" : dialogs[0].text);
    EXPECT_EQ(ConnectionText,
              "Provider=SQLOLEDB.1;Persist Security Info=False;Data Source=" + server.Address() +
                  ";User ID=sa;Password=\"p;w\"\"d\";Initial Catalog=VU11201R_EZEruviv");
    EXPECT_EQ(Accsets(), (std::vector<std::string>{"华东公司", "", "华东公司", "b;c"}));
    EXPECT_TRUE(Form1->Label7->Enabled());
    EXPECT_TRUE(Form1->ComboBox1->Enabled());
    EXPECT_EQ(Form1->ComboBox1->Text(), "");
    EXPECT_EQ(SqlValue("select count(*) from 服务器"), "1");
    EXPECT_EQ(SqlValue("select ServerAddr from 服务器"), server.Address());
    EXPECT_EQ(SqlValue("select ServerUser from 服务器"), "sa");
    std::string stored = SqlValue("select ServerPassword from 服务器");
    EXPECT_EQ(stored.find("p;w"), std::string::npos); // never in clear
    EXPECT_EQ(UnprotectText(stored), std::optional<std::string>("p;w\"d"));

    // A second command while connected only sets the texts again.
    dialogs.clear();
    Fill(server.Address(), "other", "x");
    Click(Form1->SpeedButton1);
    EXPECT_TRUE(dialogs.empty());
    EXPECT_EQ(Accsets().size(), 4u);
    EXPECT_EQ(SqlValue("select ServerUser from 服务器"), "sa");
    EXPECT_NE(ServerConnectionText.find("User ID=other;"), std::string::npos);
    // With the connection open, an emptied address still brings its message.
    Fill("", "sa", "");
    Click(Form1->SpeedButton1);
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].text, "服务器地址不能为空！");
}

TEST_F(Connect, PasswordsTravelExactlyAsTyped) {
    for (std::string password : {"", "a}b;c", "{x}", "k=v", "it's", " lead", "密码}{;="}) {
        TdsTestServer server(kAccsets, "sa", password);
        std::filesystem::remove(dir / "pdtable");
        MakePdtable();
        StartForm();
        Fill(server.Address(), "sa", password);
        Click(Form1->SpeedButton1);
        EXPECT_TRUE(dialogs.empty())
            << password << ": " << (dialogs.empty() ? "" : dialogs[0].text);
        EXPECT_EQ(Accsets().size(), 4u) << password;
        if (password.empty()) {
            EXPECT_NE(ConnectionText.find(";Password=;Initial Catalog="), std::string::npos);
            EXPECT_EQ(SqlValue("select ServerPassword from 服务器"), "");
        }
        delete Form1;
        Form1 = nullptr;
        dialogs.clear();
    }
}

TEST_F(Connect, FailuresEndInTheRetryMessage) {
    TdsTestServer server(kAccsets);
    MakePdtable("insert into 服务器 values ('old','old','old'),('second','x','y');");
    StartForm();
    // A refused login, then no server listening: nothing changes.
    for (std::string addr :
         {server.Address(), std::string("127.0.0.1,1"), std::string(" 127.0.0.1")}) {
        dialogs.clear();
        Fill(addr, "sa", "wrong");
        Click(Form1->SpeedButton1);
        ASSERT_EQ(dialogs.size(), 1u) << addr;
        EXPECT_EQ(dialogs[0].kind, TDialogKind::ShowMessage);
        EXPECT_EQ(dialogs[0].text, ConnectFailed());
        EXPECT_EQ(dialogs[0].caption, Application->Title);
        EXPECT_FALSE(Form1->ComboBox1->Enabled());
        EXPECT_FALSE(Form1->ADOConnection2->Connected());
        EXPECT_EQ(SqlValue("select ServerAddr from 服务器"), "old");
    }
    // Corrected, the command runs every step; only the first settings row changes.
    dialogs.clear();
    Fill(server.Address(), "sa", server.Password());
    Click(Form1->SpeedButton1);
    EXPECT_TRUE(dialogs.empty());
    EXPECT_EQ(Accsets().size(), 4u);
    EXPECT_EQ(SqlValue("select ServerAddr from 服务器 where rowid=1"), server.Address());
    EXPECT_EQ(SqlValue("select ServerAddr from 服务器 where rowid=2"), "second");
}

TEST_F(Connect, ServerDroppingMidListKeepsTheNamesBefore) {
    TdsTestServer server(R"({"accsets": ["a1", "a2", "a3", "a4", "a5"]})");
    server.SetFault(R"({"drop_after_rows": 2, "match": "ACCSET"})");
    MakePdtable();
    StartForm();
    Fill(server.Address(), "sa", server.Password());
    Click(Form1->SpeedButton1);
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].text, ConnectFailed());
    EXPECT_FALSE(Form1->ComboBox1->Enabled());
    EXPECT_EQ(SqlValue("select count(*) from 服务器"), "0");
    // The connection stays open: every later command ends before connecting.
    dialogs.clear();
    Click(Form1->SpeedButton1);
    EXPECT_TRUE(dialogs.empty());
}

TEST_F(Connect, EmptyAccountSetListStillSucceeds) {
    TdsTestServer server(R"J({"catalogs": {"VU11201R_EZEruviv": {"tables": {"ACCSET": {
        "columns": [["ACCSETName", "NVARCHAR(50)"]], "rows": []}}}}})J");
    MakePdtable();
    StartForm();
    Fill(server.Address(), "sa", server.Password());
    Click(Form1->SpeedButton1);
    EXPECT_TRUE(dialogs.empty());
    EXPECT_TRUE(Form1->ComboBox1->Enabled());
    EXPECT_EQ(Form1->ComboBox1->Items->Count(), 0);
    EXPECT_EQ(SqlValue("select count(*) from 服务器"), "1");
}

TEST_F(Connect, WithoutTheLocalDatabaseTheListFillsButTheSaveFails) {
    TdsTestServer server(kAccsets);
    StartForm();
    dialogs.clear();
    Fill(server.Address(), "sa", server.Password());
    Click(Form1->SpeedButton1);
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].text, ConnectFailed());
    EXPECT_EQ(Accsets().size(), 4u);
    EXPECT_FALSE(Form1->ComboBox1->Enabled());
}
