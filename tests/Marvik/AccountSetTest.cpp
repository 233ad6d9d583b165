// Choosing the account set: reconnecting to its catalog and listing its warehouses.
#include "StockFixture.h"

#include <QTest>

namespace {
class AccountSet : public StockFixture {
protected:
    std::vector<std::string> Warehouses() {
        std::vector<std::string> out;
        for (int i = 0; i < Form1->ComboBox2->Items->Count(); ++i)
            out.push_back(Form1->ComboBox2->Items->Strings(i));
        return out;
    }
    // ACCSET lists the names in this order; each named set but "缺失" has a catalog.
    std::string Sets() {
        std::string json =
            Catalogs("华东公司", {{1, "一号库", {}}, {2, "二号库", {}}, {3, "一号库", {}}},
                     {"华南公司", "华北;'公司 ", "缺失", "空账套"});
        // Merge further catalogs into the description.
        auto extra = [](const std::string& name, const std::string& stores) {
            return ",\"QV11201N_" + name +
                   "\": {\"tables\": {\"store\": {\"columns\": [[\"storeid\", \"INT\"], "
                   "[\"name\", \"NVARCHAR(50)\"]], \"rows\": [" +
                   stores + "]}}}";
        };
        std::string more = extra("华南公司", "[1, \"南库\"]") +
                           extra("华北;'公司 ", "[1, \"北库\"]") + extra("空账套", "");
        json.insert(json.rfind("}}"), more);
        return json;
    }
};
} // namespace

TEST_F(AccountSet, PickingAnEntryListsItsWarehousesAndFixesTheChoice) {
    StartConnected(Sets());
    // ACCSET: 华东公司, 华南公司, 华北;'公司 , 缺失, 空账套
    ChooseAccountSet(2);
    EXPECT_TRUE(dialogs.empty()) << LastDialog();
    EXPECT_EQ(Form1->ComboBox1->Text(), "华北;'公司 ");
    EXPECT_EQ(AccountCatalogText, ";Initial Catalog=\"QV11201N_华北;'公司 \"");
    EXPECT_EQ(Warehouses(), (std::vector<std::string>{"北库"}));
    EXPECT_FALSE(Form1->ComboBox1->Enabled());
    EXPECT_FALSE(Form1->Label7->Enabled());
    EXPECT_TRUE(Form1->ComboBox2->Enabled());
    EXPECT_TRUE(Form1->Label9->Enabled());
    EXPECT_EQ(Form1->ComboBox2->Text(), "");
    EXPECT_TRUE(Form1->ADOConnection2->Connected());
}

TEST_F(AccountSet, TypingCompletesToTheFirstNameInListOrder) {
    StartConnected(Sets());
    Form1->ComboBox1->SetFocus();
    Type(Form1->ComboBox1, "华");
    EXPECT_TRUE(dialogs.empty()) << LastDialog();
    EXPECT_EQ(Form1->ComboBox1->Text(), "华东公司");
    EXPECT_EQ(Warehouses(), (std::vector<std::string>{"一号库", "二号库", "一号库"}));
    EXPECT_FALSE(Form1->ComboBox1->Enabled());
}

TEST_F(AccountSet, FailedChoicesLeaveTheBoxOpenForAnotherTry) {
    StartConnected(Sets());
    Form1->ComboBox1->SetFocus();
    // No name begins with "x": the partial text names no catalog.
    Type(Form1->ComboBox1, "x");
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].kind, TDialogKind::Exception);
    EXPECT_NE(dialogs[0].text.find("QV11201N_x"), std::string::npos) << dialogs[0].text;
    EXPECT_TRUE(Form1->ComboBox1->Enabled());
    EXPECT_FALSE(Form1->ComboBox2->Enabled());
    EXPECT_FALSE(Form1->ADOConnection2->Connected());
    // Backspace fires in the box, the catalog is the bare prefix, and fails too.
    Key(Form1->ComboBox1, Qt::Key_Backspace);
    Key(Form1->ComboBox1, Qt::Key_Backspace);
    EXPECT_EQ(dialogs.size(), 3u);
    // A listed name without a catalog, then an empty store table: that one succeeds.
    dialogs.clear();
    ChooseAccountSet(3);
    EXPECT_EQ(dialogs.size(), 1u);
    EXPECT_TRUE(Form1->ComboBox1->Enabled());
    dialogs.clear();
    ChooseAccountSet(4);
    EXPECT_TRUE(dialogs.empty()) << LastDialog();
    EXPECT_TRUE(Form1->ComboBox2->Enabled());
    EXPECT_TRUE(Warehouses().empty());
    EXPECT_FALSE(Form1->ComboBox1->Enabled());
}

// The list query's cursor is held on the client: a connection lost mid-result fails the
// opening itself, before any name is appended.
TEST_F(AccountSet, ARunFailingWhileReadingRowsIsFollowedByASuccessfulOne) {
    std::string json =
        Catalogs("华东公司", {{1, "一号库", {}}, {2, "二号库", {}}, {3, "三号库", {}}});
    StartConnected(json);
    server->SetFault(R"({"drop_after_rows": 1, "match": "from store"})");
    ChooseAccountSet(0);
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_TRUE(Form1->ComboBox1->Enabled());
    EXPECT_TRUE(Warehouses().empty());
    server->ClearFault();
    dialogs.clear();
    // Choosing again needs another change of the box's selection: the same entry is the selected
    // one.
    Form1->ComboBox1->SetFocus();
    Key(Form1->ComboBox1, Qt::Key_Backspace);
    dialogs.clear();
    ChooseAccountSet(0);
    EXPECT_TRUE(dialogs.empty()) << LastDialog();
    EXPECT_EQ(Warehouses(), (std::vector<std::string>{"一号库", "二号库", "三号库"}));
}

TEST_F(AccountSet, ChangedParametersReachTheNextChoice) {
    StartConnected(Sets());
    Form1->Edit3->Text = "nobody";
    Click(Form1->SpeedButton1); // connected: only the texts are set again
    EXPECT_TRUE(dialogs.empty());
    ChooseAccountSet(0);
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_NE(dialogs[0].text.find("18456"), std::string::npos) << dialogs[0].text;
    EXPECT_EQ(dialogs[0].text.find(server->Password()), std::string::npos);
    // The connection is closed now, so the connect command runs in full again.
    dialogs.clear();
    Form1->Edit3->Text = server->User();
    Click(Form1->SpeedButton1);
    EXPECT_TRUE(dialogs.empty()) << LastDialog();
    EXPECT_EQ(Form1->ComboBox1->Items->Count(), 10); // the names a second time
}
