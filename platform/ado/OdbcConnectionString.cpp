#include "OdbcConnectionString.h"

#include "ConnectionString.h"
#include "Exception.h"

#include <algorithm>
#include <mutex>

namespace {
std::mutex driverMutex;
std::string driverName = "FreeTDS";

bool isBlank(char c) {
    return IsConnectionBlank(c);
}
std::string trim(const std::string& s) {
    return TrimConnectionValue(s);
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// The first of several OLE DB spellings of one property that the string holds.
std::string property(const TConnectionString& props, std::initializer_list<const char*> names) {
    for (const char* name : names)
        if (auto v = props.Get(name)) return *v;
    return {};
}
} // namespace

void SetOdbcDriverName(const std::string& name) {
    std::lock_guard lock(driverMutex);
    driverName = name.empty() ? "FreeTDS" : name;
}

std::string OdbcDriverName() {
    std::lock_guard lock(driverMutex);
    return driverName;
}

std::string OdbcPair(const std::string& keyword, const std::string& value) {
    if (value.find('\0') != std::string::npos)
        throw EDatabaseError("The connection property " + keyword + " holds a zero character");
    bool braced = value.find_first_of(";{}=") != std::string::npos ||
                  (!value.empty() && (isBlank(value.front()) || isBlank(value.back())));
    if (!braced) return keyword + "=" + value;
    // The driver ends a braced value at the first "}" followed by ";" and does not undo
    // a doubled "}}": such a value cannot reach it unchanged.
    if (value.find("};") != std::string::npos)
        throw EDatabaseError(
            "The connection property " + keyword +
            " holds \"}\" followed by \";\", which the ODBC driver cannot be given");
    return keyword + "={" + value + "}";
}

std::string BuildOdbcConnectionString(const TConnectionString& props) {
    std::string integrated =
        lower(trim(property(props, {"Integrated Security", "Trusted_Connection"})));
    if (!integrated.empty() && integrated != "false" && integrated != "no")
        throw EDatabaseError(
            "Integrated security is not available here; give a User ID and Password");

    std::string source =
        trim(property(props, {"Data Source", "Server", "Address", "Addr", "Network Address"}));
    if (source.empty()) throw EDatabaseError("The connection string names no Data Source");
    // "tcp:host,port" is the same place as "host,port".
    if (lower(source.substr(0, 4)) == "tcp:") source = trim(source.substr(4));

    std::string host = source, port;
    if (size_t comma = source.find(','); comma != std::string::npos) {
        host = trim(source.substr(0, comma));
        port = trim(source.substr(comma + 1));
        bool digits =
            !port.empty() && port.size() <= 5 &&
            std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
        if (!digits || std::stoi(port) < 1 || std::stoi(port) > 65535)
            throw EDatabaseError("The Data Source port is not a number from 1 to 65535");
        if (host.empty()) throw EDatabaseError("The Data Source names no server");
    }
    // The local server's usual short names.
    if (host == "." || lower(host) == "(local)") host = "localhost";

    std::string out = OdbcPair("Driver", OdbcDriverName());
    // "host\instance" goes as it is: the driver asks the server's browser for the port.
    out += ";" + OdbcPair("Server", host);
    if (!port.empty()) out += ";Port=" + port;
    std::string catalog = property(props, {"Initial Catalog", "Database"});
    if (!catalog.empty()) out += ";" + OdbcPair("Database", catalog);
    out += ";" + OdbcPair("UID", property(props, {"User ID", "UID", "User"}));
    out += ";" + OdbcPair("PWD", property(props, {"Password", "PWD"}));
    out += ";TDS_Version=7.4;ClientCharset=UTF-8";
    return out;
}
