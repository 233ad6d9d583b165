#include "TdsServer.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

extern char** environ;

namespace {
namespace fs = std::filesystem;

const char* kPython = "/usr/bin/python3";
const char* kPasswordVariable = "QV_TDS_PASSWORD";
constexpr auto kStartLimit = std::chrono::seconds(10);

fs::path toolPath(const std::string& script) {
    return fs::path(QV_SOURCE_DIR) / "tools" / "tdsserver" / script;
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void writeFileAtomically(const fs::path& path, const std::string& text) {
    fs::path tmp = path;
    tmp += ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out.flush()) throw std::runtime_error("cannot write " + tmp.string());
    }
    fs::rename(tmp, path);
}

// Starts argv[0] with stdout and stderr appended to `output`; `password` reaches the child
// through the environment only, never its command line.
pid_t spawn(const std::vector<std::string>& args, const fs::path& output,
            const std::string* password) {
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    std::vector<std::string> envText;
    std::string prefix = std::string(kPasswordVariable) + "=";
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, prefix.c_str(), prefix.size()) != 0) envText.emplace_back(*e);
    if (password) envText.push_back(prefix + *password);
    std::vector<char*> envp;
    for (std::string& e : envText)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        throw std::runtime_error(std::string("cannot start ") + argv[0] + ": " + std::strerror(rc));
    return pid;
}

int waitFor(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

// FreeTDS reads a braced value up to the first "}" that ends the pair and undoubles
// nothing, so "};" or a final "}" cannot be given at all.
std::string odbcValue(const std::string& value) {
    bool plain = !value.empty() && value.find_first_of(";{}=") == std::string::npos &&
                 value.front() != ' ' && value.back() != ' ';
    if (plain) return value;
    if (value.find("};") != std::string::npos || (!value.empty() && value.back() == '}'))
        throw std::invalid_argument("the driver cannot be given a value with \"};\" or a final "
                                    "\"}\"");
    return "{" + value + "}";
}
} // namespace

TdsTestServer::TdsTestServer() : TdsTestServer(TOptions{}) {}

std::string JsonText(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

TdsTestServer::TdsTestServer(const std::string& catalogsJson, std::string user,
                             std::string password)
    : TdsTestServer(TOptions{catalogsJson, false, 1, {}, std::move(user), std::move(password)}) {}

TdsTestServer::TdsTestServer(TOptions options)
    : user_(std::move(options.User)), password_(std::move(options.Password)) {
    if (options.DataDir.empty()) {
        std::string pattern = (fs::temp_directory_path() / "qv-tds-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("cannot make a temporary folder: " +
                                     std::string(std::strerror(errno)));
        dataDir_ = pattern;
        ownsDataDir_ = true;
    } else {
        dataDir_ = fs::absolute(options.DataDir);
        fs::create_directories(dataDir_);
    }
    try {
        if (options.Demo) MakeDemo(options.DemoSeed);
        if (!options.CatalogsJson.empty()) ApplyCatalogs(options.CatalogsJson);
        if (options.Start) Start();
    } catch (...) {
        if (ownsDataDir_) {
            std::error_code ec;
            fs::remove_all(dataDir_, ec);
        }
        throw;
    }
}

TdsTestServer::~TdsTestServer() {
    try {
        Stop();
    } catch (...) {
    }
    if (ownsDataDir_) {
        std::error_code ec;
        fs::remove_all(dataDir_, ec);
    }
}

void TdsTestServer::runTool(const std::string& script, const std::vector<std::string>& args) const {
    fs::path output = dataDir_ / ".tool-output";
    std::error_code ec;
    fs::remove(output, ec);
    std::vector<std::string> argv = {kPython, toolPath(script).string(),
                                     "--data=" + dataDir_.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    int status = waitFor(spawn(argv, output, nullptr));
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(script + " failed: " + readFile(output));
}

void TdsTestServer::ApplyCatalogs(const std::string& json) {
    fs::path file = dataDir_ / ".catalogs.json";
    writeFileAtomically(file, json);
    try {
        runTool("catalogs.py", {"--json=" + file.string()});
    } catch (...) {
        std::error_code ec;
        fs::remove(file, ec);
        throw;
    }
    fs::remove(file);
}

void TdsTestServer::MakeDemo(int seed) {
    runTool("make_demo.py", {"--seed=" + std::to_string(seed)});
}

void TdsTestServer::AddWarehouse(const std::string& catalog, const std::string& warehouse,
                                 int rows) {
    runTool("make_demo.py",
            {"--catalog=" + catalog, "--warehouse=" + warehouse, "--rows=" + std::to_string(rows)});
}

std::string TdsTestServer::serverOutput() const {
    return readFile(dataDir_ / "server.log");
}

void TdsTestServer::Start(int port) {
    if (Running()) throw std::logic_error("the test server is running already");
    fs::path portFile = dataDir_ / "server.port";
    std::error_code ec;
    fs::remove(portFile, ec);
    std::vector<std::string> args = {kPython,
                                     toolPath("tds_server.py").string(),
                                     "--host=127.0.0.1",
                                     "--port=" + std::to_string(port),
                                     "--data=" + dataDir_.string(),
                                     "--user=" + user_,
                                     std::string("--password-env=") + kPasswordVariable,
                                     "--port-file=" + portFile.string()};
#ifdef QV_TDS_NATIVE
    args.push_back(std::string("--native=") + QV_TDS_NATIVE);
#endif
    pid_ = spawn(args, dataDir_ / "server.log", &password_);
    auto deadline = std::chrono::steady_clock::now() + kStartLimit;
    while (true) {
        std::string text = readFile(portFile);
        if (!text.empty() && text.back() == '\n') {
            port_ = std::stoi(text);
            return;
        }
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            throw std::runtime_error("the test server stopped at start: " + serverOutput());
        }
        if (std::chrono::steady_clock::now() > deadline) {
            Kill();
            throw std::runtime_error("the test server did not listen within 10 s: " +
                                     serverOutput());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void TdsTestServer::Restart() {
    Start(port_);
}

void TdsTestServer::Stop() {
    if (!Running()) return;
    kill(pid_, SIGTERM);
    for (int i = 0; i < 300; ++i) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    Kill();
}

void TdsTestServer::Kill() {
    if (!Running()) return;
    kill(pid_, SIGKILL);
    waitFor(pid_);
    pid_ = -1;
}

std::string TdsTestServer::Address() const {
    return "127.0.0.1," + std::to_string(port_);
}

std::string TdsTestServer::OdbcConnectionString(const std::string& catalog) const {
    return "Driver=FreeTDS;Server=127.0.0.1;Port=" + std::to_string(port_) +
           ";Database=" + odbcValue(catalog) + ";UID=" + odbcValue(user_) +
           ";PWD=" + odbcValue(password_) + ";TDS_Version=7.4;ClientCharset=UTF-8";
}

void TdsTestServer::SetFault(const std::string& json) {
    writeFileAtomically(dataDir_ / "faults.json", json);
}

void TdsTestServer::ClearFault() {
    std::error_code ec;
    fs::remove(dataDir_ / "faults.json", ec);
}
