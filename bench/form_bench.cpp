// The main window at a full warehouse (32,767 rows) against the project's test server:
// start-up to the first paint, the import, a title click, a screen of the grid, the
// export, and a soak of 20,000 scans. Speed and memory are reported as counters.
#include "ADOQuery.h"
#include "Dialogs.h"
#include "Forms.h"
#include "TdsServer.h"
#include "Unit1.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QTableView>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sqlite3.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace {
constexpr int kRows = 32767;

long rssKiB(const char* key) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::string(key).size()));
    return 0;
}
void resetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

void settle() {
    QApplication::processEvents();
    QApplication::processEvents();
}

std::string schema() {
    std::ifstream in(std::string(QV_BENCH_SOURCE_DIR) + "/data/pdtable.sql");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void makeFolder(const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir);
    sqlite3* db;
    sqlite3_open((dir / "pdtable").c_str(), &db);
    sqlite3_exec(db, schema().c_str(), nullptr, nullptr, nullptr);
    sqlite3_close(db);
    std::filesystem::copy_file(std::string(QV_BENCH_SOURCE_DIR) + "/data/PDtemplet",
                               dir / "PDtemplet",
                               std::filesystem::copy_options::overwrite_existing);
}

// The window connected to a server with two full warehouses, the first imported.
struct Session {
    std::filesystem::path dir;
    std::unique_ptr<TdsTestServer> server;
    std::vector<std::string> barcodes;
    Session() {
        std::string t =
            (std::filesystem::temp_directory_path() / "quorvel-formbench-XXXXXX").string();
        dir = mkdtemp(t.data());
        makeFolder(dir);
        std::filesystem::current_path(dir);
        SetDialogHook([](const TDialogRequest&) { return IDOK; });
        server = std::make_unique<TdsTestServer>(
            R"J({"accsets": ["华东公司"], "catalogs": {"QV11201N_华东公司": {"tables": {
            "store": {"columns": [["storeid", "INT"], ["name", "NVARCHAR(50)"]], "rows": []}}}}})J");
        server->AddWarehouse("QV11201N_华东公司", "大库一", kRows);
        server->AddWarehouse("QV11201N_华东公司", "大库二", kRows);
        Application->CreateForm(Form1);
        Form1->Show();
        if (!QTest::qWaitForWindowExposed(Form1->Widget()->window()))
            std::fprintf(stderr, "window not exposed\n");
        Form1->Edit2->Text = server->Address();
        Form1->Edit3->Text = server->User();
        Form1->MaskEdit1->Text = server->Password();
        QTest::mouseClick(Form1->SpeedButton1->Widget(), Qt::LeftButton);
        Form1->ComboBox1->SetFocus();
        QTest::keyClick(Form1->ComboBox1->Widget()->focusProxy()
                            ? Form1->ComboBox1->Widget()->focusProxy()
                            : Form1->ComboBox1->Widget(),
                        Qt::Key_Down);
        Choose(Qt::Key_Down);
        sqlite3* db;
        sqlite3_open((dir / "pdtable").c_str(), &db);
        sqlite3_stmt* st;
        sqlite3_prepare_v2(db, "select 条形码 from 分仓库存表", -1, &st, nullptr);
        while (sqlite3_step(st) == SQLITE_ROW)
            barcodes.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
        sqlite3_finalize(st);
        sqlite3_close(db);
    }
    ~Session() {
        delete Form1;
        Form1 = nullptr;
        SetDialogHook(nullptr);
        std::filesystem::current_path("/");
        std::filesystem::remove_all(dir);
    }
    static QWidget* input(TControl* c) {
        return c->Widget()->focusProxy() ? c->Widget()->focusProxy() : c->Widget();
    }
    // A move of the warehouse box's selection: one import.
    void Choose(Qt::Key key) {
        Form1->ComboBox2->SetFocus();
        QTest::keyClick(input(Form1->ComboBox2), key);
        settle();
        Form1->DBGrid1->Widget()->repaint();
    }
    void Scan(const std::string& code, const std::string& count) {
        QTest::keyClicks(input(Form1->Edit1), QString::fromStdString(code));
        QTest::keyClick(input(Form1->Edit1), Qt::Key_Return);
        QTest::keyClicks(input(Form1->DBEdit1), QString::fromStdString(count));
        QTest::keyClick(input(Form1->DBEdit1), Qt::Key_Return);
    }
};

Session* session() {
    static Session* s = new Session();
    return s;
}

// Process start to the main window's first paint: this program run again as a child that
// starts as the tool does and reports its first paint through a pipe.
int firstPaintChild(int fd) {
    int argc = 1;
    char name[] = "quorvel";
    char* argv[] = {name, nullptr};
    InitVclUnit(argc, argv);
    RegisterAdoClasses();
    Application->CreateForm(Form1);
    struct Watcher : QObject {
        int fd;
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Paint) {
                if (write(fd, "p", 1) != 1) _exit(2);
                _exit(0);
            }
            return false;
        }
    } watcher;
    watcher.fd = fd;
    // The first paint of any of the window's widgets.
    qApp->installEventFilter(&watcher);
    Application->Run();
    return 1;
}

