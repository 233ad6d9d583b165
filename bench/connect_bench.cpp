// Opening a connection and listing 1,000 account sets against the TDS test server,
// beside the driver's own command-line client running the same query.
#include "ConnectionString.h"
#include "Provider.h"
#include "TdsServer.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {
const char* kCatalog = "VU11201R_EZEruviv";
const char* kQuery = "select * from ACCSET";
using Clock = std::chrono::steady_clock;

// Runs `argv` with `input` on its standard input and its output discarded; true on exit 0.
bool runWithInput(const std::vector<std::string>& args, const std::string& input,
                  const std::vector<std::string>& extraEnv) {
    int in[2];
    if (pipe(in) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> envText(extraEnv);
    for (char** e = environ; *e; ++e)
        envText.push_back(*e);
    std::vector<char*> envp;
    for (auto& e : envText)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    if (rc != 0) {
        close(in[1]);
        return false;
    }
    ssize_t written = write(in[1], input.data(), input.size());
    close(in[1]);
    int status = 0;
    waitpid(pid, &status, 0);
    return written == static_cast<ssize_t>(input.size()) && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

std::string accsetCatalog() {
    std::string rows;
    for (int i = 1; i <= 1000; ++i)
        rows += (i > 1 ? ", [" : "[") + std::to_string(i) + ", \"Account set " + std::to_string(i) +
                "\", \"DB" + std::to_string(i) + "\"]";
    return std::string("{\"catalogs\": {\"") + kCatalog +
           "\": {\"tables\": {\"ACCSET\": {\"columns\": [[\"ACC_ID\", \"INT\"], "
           "[\"ACC_NAME\", \"NVARCHAR(50)\"], [\"DB_NAME\", \"NVARCHAR(30)\"]], \"rows\": [" +
           rows + "]}}}}}";
}

TdsTestServer& server() {
    static TdsTestServer s(accsetCatalog());
    return s;
}

const char* kStockCatalog = "QV11201N_BenchStock";
const char* kStockQuery =
    "select store.name as ckm,goods.code,goodsunit.barcode,goods.name,goods.specs,goods.unit,"
    "onhand.onhand,goods.aprice from store,onhand,goodsunit,goods where "
    "store.storeid=onhand.storeid and onhand.goodsid=goods.goodsid and "
    "onhand.goodsid=goodsunit.goodsid and onhand.onhand>0 and store.name=?";

TdsTestServer& stockServer() {
    static TdsTestServer s;
    static bool filled = (s.AddWarehouse(kStockCatalog, "Full", 32767), true);
    (void)filled;
    return s;
}

// Whole runs, one a repetition: the median is of single connect-and-list times.
void BM_ProviderConnectAndListAccountSets(benchmark::State& state) {
    TConnectionString props = TConnectionString::Parse(
        "Provider=SQLOLEDB.1;Persist Security Info=False;Data Source=" + server().Address() +
        ";User ID=" + QuoteConnectionValue(server().User()) +
        ";Password=" + QuoteConnectionValue(server().Password()) + ";Initial Catalog=" + kCatalog);
    for (auto _ : state) {
        auto start = Clock::now();
        auto provider = OpenProvider(props);
        TProviderResult r = provider->Query(kQuery, {});
        provider->Close();
        provider.reset();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        if (r.Rows.size() != 1000) state.SkipWithError("expected 1,000 account sets");
    }
}

// A full warehouse's stock read whole through the provider on an open connection: the
// server's part, the driver's and the provider's together.
void BM_ProviderFetchFullWarehouse(benchmark::State& state) {
    TdsTestServer& srv = stockServer();
    TConnectionString props = TConnectionString::Parse(
        "Provider=SQLOLEDB.1;Persist Security Info=False;Data Source=" + srv.Address() +
        ";User ID=" + QuoteConnectionValue(srv.User()) +
        ";Password=" + QuoteConnectionValue(srv.Password()) + ";Initial Catalog=" + kStockCatalog);
    auto provider = OpenProvider(props);
    for (auto _ : state) {
        auto start = Clock::now();
        TProviderResult r = provider->Query(kStockQuery, {Variant(std::string("Full"))});
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        if (r.Rows.size() != 32767) state.SkipWithError("expected 32,767 rows");
    }
    provider->Close();
}

// The driver's command-line client: process start, login, the query, all rows printed.
void BM_TsqlConnectAndListAccountSets(benchmark::State& state) {
    std::string address = server().Address();
    std::string host = address.substr(0, address.find(','));
    std::string port = address.substr(address.find(',') + 1);
    std::vector<std::string> args = {
        "tsql", "-H",     host, "-p", port, "-U", server().User(), "-P", server().Password(),
        "-D",   kCatalog, "-o", "q"};
    std::string input = std::string(kQuery) + "\ngo\nexit\n";
    for (auto _ : state) {
        auto start = Clock::now();
        bool ok = runWithInput(args, input, {"TDSVER=7.4"});
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        if (!ok) state.SkipWithError("tsql failed");
    }
}
} // namespace

BENCHMARK(BM_ProviderConnectAndListAccountSets)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(30)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_TsqlConnectAndListAccountSets)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(30)
    ->ReportAggregatesOnly(true);

// CPU: the whole process, the thread that fetches ahead included.
BENCHMARK(BM_ProviderFetchFullWarehouse)
    ->MeasureProcessCPUTime()
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);

BENCHMARK_MAIN();
