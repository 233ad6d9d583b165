// Start-up: the layout's state, the bars' centring and minimum heights, the saved
// server settings, and the close command.
#include "DataProtection.h"
#include "FormFixture.h"

#include <QTest>
#include <QWidget>
#include <fstream>

namespace {
class Startup : public FormFixture {};
} // namespace

TEST_F(Startup, WindowOpensWithEveryControlInItsStartState) {
    MakePdtable();
    StartForm();
    EXPECT_TRUE(dialogs.empty());
    EXPECT_EQ(Form1->Caption(), "Quorvel");
    EXPECT_EQ(Form1->WindowState(), wsMaximized);
    struct Case {
        TControl* control;
        bool enabled;
    } cases[] = {
        {Form1->Edit2, true},        {Form1->Edit3, true},        {Form1->MaskEdit1, true},
        {Form1->SpeedButton1, true}, {Form1->SpeedButton2, true}, {Form1->SpeedButton3, true},
        {Form1->Label7, false},      {Form1->ComboBox1, false},   {Form1->Label9, false},
        {Form1->ComboBox2, false},   {Form1->Edit1, false},       {Form1->DBEdit1, false},
        {Form1->Label1, true},       {Form1->Label2, true},       {Form1->DBGrid1, true}};
    for (auto& c : cases)
        EXPECT_EQ(c.control->Enabled(), c.enabled) << c.control->Name;
    EXPECT_EQ(Form1->Edit2->Text(), "");
    EXPECT_EQ(Form1->ComboBox1->Items->Count(), 0);
    EXPECT_TRUE(Form1->ADOConnection1->Connected());
    EXPECT_FALSE(Form1->ADOConnection2->Connected());
    EXPECT_FALSE(Form1->ADOQuery1->Active());
    EXPECT_EQ(Form1->DBGrid1->Columns->Count(), 1); // one blank column while closed
    EXPECT_EQ(Form1->DBGrid1->Columns->Items[0]->Title->Caption(), "");
    for (TNavigateBtn b : {nbFirst, nbPrior, nbNext, nbLast})
        EXPECT_FALSE(Form1->DBNavigator1->ButtonEnabled(b));
    // Typing into a disabled edit does nothing.
    Type(Form1->Edit1, "123");
    EXPECT_EQ(Form1->Edit1->Text(), "");
}

TEST_F(Startup, BarsAreCentredAndHeldAtTheirMinimumHeights) {
    MakePdtable();
    StartForm();
    auto tops = [] {
        return std::vector<int>{
            Form1->SpeedButton1->Top, Form1->SpeedButton3->Top, Form1->GroupBox1->Top,
            Form1->GroupBox2->Top,    Form1->Label1->Top,       Form1->Edit1->Top,
            Form1->Label2->Top,       Form1->DBEdit1->Top,      Form1->DBNavigator1->Top};
    };
    EXPECT_EQ(Form1->Panel2->Height(), 80);
    EXPECT_EQ(Form1->Panel3->Height(), 85);
    EXPECT_EQ(tops(), (std::vector<int>{6, 6, 8, 8, 29, 25, 29, 25, 22}));

    struct Case {
        TPanel* bar;
        int dragTo, height;
        std::vector<int> tops;
    } cases[] = {
        {Form1->Panel2, 50, 76, {4, 4, 6, 6, 29, 25, 29, 25, 22}},
        {Form1->Panel2, 120, 120, {26, 26, 28, 28, 29, 25, 29, 25, 22}},
        {Form1->Panel3, 71, 72, {26, 26, 28, 28, 23, 19, 23, 19, 16}},
        {Form1->Panel3, 72, 72, {26, 26, 28, 28, 23, 19, 23, 19, 16}},
    };
    for (auto& c : cases) {
        c.bar->Height = c.dragTo;
        Settle();
        EXPECT_EQ(c.bar->Height(), c.height) << c.bar->Name << " " << c.dragTo;
        EXPECT_EQ(tops(), c.tops) << c.bar->Name << " " << c.dragTo;
    }
    // Resizing the window re-centres without changing the bars' heights.
    Form1->WindowState = wsNormal;
    Settle(50);
    EXPECT_EQ(Form1->Panel2->Height(), 120);
    EXPECT_EQ(Form1->Panel3->Height(), 72);
}

TEST_F(Startup, DraggingTheSplitterBelowTheMinimumBringsTheBarBack) {
    MakePdtable();
    StartForm();
    QWidget* splitter = Form1->Splitter1->Widget();
    QPoint grip = splitter->rect().center();
    QTest::mousePress(splitter, Qt::LeftButton, Qt::NoModifier, grip);
    QTest::mouseMove(splitter, grip - QPoint(0, 40));
    QTest::mouseRelease(splitter, Qt::LeftButton, Qt::NoModifier, grip - QPoint(0, 40));
    Settle();
    EXPECT_EQ(Form1->Panel2->Height(), 76);
    EXPECT_EQ(Form1->SpeedButton1->Top(), 4);
}

