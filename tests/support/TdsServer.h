#pragma once
// The project's TDS 7.4 test server (tools/tdsserver) as a child process, for tests and
// benchmarks that reach SQL Server catalogs through the real unixODBC driver manager and
// FreeTDS driver. Each instance has its own catalogs folder and port; the child never
// outlives the object. Failures throw std::runtime_error with the server's own output.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

// A UTF-8 string as a JSON string, for catalog descriptions and faults.
std::string JsonText(const std::string& s);

class TdsTestServer {
public:
    struct TOptions {
        std::string CatalogsJson; // applied before starting (catalogs.py format)
        bool Demo = false;        // run make_demo.py before starting
        int DemoSeed = 1;
        std::filesystem::path DataDir; // empty: a fresh temporary folder, removed at the end
        std::string User = "sa";
        std::string Password = "Quorvel#1";
        bool Start = true;
    };

    // An empty catalogs folder; started at once.
    TdsTestServer();
    // The catalogs of a JSON description (see tools/tdsserver/catalogs.py); started at once.
    explicit TdsTestServer(const std::string& catalogsJson, std::string user = "sa",
                           std::string password = "Quorvel#1");
    explicit TdsTestServer(TOptions options);
    ~TdsTestServer();
    TdsTestServer(const TdsTestServer&) = delete;
    TdsTestServer& operator=(const TdsTestServer&) = delete;

    // Catalog set-up; allowed while the server runs (each connection opens its files).
    void ApplyCatalogs(const std::string& json);
    void MakeDemo(int seed = 1);
    // A warehouse whose stock query returns exactly `rows` rows.
    void AddWarehouse(const std::string& catalog, const std::string& warehouse, int rows);

    // Starts on `port` (0: any free one); waits up to 10 s until it listens.
    void Start(int port = 0);
    // Starts again on the port it had, e.g. after Kill().
    void Restart();
    // SIGTERM, then SIGKILL if it lingers.
    void Stop();
    // SIGKILL at once: open connections break as if the server machine went away.
    void Kill();
    bool Running() const { return pid_ > 0; }

    int Port() const { return port_; }
    // "127.0.0.1,PORT", the form a data source takes.
    std::string Address() const;
    const std::string& User() const { return user_; }
    const std::string& Password() const { return password_; }
    const std::filesystem::path& DataDir() const { return dataDir_; }
    // A DSN-less FreeTDS connection string for `catalog`, values braced as needed; throws
    // std::invalid_argument for a value holding "};" or ending in "}".
    std::string OdbcConnectionString(const std::string& catalog) const;

    // Writes DataDir()/faults.json, read afresh for each request, e.g.
    // {"drop_after_rows": 100, "match": "from store"} or {"stall_seconds": 20}.
    void SetFault(const std::string& json);
    void ClearFault();

private:
    void runTool(const std::string& script, const std::vector<std::string>& args) const;
    std::string serverOutput() const;

    std::filesystem::path dataDir_;
    bool ownsDataDir_ = false;
    std::string user_;
    std::string password_;
    pid_t pid_ = -1;
    int port_ = 0;
};