void BM_StartToFirstPaint(benchmark::State& state) {
    std::string t = (std::filesystem::temp_directory_path() / "quorvel-start-XXXXXX").string();
    std::filesystem::path dir = mkdtemp(t.data());
    makeFolder(dir);
    for (auto _ : state) {
        int fds[2];
        if (pipe(fds) != 0) state.SkipWithError("pipe");
        auto t0 = std::chrono::steady_clock::now();
        pid_t pid = fork();
        if (pid == 0) {
            close(fds[0]);
            if (chdir(dir.c_str()) != 0) _exit(3);
            char self[4096];
            ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
            self[n > 0 ? n : 0] = 0;
            std::string fdText = std::to_string(fds[1]);
            execl(self, self, "--first-paint-child", fdText.c_str(), static_cast<char*>(nullptr));
            _exit(4);
        }
        close(fds[1]);
        char c;
        bool painted = read(fds[0], &c, 1) == 1;
        auto t1 = std::chrono::steady_clock::now();
        close(fds[0]);
        waitpid(pid, nullptr, 0);
        if (!painted) state.SkipWithError("no paint");
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_StartToFirstPaint)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->Repetitions(3)
    ->ReportAggregatesOnly();

void BM_ImportFullWarehouse(benchmark::State& state) {
    Session* s = session();
    resetPeak();
    for (auto _ : state) {
        // To the other warehouse, so that every iteration imports.
        int before = Form1->ComboBox2->ItemIndex;
        s->Choose(before == 0 ? Qt::Key_Down : Qt::Key_Up);
        if (Form1->ComboBox2->ItemIndex == before) state.SkipWithError("no import");
        if (Form1->ADOQuery1->RecordCount() != kRows) state.SkipWithError("import incomplete");
    }
    state.counters["rows"] = Form1->ADOQuery1->RecordCount();
    state.counters["peak_MB"] = rssKiB("VmHWM:") / 1024.0;
}
// CPU: the whole process, the thread that fetches ahead included.
BENCHMARK(BM_ImportFullWarehouse)
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->Repetitions(3)
    ->ReportAggregatesOnly();

void BM_TitleClickSort(benchmark::State& state) {
    Session* s = session();
    (void)s;
    auto* view = qobject_cast<QTableView*>(Form1->DBGrid1->Widget());
    QHeaderView* h = view->horizontalHeader();
    int col = 0;
    for (auto _ : state) {
        int c = col++ % 6;
        QTest::mouseClick(h->viewport(), Qt::LeftButton, Qt::NoModifier,
                          QPoint(h->sectionViewportPosition(c) + 5, h->height() / 2));
    }
}
BENCHMARK(BM_TitleClickSort)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(12)
    ->Repetitions(3)
    ->ReportAggregatesOnly();

void BM_PaintScreenWithHighlight(benchmark::State& state) {
    Session* s = session();
    Form1->Edit1->Text = s->barcodes[100];
    auto* view = qobject_cast<QTableView*>(Form1->DBGrid1->Widget());
    for (auto _ : state)
        view->viewport()->repaint();
    Form1->Edit1->Text = "";
}
BENCHMARK(BM_PaintScreenWithHighlight)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(50)
    ->Repetitions(3)
    ->ReportAggregatesOnly();

void BM_ExportFullWarehouse(benchmark::State& state) {
    Session* s = session();
    (void)s;
    settle();
    long before = rssKiB("VmRSS:");
    resetPeak();
    for (auto _ : state) {
        QTest::mouseClick(Form1->SpeedButton2->Widget(), Qt::LeftButton);
    }
    // Later runs reuse the heap the first one grew: the first export is the one that counts,
    // so every repetition reports the largest rise seen so far.
    static double largest = 0;
    largest = std::max(largest, (rssKiB("VmHWM:") - before) / 1024.0);
    state.counters["peak_above_before_MB"] = largest;
}
BENCHMARK(BM_ExportFullWarehouse)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->Repetitions(3)
    ->ReportAggregatesOnly();

void BM_SoakScans(benchmark::State& state) {
    Session* s = session();
    std::mt19937 rng(3);
    Form1->Edit1->SetFocus();
    long after1000 = 0;
    for (auto _ : state) {
        for (int i = 0; i < 20000; ++i) {
            s->Scan(s->barcodes[rng() % s->barcodes.size()], std::to_string(i % 97));
            if (i % 64 == 0) settle();
            if (i == 999) {
                settle();
                after1000 = rssKiB("VmRSS:");
            }
        }
        settle();
    }
    long end = rssKiB("VmRSS:");
    state.counters["rss_after_1000_MB"] = after1000 / 1024.0;
    state.counters["rss_after_20000_MB"] = end / 1024.0;
    state.counters["growth_pct"] = 100.0 * (end - after1000) / after1000;
}
BENCHMARK(BM_SoakScans)->Unit(benchmark::kSecond)->Iterations(1);
} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--first-paint-child")
        return firstPaintChild(std::stoi(argv[2]));
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    benchmark::Initialize(&argc, argv);
    InitVclUnit(argc, argv);
    RegisterAdoClasses();
    benchmark::RunSpecifiedBenchmarks();
    delete session();
    DoneVclUnit();
    return 0;
}
