// Faults during a stock-take: the server going away, a full disk while exporting, the
// program killed while counting.
#include "ADOQuery.h"
#include "StockFixture.h"

#include <QTest>
#include <csignal>
#include <map>
#include <random>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
class Faults : public StockFixture {
protected:
    void Ready(int rows = 0) {
        StartConnected(
            Catalogs("华东公司", {{1, "一号库", {{"A", "甲", "", "个", "3", "1", {"690001"}}}}}));
        if (rows) server->AddWarehouse("QV11201N_华东公司", "大库", rows);
    }
};
} // namespace

TEST_F(Faults, TheServerKilledDuringTheAccountSetChoice) {
    Ready();
    server->Kill();
    ChooseAccountSet(0);
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].kind, TDialogKind::Exception);
    EXPECT_TRUE(Form1->ComboBox1->Enabled());
    // Back again: the connect command runs in full, then the choice succeeds.
    server->Restart();
    dialogs.clear();
    Click(Form1->SpeedButton1);
    Form1->ComboBox1->SetFocus();
    Key(Form1->ComboBox1, Qt::Key_Down);
    EXPECT_TRUE(dialogs.empty()) << LastDialog();
    EXPECT_TRUE(Form1->ComboBox2->Enabled());
}

TEST_F(Faults, AFullDiskWhileExportingLeavesTheTemplatesCopyAndTheTable) {
    Ready(3000);
    ChooseAccountSet(0);
    ChooseWarehouse(1);
    ASSERT_TRUE(dialogs.empty()) << LastDialog();
    Scan(Table("条形码")[10]);
    Count("5");
    std::filesystem::copy_file(std::string(QV_SOURCE_DIR) + "/data/PDtemplet", dir / "PDtemplet");
    auto before = Table();
    // Files may grow to 64 KiB: the template's copy fits, the filled workbook does not.
    struct rlimit saved;
    getrlimit(RLIMIT_FSIZE, &saved);
    struct rlimit small = saved;
    small.rlim_cur = 64 * 1024;
    auto oldHandler = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    Click(Form1->SpeedButton2);
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, oldHandler);
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].kind, TDialogKind::Exception);
    EXPECT_NE(dialogs[0].text.find("File too large"), std::string::npos) << dialogs[0].text;
    std::vector<std::filesystem::path> books;
    for (auto& d : std::filesystem::recursive_directory_iterator(dir))
        if (d.path().extension() == ".xls") books.push_back(d.path());
    ASSERT_EQ(books.size(), 1u); // no temporary left beside it
    FILE* p = popen(("/usr/bin/python3 " + std::string(QV_SOURCE_DIR) +
                     "/tests/Marvik/read_sheet.py '" + books[0].string() + "' | wc -l")
                        .c_str(),
                    "r");
    char buf[64] = {};
    fgets(buf, sizeof buf, p);
    EXPECT_EQ(pclose(p), 0);
    EXPECT_EQ(std::string(buf), "1\n"); // the headings only: a well-formed, unfilled copy
    EXPECT_EQ(Table(), before);
    EXPECT_EQ(SqlValue("pragma integrity_check"), "ok");
}

TEST_F(Faults, KilledWhileCountingLosesNoConfirmedCount) {
    std::string rows;
    for (int i = 1; i <= 2000; ++i)
        rows += std::string(i > 1 ? "," : "") + "(" + std::to_string(i) + ",'B" +
                std::to_string(i) + "',10,10)";
    MakePdtable("insert into 分仓库存表(序号,条形码,库存数量,差额) values " + rows + ";");
    std::mt19937 rng(11);
    for (int round = 0; round < 6; ++round) {
        int pipefd[2];
        ASSERT_EQ(pipe(pipefd), 0);
        pid_t child = fork();
        if (child == 0) {
            close(pipefd[0]);
            // Counting as the window does it: search, write the count, post.
            TComponent owner(nullptr);
            TADOQuery* q = OpenStockTake(&owner);
            for (int n = 0;; ++n) {
                int row = 1 + (n * 7 + round * 13) % 2000;
                q->Locate("条形码", Variant("B" + std::to_string(row)),
                          TLocateOptions() << loPartialKey);
                q->Edit();
                q->FieldByName("盘点数量")->SetAsFloat(round * 10000 + n);
                q->FieldByName("差额")->SetAsFloat(10 - (round * 10000 + n));
                q->Post();
                char line[64];
                int len = std::snprintf(line, sizeof line, "%d %d\n", row, round * 10000 + n);
                if (write(pipefd[1], line, len) != len) _exit(1);
            }
        }
        close(pipefd[1]);
        FILE* f = fdopen(pipefd[0], "r");
        std::map<int, int> confirmed;
        int row, value;
        // Kill at a random point once counting is under way.
        if (fscanf(f, "%d %d", &row, &value) == 2) confirmed[row] = value;
        usleep(rng() % 200000);
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        while (fscanf(f, "%d %d", &row, &value) == 2)
            confirmed[row] = value;
        fclose(f);
        ASSERT_FALSE(confirmed.empty());
        EXPECT_EQ(SqlValue("pragma integrity_check"), "ok") << round;
        for (auto [r, v] : confirmed) {
            // A later post may have reached the file without being reported; never an older one.
            int stored =
                std::stoi(SqlValue("select cast(盘点数量 as integer) from 分仓库存表 where 序号=" +
                                   std::to_string(r)));
            EXPECT_GE(stored, v) << "row " << r << " round " << round;
        }
    }
}
