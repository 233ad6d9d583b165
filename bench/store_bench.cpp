// The local store at a full warehouse: the import's local part against the sqlite3
// tool importing the same rows in one transaction, the barcode search, a confirmed
// count with its durable commit, and a title click's sort.
#include "ADOQuery.h"
#include "Field.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace {
constexpr int kRows = 32767;
const char* kLocal = "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=pdtable";

std::string schema() {
    std::ifstream in(std::string(QV_SOURCE_DIR) + "/data/pdtable.sql");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string barcode(int i) {
    char b[16];
    std::snprintf(b, sizeof b, "69%011d", (i * 7919) % 100000000);
    return b;
}

struct Folder {
    std::filesystem::path path;
    Folder() {
        std::string t = (std::filesystem::temp_directory_path() / "quorvel-bench-XXXXXX").string();
        path = mkdtemp(t.data());
        std::filesystem::current_path(path);
        sqlite3* db;
        sqlite3_open("pdtable", &db);
        sqlite3_exec(db, schema().c_str(), nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    ~Folder() {
        std::filesystem::current_path("/");
        std::filesystem::remove_all(path);
    }
};

void fill(TADOConnection* conn, TADOQuery* q) {
    q->Close();
    q->SQL()->Clear();
    q->SQL()->Add("delete from 分仓库存表");
    q->ExecSQL();
    q->SQL()->Clear();
    q->SQL()->Add("select * from 分仓库存表");
    q->Open();
    conn->BeginTrans();
    for (int n = 1; n <= kRows; ++n) {
        q->Edit();
        q->FieldValues["序号"] = Variant(n);
        q->FieldValues["仓库名称"] = Variant("华东一号仓库");
        q->FieldValues["货品编码"] = Variant("G" + std::to_string(n));
        q->FieldValues["条形码"] = Variant(barcode(n));
        q->FieldValues["货品名称"] = Variant("货品名称测试" + std::to_string(n));
        q->FieldValues["规格"] = Variant("500ml");
        q->FieldValues["计量单位"] = Variant("瓶");
        q->FieldValues["库存数量"] = Variant(12.0);
        q->FieldValues["单价"] = Variant(3.5);
        q->FieldValues["金额"] = Variant(42.0);
        q->FieldValues["差额"] = Variant(12.0);
        q->Append();
    }
    q->First();
    conn->CommitTrans();
}

void BM_ImportLocalPart(benchmark::State& state) {
    Folder dir;
    TComponent owner(nullptr);
    auto* conn = new TADOConnection(&owner);
    conn->ConnectionString = kLocal;
    auto* q = new TADOQuery(&owner);
    q->Connection = conn;
    for (auto _ : state)
        fill(conn, q);
    state.counters["rows"] = kRows;
}
BENCHMARK(BM_ImportLocalPart)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->Repetitions(3)
    ->ReportAggregatesOnly();

// The peer: the sqlite3 tool reading the same rows as one transaction of inserts.
void BM_Sqlite3ToolImport(benchmark::State& state) {
    Folder dir;
    std::ofstream sql("rows.sql");
    sql << "delete from 分仓库存表;\nbegin;\n";
    for (int n = 1; n <= kRows; ++n)
        sql << "insert into 分仓库存表 values(" << n << ",'华东一号仓库','G" << n << "','"
            << barcode(n) << "','货品名称测试" << n
            << "','500ml','瓶',12.0,3.5,42.0,NULL,12.0,NULL,NULL);\n";
    sql << "commit;\n";
    sql.close();
    sqlite3* db;
    sqlite3_open("pdtable", &db);
    sqlite3_exec(db, "pragma journal_mode=wal", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    for (auto _ : state) {
        int rc = std::system("sqlite3 pdtable < rows.sql");
        if (rc != 0) state.SkipWithError("sqlite3 failed");
    }
}
BENCHMARK(BM_Sqlite3ToolImport)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->Repetitions(3)
    ->ReportAggregatesOnly();

struct Filled {
    Folder dir;
    TComponent owner{nullptr};
    TADOConnection* conn = new TADOConnection(&owner);
    TADOQuery* q = new TADOQuery(&owner);
    Filled() {
        conn->ConnectionString = kLocal;
        q->Connection = conn;
        fill(conn, q);
    }
};

void BM_FirstSearch(benchmark::State& state) {
    Filled f;
    for (auto _ : state) {
        state.PauseTiming();
        f.q->Close();
        f.q->Open();
        state.ResumeTiming();
        benchmark::DoNotOptimize(
            f.q->Locate("条形码", Variant(barcode(777)), TLocateOptions() << loPartialKey));
    }
}
BENCHMARK(BM_FirstSearch)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20)
    ->Repetitions(3)
    ->ReportAggregatesOnly();

void BM_FurtherSearch(benchmark::State& state) {
    Filled f;
    f.q->Locate("条形码", Variant(barcode(1)), TLocateOptions() << loPartialKey);
    int i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(f.q->Locate("条形码", Variant(barcode(++i % kRows + 1)),
                                             TLocateOptions() << loPartialKey));
}
BENCHMARK(BM_FurtherSearch)->Unit(benchmark::kMicrosecond)->Repetitions(3)->ReportAggregatesOnly();

void BM_ConfirmedCount(benchmark::State& state) {
    Filled f;
    TField* count = f.q->FieldByName("盘点数量");
    int i = 0;
    for (auto _ : state) {
        f.q->Locate("条形码", Variant(barcode(++i % kRows + 1)), TLocateOptions() << loPartialKey);
        f.q->Edit();
        count->SetText(std::to_string(i % 50));
        f.q->FieldByName("差额")->SetAsFloat(12.0 - i % 50);
        f.q->Post(); // a durable commit
    }
}
BENCHMARK(BM_ConfirmedCount)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(200)
    ->Repetitions(3)
    ->ReportAggregatesOnly();

void BM_TitleClickSort(benchmark::State& state) {
    Filled f;
    const char* fields[] = {"条形码", "货品名称", "库存数量", "序号"};
    int i = 0;
    for (auto _ : state) {
        f.q->Sort = std::string(fields[i % 4]) + (i % 2 ? " DESC" : " ASC");
        ++i;
    }
}
BENCHMARK(BM_TitleClickSort)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20)
    ->Repetitions(3)
    ->ReportAggregatesOnly();
} // namespace

BENCHMARK_MAIN();