TEST_F(Startup, SavedSettingsFillTheParameterEdits) {
    std::string sealed = ProtectText("pa;ss\"word");
    // Sealed under another user's key: not this user's protected form.
    std::string previousHome = getenv("XDG_CONFIG_HOME");
    setenv("XDG_CONFIG_HOME", (dir / "other").c_str(), 1);
    std::string foreign = ProtectText("secret");
    setenv("XDG_CONFIG_HOME", previousHome.c_str(), 1);
    struct Case {
        std::string rows;
        std::string addr, user, password;
    } cases[] = {
        {"", "", "", ""},
        {"('10.0.0.5,1433','sa','" + sealed + "'),('second','x','y')", "10.0.0.5,1433", "sa",
         "pa;ss\"word"},
        {"('srv',NULL,'clear text')", "srv", "", "clear text"},
        {"('srv','u','" + foreign + "')", "srv", "u", foreign},
        {"(NULL,NULL,NULL)", "", "", ""},
    };
    for (auto& c : cases) {
        std::filesystem::remove(dir / "pdtable");
        MakePdtable(c.rows.empty() ? "" : "insert into 服务器 values " + c.rows + ";");
        StartForm();
        EXPECT_TRUE(dialogs.empty());
        EXPECT_EQ(Form1->Edit2->Text(), c.addr) << c.rows;
        EXPECT_EQ(Form1->Edit3->Text(), c.user) << c.rows;
        EXPECT_EQ(Form1->MaskEdit1->Text(), c.password) << c.rows;
        delete Form1;
        Form1 = nullptr;
    }
}

TEST_F(Startup, WithoutTheLocalDatabaseTheWindowStillOpens) {
    for (const char* content :
         {"", "not a database at all, only text that fills more than a header"}) {
        if (*content) std::ofstream(dir / "pdtable") << content;
        dialogs.clear();
        StartForm();
        ASSERT_EQ(dialogs.size(), 1u) << content;
        EXPECT_EQ(dialogs[0].kind, TDialogKind::Exception);
        EXPECT_EQ(dialogs[0].caption, Application->Title);
        EXPECT_NE(dialogs[0].text.find((dir / "pdtable").string()), std::string::npos)
            << dialogs[0].text;
        EXPECT_FALSE(Form1->ADOConnection1->Connected());
        EXPECT_TRUE(Form1->Widget()->window()->isVisible());
        EXPECT_FALSE(Form1->Edit1->Enabled()); // the layout steps before the failure stand
        EXPECT_EQ(Form1->Edit2->Text(), "");
        delete Form1;
        Form1 = nullptr;
    }
}

TEST_F(Startup, WithoutTheSettingsTableTheParameterEditsStayEmpty) {
    MakePdtable("drop table 服务器;");
    StartForm();
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_NE(dialogs[0].text.find("服务器"), std::string::npos);
    EXPECT_TRUE(Form1->ADOConnection1->Connected());
}

TEST_F(Startup, CloseCommandKeepsWhatWasPostedAndDropsAPendingCount) {
    MakePdtable(
        "insert into 分仓库存表(序号,条形码,库存数量,差额) values (1,'690',10,10),(2,'691',5,5);");
    StartForm();
    // A stock-take in progress: the data set open, the second row counted, the first pending.
    Form1->ADOQuery1->Open();
    Form1->ADOQuery1->Next();
    Form1->ADOQuery1->Edit();
    Form1->ADOQuery1DSDesigner11->SetAsFloat(4);
    Form1->ADOQuery1->Post();
    Form1->ADOQuery1->First();
    Form1->ADOQuery1->Edit();
    Form1->ADOQuery1DSDesigner11->SetAsFloat(7);
    Click(Form1->SpeedButton3);
    Settle();
    EXPECT_FALSE(Form1->ADOQuery1->Active());
    EXPECT_FALSE(Form1->ADOConnection1->Connected());
    EXPECT_FALSE(Form1->Widget()->window()->isVisible());
    EXPECT_EQ(SqlValue("select 盘点数量 from 分仓库存表 where 序号=1"), "");
    EXPECT_EQ(SqlValue("select 差额 from 分仓库存表 where 序号=1"), "10.0");
    EXPECT_EQ(SqlValue("select 差额 from 分仓库存表 where 序号=2"), "1.0");
    EXPECT_TRUE(dialogs.empty());
}

TEST_F(Startup, CloseCommandRightAfterStart) {
    MakePdtable();
    StartForm();
    Click(Form1->SpeedButton3);
    Settle();
    EXPECT_TRUE(dialogs.empty());
    EXPECT_FALSE(Form1->Widget()->window()->isVisible());
}
