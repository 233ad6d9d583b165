// Stock-take export speed: 32,767 rows x 14 cells written into the template and saved,
// against python3-xlwt writing the same cells into a new workbook, measured in the same
// run. Also reports the export's peak memory above the level before it.
#include "Workbook.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kRows = 32767;

std::string Template() {
    return std::string(QV_SOURCE_DIR) + "/data/PDtemplet";
}

std::vector<std::vector<xls::Cell>> Rows() {
    static const char* kStores[] = {"主仓库", "二号仓", "门店A"};
    static const char* kNames[] = {"可口可乐 330ml", "矿泉水 550ml", "方便面（红烧牛肉味）",
                                   "Notebook A5"};
    std::vector<std::vector<xls::Cell>> rows;
    rows.reserve(kRows);
    for (int i = 1; i <= kRows; ++i) {
        const double qty = i % 50, price = 1.25 * (i % 9 + 1), counted = (i * 7) % 50;
        rows.push_back({xls::Cell::Num(i), xls::Cell::Str(kStores[i % 3]),
                        xls::Cell::Str("HP" + std::to_string(100000 + i)),
                        xls::Cell::Str("0069" + std::to_string(1000000 + i)),
                        xls::Cell::Str(std::string(kNames[i % 4]) + " " + std::to_string(i % 300)),
                        xls::Cell::Str(std::to_string(i % 12 + 1) + "*24"), xls::Cell::Str("箱"),
                        xls::Cell::Num(qty), xls::Cell::Num(price), xls::Cell::Num(qty * price),
                        xls::Cell::Num(counted), xls::Cell::Num(counted - qty),
                        xls::Cell::Date(45292.0 + i / 1440.0), xls::Cell::Str("管理员")});
    }
    return rows;
}

long StatusKb(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
    return 0;
}

std::filesystem::path OutDir() {
    static const auto dir = [] {
        std::string t = (std::filesystem::temp_directory_path() / "qv-xls-bench-XXXXXX").string();
        if (!::mkdtemp(t.data())) std::abort();
        return std::filesystem::path(t);
    }();
    return dir;
}

double g_ourMedian = 0;

void BM_TemplateExport(benchmark::State& state) {
    const auto rows = Rows();
    const std::string out = (OutDir() / "export.xls").string();
    std::vector<double> times;
    double peakMb = 0;
    for (auto _ : state) {
        std::ofstream("/proc/self/clear_refs") << "5"; // restart the peak-RSS count
        const long before = StatusKb("VmRSS:");
        const auto t0 = std::chrono::steady_clock::now();
        auto wb = xls::Workbook::Load(Template());
        xls::Sheet& s = *wb.FindSheet("Sheet1");
        for (int r = 0; r < kRows; ++r)
            for (int c = 0; c < 14; ++c)
                s.SetCell(r + 1, c, rows[r][c]);
        wb.Save(out);
        const double secs =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        peakMb = std::max(peakMb, (StatusKb("VmHWM:") - before) / 1024.0);
        state.SetIterationTime(secs);
        times.push_back(secs);
    }
    std::sort(times.begin(), times.end());
    g_ourMedian = times[times.size() / 2];
    state.counters["median_s"] = g_ourMedian;
    state.counters["peak_MB_above_before"] = peakMb;
    state.counters["file_MB"] = std::filesystem::file_size(out) / 1048576.0;
}
BENCHMARK(BM_TemplateExport)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);

// The same cells through python3-xlwt into a new workbook; the script times its own
// writing and saving (not the interpreter start) and prints the seconds.
const char* kXlwtScript = R"PY(
import sys, time, xlwt
rows = []
stores = ['主仓库', '二号仓', '门店A']
names = ['可口可乐 330ml', '矿泉水 550ml', '方便面（红烧牛肉味）', 'Notebook A5']
for i in range(1, 32768):
    qty, price, counted = i % 50, 1.25 * (i % 9 + 1), (i * 7) % 50
    rows.append([i, stores[i % 3], 'HP%d' % (100000 + i), '0069%d' % (1000000 + i),
                 '%s %d' % (names[i % 4], i % 300), '%d*24' % (i % 12 + 1), '箱',
                 qty, price, qty * price, counted, counted - qty, 45292.0 + i / 1440.0, '管理员'])
heads = ['序号', '仓库名称', '货品编码', '条形码', '货品名称', '规格', '计量单位',
         '库存数量', '单价', '金额', '盘点数量', '差额', '时间', '操作员']
t0 = time.perf_counter()
wb = xlwt.Workbook(encoding='utf-8')
ws = wb.add_sheet('Sheet1')
when = xlwt.easyxf(num_format_str='yyyy-mm-dd hh:mm:ss')
for c, h in enumerate(heads):
    ws.write(0, c, h)
for r, row in enumerate(rows, 1):
    for c, v in enumerate(row):
        if c == 12:
            ws.write(r, c, v, when)
        else:
            ws.write(r, c, v)
wb.save(sys.argv[1])
print(time.perf_counter() - t0)
)PY";

void BM_XlwtExport(benchmark::State& state) {
    const std::string out = (OutDir() / "xlwt.xls").string();
    const std::string resultPath = (OutDir() / "xlwt.time").string();
    std::vector<double> times;
    for (auto _ : state) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            std::freopen(resultPath.c_str(), "w", stdout);
            const char* argv[] = {"/usr/bin/python3", "-c", kXlwtScript, out.c_str(), nullptr};
            ::execv(argv[0], const_cast<char* const*>(argv));
            ::_exit(127);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        double secs = 0;
        std::ifstream(resultPath) >> secs;
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || secs <= 0) {
            state.SkipWithError("python3-xlwt run failed");
            return;
        }
        state.SetIterationTime(secs);
        times.push_back(secs);
    }
    std::sort(times.begin(), times.end());
    const double median = times[times.size() / 2];
    state.counters["median_s"] = median;
    if (g_ourMedian > 0) state.counters["template_export_speedup"] = median / g_ourMedian;
}
BENCHMARK(BM_XlwtExport)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
