#include "Odbc.h"

#include "Exception.h"
#include "Unicode.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>

namespace {
std::atomic<int> loginTimeout{15};
std::atomic<int> queryTimeout{30};

static_assert(sizeof(SQLWCHAR) == sizeof(char16_t), "unixODBC's SQLWCHAR is 16 bits wide");

SQLWCHAR* wide(std::u16string& s) {
    return reinterpret_cast<SQLWCHAR*>(s.data());
}

// Overwrites text that held a secret before its memory goes back to the heap.
void wipe(std::u16string& s) {
    if (!s.empty()) explicit_bzero(s.data(), s.size() * sizeof(char16_t));
}

std::string stripVendorPrefixes(std::string m) {
    size_t at = 0;
    while (at < m.size() && m[at] == '[') {
        size_t close = m.find(']', at);
        if (close == std::string::npos) break;
        at = close + 1;
    }
    m.erase(0, at);
    while (!m.empty() && (m.back() == '\n' || m.back() == '\r' || m.back() == ' '))
        m.pop_back();
    return m;
}

void replaceAll(std::string& text, const std::string& what, const std::string& with) {
    if (what.empty()) return;
    for (size_t at = text.find(what); at != std::string::npos;
         at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}
} // namespace

std::u16string Utf8ToUtf16(std::string_view s) {
    std::u16string out(s.size(), u'\0');
    const size_t n = DecodeUtf8(s, out.data());
    if (n == SIZE_MAX) throw EDatabaseError("The text is not valid UTF-8");
    out.resize(n);
    return out;
}

std::string Utf16ToUtf8(std::u16string_view s) {
    std::string out;
    AppendUtf8(out, s);
    return out;
}

void SetOdbcLoginTimeout(int seconds) {
    loginTimeout = seconds < 0 ? 0 : seconds;
}
int OdbcLoginTimeout() {
    return loginTimeout;
}
void SetOdbcQueryTimeout(int seconds) {
    queryTimeout = seconds < 0 ? 0 : seconds;
}
int OdbcQueryTimeout() {
    return queryTimeout;
}

std::vector<TOdbcDiagnostic> OdbcDiagnostics(SQLSMALLINT handleType, SQLHANDLE handle) {
    std::vector<TOdbcDiagnostic> out;
    if (handle == SQL_NULL_HANDLE) return out;
    for (SQLSMALLINT record = 1;; ++record) {
        SQLWCHAR state[6] = {};
        SQLINTEGER native = 0;
        std::u16string text(512, u'\0');
        SQLSMALLINT length = 0;
        SQLRETURN rc = SQLGetDiagRecW(handleType, handle, record, state, &native, wide(text),
                                      static_cast<SQLSMALLINT>(text.size()), &length);
        if (rc == SQL_SUCCESS_WITH_INFO && length >= static_cast<SQLSMALLINT>(text.size())) {
            text.assign(length + 1, u'\0');
            rc = SQLGetDiagRecW(handleType, handle, record, state, &native, wide(text),
                                static_cast<SQLSMALLINT>(text.size()), &length);
        }
        if (!SQL_SUCCEEDED(rc)) break;
        text.resize(std::min<size_t>(length, text.size()));
        TOdbcDiagnostic d;
        d.State = Utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(state), 5));
        d.Native = native;
        d.Message = stripVendorPrefixes(Utf16ToUtf8(text));
        out.push_back(std::move(d));
    }
    return out;
}

std::string OdbcMessage(const std::vector<TOdbcDiagnostic>& records) {
    std::string out;
    for (const auto& r : records) {
        if (!out.empty()) out += '\n';
        out += r.Message + " (SQLSTATE " + r.State;
        if (r.Native != 0) out += ", error " + std::to_string(r.Native);
        out += ")";
    }
    return out;
}

TOdbcHandle::TOdbcHandle(SQLSMALLINT type, SQLHANDLE parent) : type_(type) {
    SQLRETURN rc = SQLAllocHandle(type, parent, &handle_);
    if (!SQL_SUCCEEDED(rc)) {
        handle_ = SQL_NULL_HANDLE;
        // A failed statement or connection allocation leaves its reasons on the parent.
        std::string why;
        if (parent != SQL_NULL_HANDLE)
            why = OdbcMessage(
                OdbcDiagnostics(type == SQL_HANDLE_STMT ? SQL_HANDLE_DBC : SQL_HANDLE_ENV, parent));
        throw EDatabaseError(why.empty() ? "The ODBC driver manager could not allocate a handle"
                                         : why);
    }
}

TOdbcHandle::TOdbcHandle(TOdbcHandle&& other) noexcept
    : type_(other.type_), handle_(other.handle_) {
    other.handle_ = SQL_NULL_HANDLE;
}

TOdbcHandle& TOdbcHandle::operator=(TOdbcHandle&& other) noexcept {
    if (this != &other) {
        Reset();
        type_ = other.type_;
        handle_ = other.handle_;
        other.handle_ = SQL_NULL_HANDLE;
    }
    return *this;
}

TOdbcHandle::~TOdbcHandle() {
    Reset();
}

void TOdbcHandle::Reset() {
    if (handle_ != SQL_NULL_HANDLE) SQLFreeHandle(type_, handle_);
    handle_ = SQL_NULL_HANDLE;
}

TOdbcConnection::TOdbcConnection() {
    env_ = TOdbcHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE);
    SQLRETURN rc = SQLSetEnvAttr(env_.Get(), SQL_ATTR_ODBC_VERSION,
                                 reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    Check(rc, SQL_HANDLE_ENV, env_.Get(), "SQLSetEnvAttr");
    dbc_ = TOdbcHandle(SQL_HANDLE_DBC, env_.Get());
}

TOdbcConnection::~TOdbcConnection() {
    Disconnect();
}

void TOdbcConnection::Connect(const std::string& connectionString, const std::string& secret) {
    if (connected_) throw EDatabaseError("The connection is already open");
    secret_ = secret;
    if (int t = OdbcLoginTimeout(); t > 0) {
        auto value = reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(t));
        Check(SQLSetConnectAttr(dbc_.Get(), SQL_ATTR_LOGIN_TIMEOUT, value, 0), SQL_HANDLE_DBC,
              dbc_.Get(), "SQLSetConnectAttr");
        Check(SQLSetConnectAttr(dbc_.Get(), SQL_ATTR_CONNECTION_TIMEOUT, value, 0), SQL_HANDLE_DBC,
              dbc_.Get(), "SQLSetConnectAttr");
    }
    std::u16string text = Utf8ToUtf16(connectionString);
    SQLSMALLINT outLength = 0;
    SQLRETURN rc =
        SQLDriverConnectW(dbc_.Get(), nullptr, wide(text), static_cast<SQLSMALLINT>(text.size()),
                          nullptr, 0, &outLength, SQL_DRIVER_NOPROMPT);
    wipe(text);
    // The secret is only kept while the login's messages are read.
    struct Forget {
        std::string& s;
        ~Forget() {
            if (!s.empty()) explicit_bzero(s.data(), s.size());
            s.clear();
        }
    } forget{secret_};
    Check(rc, SQL_HANDLE_DBC, dbc_.Get(), "SQLDriverConnectW");
    connected_ = true;
    broken_ = false;
}

void TOdbcConnection::Disconnect() {
    if (connected_) SQLDisconnect(dbc_.Get());
    connected_ = false;
}

TOdbcStatement TOdbcConnection::NewStatement() {
    if (broken_)
        throw EDatabaseError("The connection to the server was lost; it must be opened again");
    if (!connected_) throw EDatabaseError("The connection is not open");
    return TOdbcStatement(*this);
}

void TOdbcConnection::Check(SQLRETURN rc, SQLSMALLINT handleType, SQLHANDLE handle,
                            const char* what) {
    if (SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA) return;
    if (rc == SQL_INVALID_HANDLE) throw EDatabaseError(std::string(what) + ": invalid handle");
    Raise(handleType, handle, what);
}

void TOdbcConnection::Raise(SQLSMALLINT handleType, SQLHANDLE handle, const char* what) {
    auto records = OdbcDiagnostics(handleType, handle);
    for (const auto& r : records)
        if (r.State.rfind("08", 0) == 0) broken_ = true;
    // A server that went away mid-result is reported as a mere warning (01000, 20017);
    // the driver's own view of the link settles it.
    if (connected_ && !broken_) {
        SQLUINTEGER dead = SQL_CD_FALSE;
        if (SQL_SUCCEEDED(
                SQLGetConnectAttr(dbc_.Get(), SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr)) &&
            dead == SQL_CD_TRUE)
            broken_ = true;
    }
    std::string message = OdbcMessage(records);
    if (message.empty()) message = std::string(what) + " failed without a message from the driver";
    // Too short a secret would blank out ordinary words; such secrets are not worth hiding.
    if (secret_.size() >= 4) replaceAll(message, secret_, "****");
    throw EDatabaseError(message);
}

TOdbcStatement::TOdbcStatement(TOdbcConnection& connection)
    : connection_(&connection), stmt_(SQL_HANDLE_STMT, connection.dbc_.Get()) {}

TOdbcStatement::TOdbcStatement(TOdbcStatement&&) noexcept = default;
TOdbcStatement::~TOdbcStatement() = default;

void TOdbcStatement::check(SQLRETURN rc, const char* what) {
    connection_->Check(rc, SQL_HANDLE_STMT, stmt_.Get(), what);
}

void TOdbcStatement::SetQueryTimeout(int seconds) {
    check(SQLSetStmtAttr(Handle(), SQL_ATTR_QUERY_TIMEOUT,
                         reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(seconds)), 0),
          "SQLSetStmtAttr");
}

TOdbcStatement::TBoundParam& TOdbcStatement::param(SQLUSMALLINT number) {
    if (number == 0) throw EDatabaseError("Parameters are numbered from 1");
    if (params_.size() < number) params_.resize(number);
    params_[number - 1] = std::make_unique<TBoundParam>();
    return *params_[number - 1];
}

void TOdbcStatement::BindText(SQLUSMALLINT number, const std::optional<std::string>& value) {
    if (!value) return BindNull(number);
    TBoundParam& p = param(number);
    p.Wide = Utf8ToUtf16(*value);
    SQLULEN chars = std::max<size_t>(p.Wide.size(), 1);
    p.Indicator = static_cast<SQLLEN>(p.Wide.size() * sizeof(SQLWCHAR));
    // Past 4,000 characters NVARCHAR(n) no longer fits; the long type carries it.
    SQLSMALLINT sqlType = chars > 4000 ? SQL_WLONGVARCHAR : SQL_WVARCHAR;
    check(SQLBindParameter(Handle(), number, SQL_PARAM_INPUT, SQL_C_WCHAR, sqlType, chars, 0,
                           p.Wide.data(), p.Indicator, &p.Indicator),
          "SQLBindParameter");
}

void TOdbcStatement::BindInteger(SQLUSMALLINT number, int64_t value) {
    TBoundParam& p = param(number);
    p.Integer = value;
    check(SQLBindParameter(Handle(), number, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 19, 0,
                           &p.Integer, 0, nullptr),
          "SQLBindParameter");
}

void TOdbcStatement::BindDouble(SQLUSMALLINT number, double value) {
    TBoundParam& p = param(number);
    p.Double = value;
    check(SQLBindParameter(Handle(), number, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 15, 0,
                           &p.Double, 0, nullptr),
          "SQLBindParameter");
}

void TOdbcStatement::BindDecimal(SQLUSMALLINT number, const std::string& text) {
    TBoundParam& p = param(number);
    p.Narrow = text;
    p.Indicator = static_cast<SQLLEN>(p.Narrow.size());
    check(SQLBindParameter(Handle(), number, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_DECIMAL, 19, 4,
                           p.Narrow.data(), p.Indicator, &p.Indicator),
          "SQLBindParameter");
}

void TOdbcStatement::BindTimestamp(SQLUSMALLINT number, const SQL_TIMESTAMP_STRUCT& value) {
    TBoundParam& p = param(number);
    p.Timestamp = value;
    check(SQLBindParameter(Handle(), number, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP,
                           SQL_TYPE_TIMESTAMP, 23, 3, &p.Timestamp, sizeof p.Timestamp, nullptr),
          "SQLBindParameter");
}

void TOdbcStatement::BindNull(SQLUSMALLINT number) {
    TBoundParam& p = param(number);
    p.Indicator = SQL_NULL_DATA;
    check(SQLBindParameter(Handle(), number, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, 1, 0,
                           nullptr, 0, &p.Indicator),
          "SQLBindParameter");
}

void TOdbcStatement::ExecDirect(const std::string& sql) {
    std::u16string text = Utf8ToUtf16(sql);
    check(SQLExecDirectW(Handle(), wide(text), static_cast<SQLINTEGER>(text.size())),
          "SQLExecDirectW");
}

SQLSMALLINT TOdbcStatement::NumResultCols() {
    SQLSMALLINT n = 0;
    check(SQLNumResultCols(Handle(), &n), "SQLNumResultCols");
    return n;
}

TOdbcColumn TOdbcStatement::DescribeColumn(SQLUSMALLINT number) {
    TOdbcColumn c;
    std::u16string name(128, u'\0');
    SQLSMALLINT nameLength = 0, nullable = SQL_NULLABLE_UNKNOWN;
    auto describe = [&] {
        return SQLDescribeColW(Handle(), number, wide(name), static_cast<SQLSMALLINT>(name.size()),
                               &nameLength, &c.SqlType, &c.Size, &c.Digits, &nullable);
    };
    SQLRETURN rc = describe();
    if (SQL_SUCCEEDED(rc) && nameLength >= static_cast<SQLSMALLINT>(name.size())) {
        name.assign(nameLength + 1, u'\0');
        rc = describe();
    }
    check(rc, "SQLDescribeColW");
    name.resize(std::min<size_t>(nameLength, name.size()));
    c.Name = Utf16ToUtf8(name);
    c.Nullable = nullable != SQL_NO_NULLS;
    return c;
}

bool TOdbcStatement::Fetch() {
    SQLRETURN rc = SQLFetch(Handle());
    if (rc == SQL_NO_DATA) return false;
    check(rc, "SQLFetch");
    return true;
}

bool TOdbcStatement::MoreResults() {
    SQLRETURN rc = SQLMoreResults(Handle());
    if (rc == SQL_NO_DATA) return false;
    check(rc, "SQLMoreResults");
    return true;
}

SQLLEN TOdbcStatement::RowCount() {
    SQLLEN n = 0;
    check(SQLRowCount(Handle(), &n), "SQLRowCount");
    return n;
}

namespace {
// Reads a value in pieces: a long value comes back truncated (01004) with the length
// still to come, or SQL_NO_TOTAL when the driver does not know it.
template <typename Char, typename Check>
bool appendPieces(SQLHSTMT stmt, SQLUSMALLINT column, SQLSMALLINT cType,
                  std::basic_string<Char>& out, Check&& check) {
    Char buffer[2048];
    const SQLLEN capacity = sizeof buffer;
    for (;;) {
        SQLLEN indicator = 0;
        SQLRETURN rc = SQLGetData(stmt, column, cType, buffer, capacity, &indicator);
        if (rc == SQL_NO_DATA) return true;
        check(rc);
        if (indicator == SQL_NULL_DATA) return false;
        size_t bytes;
        if (indicator == SQL_NO_TOTAL || indicator >= capacity)
            bytes = capacity - sizeof(Char); // filled, less the terminator
        else
            bytes = static_cast<size_t>(indicator);
        out.append(buffer, bytes / sizeof(Char));
        if (rc == SQL_SUCCESS) return true;
    }
}
template <typename Char, typename Check>
bool getPieces(SQLHSTMT stmt, SQLUSMALLINT column, SQLSMALLINT cType, std::basic_string<Char>& out,
               Check&& check) {
    out.clear();
    return appendPieces(stmt, column, cType, out, check);
}
template <typename T, typename Check>
std::optional<T> getFixed(SQLHSTMT stmt, SQLUSMALLINT column, SQLSMALLINT cType, Check&& check) {
    T value{};
    SQLLEN indicator = 0;
    check(SQLGetData(stmt, column, cType, &value, sizeof value, &indicator));
    if (indicator == SQL_NULL_DATA) return std::nullopt;
    return value;
}

} // namespace

std::optional<std::string> TOdbcStatement::GetText(SQLUSMALLINT column) {
    // Most values fit one buffer: they go to UTF-8 straight from it, with no UTF-16 string
    // in between. Longer ones are gathered in pieces first.
    char16_t buffer[1024];
    const SQLLEN capacity = sizeof buffer;
    SQLLEN indicator = 0;
    SQLRETURN rc = SQLGetData(Handle(), column, SQL_C_WCHAR, buffer, capacity, &indicator);
    if (rc == SQL_NO_DATA) return std::string();
    check(rc, "SQLGetData");
    if (indicator == SQL_NULL_DATA) return std::nullopt;
    const bool whole = indicator != SQL_NO_TOTAL && indicator < capacity;
    const size_t bytes = whole ? static_cast<size_t>(indicator) : capacity - sizeof(char16_t);
    std::u16string_view first(buffer, bytes / sizeof(char16_t));
    if (rc == SQL_SUCCESS) return Utf16ToUtf8(first);
    std::u16string text(first);
    auto ck = [&](SQLRETURN r) { check(r, "SQLGetData"); };
    appendPieces<char16_t>(Handle(), column, SQL_C_WCHAR, text, ck);
    return Utf16ToUtf8(text);
}

std::optional<std::string> TOdbcStatement::GetChars(SQLUSMALLINT column) {
    std::string text;
    auto ck = [&](SQLRETURN rc) { check(rc, "SQLGetData"); };
    if (!getPieces<char>(Handle(), column, SQL_C_CHAR, text, ck)) return std::nullopt;
    return text;
}

std::optional<int64_t> TOdbcStatement::GetInteger(SQLUSMALLINT column) {
    return getFixed<int64_t>(Handle(), column, SQL_C_SBIGINT,
                             [&](SQLRETURN rc) { check(rc, "SQLGetData"); });
}

std::optional<double> TOdbcStatement::GetDouble(SQLUSMALLINT column) {
    return getFixed<double>(Handle(), column, SQL_C_DOUBLE,
                            [&](SQLRETURN rc) { check(rc, "SQLGetData"); });
}

std::optional<SQL_TIMESTAMP_STRUCT> TOdbcStatement::GetTimestamp(SQLUSMALLINT column) {
    return getFixed<SQL_TIMESTAMP_STRUCT>(Handle(), column, SQL_C_TYPE_TIMESTAMP,
                                          [&](SQLRETURN rc) { check(rc, "SQLGetData"); });
}

std::optional<SQL_TIME_STRUCT> TOdbcStatement::GetTime(SQLUSMALLINT column) {
    return getFixed<SQL_TIME_STRUCT>(Handle(), column, SQL_C_TYPE_TIME,
                                     [&](SQLRETURN rc) { check(rc, "SQLGetData"); });
}

struct TOdbcStatement::TBlock {
    struct TColumn {
        TOdbcBinding Binding;
        SQLLEN Width = 0;       // bytes of one row's value
        std::vector<char> Data; // Width bytes a row
        std::vector<SQLLEN> Indicators;
    };
    std::vector<TColumn> Columns;
    SQLULEN Fetched = 0;
    std::vector<SQLUSMALLINT> Status;
    // Buffers for `rows` rows of these columns.
    void Shape(const std::vector<TOdbcBinding>& columns, SQLULEN rows);
};

namespace {
// A block of about this many bytes keeps a wide result's buffers small while still
// taking many rows a call.
constexpr SQLLEN kBlockBytes = 256 * 1024;
constexpr SQLULEN kMaxBlockRows = 512;

SQLLEN widthOf(const TOdbcBinding& b) {
    switch (b.Buffer) {
    case TOdbcBuffer::Text:
        return b.TextBytes + 1;
    case TOdbcBuffer::Utf16:
        return b.TextBytes;
    case TOdbcBuffer::Integer:
        return sizeof(int64_t);
    case TOdbcBuffer::Double:
        return sizeof(double);
    case TOdbcBuffer::Timestamp:
        return sizeof(SQL_TIMESTAMP_STRUCT);
    case TOdbcBuffer::Time:
        return sizeof(SQL_TIME_STRUCT);
    }
    return 0;
}

SQLSMALLINT cTypeOf(TOdbcBuffer b) {
    switch (b) {
    case TOdbcBuffer::Text:
        return SQL_C_CHAR;
    case TOdbcBuffer::Utf16:
        return SQL_C_BINARY;
    case TOdbcBuffer::Integer:
        return SQL_C_SBIGINT;
    case TOdbcBuffer::Double:
        return SQL_C_DOUBLE;
    case TOdbcBuffer::Timestamp:
        return SQL_C_TYPE_TIMESTAMP;
    case TOdbcBuffer::Time:
        return SQL_C_TYPE_TIME;
    }
    return SQL_C_CHAR;
}

SQLPOINTER attrValue(SQLULEN v) {
    return reinterpret_cast<SQLPOINTER>(v);
}
} // namespace

void TOdbcStatement::TBlock::Shape(const std::vector<TOdbcBinding>& columns, SQLULEN rows) {
    Status.assign(rows, SQL_ROW_NOROW);
    Columns.resize(columns.size());
    for (size_t i = 0; i < columns.size(); ++i) {
        auto& c = Columns[i];
        c.Binding = columns[i];
        c.Width = widthOf(c.Binding);
        c.Data.assign(static_cast<size_t>(c.Width) * rows, '\0');
        c.Indicators.assign(rows, 0);
    }
}

void TOdbcStatement::BindColumns(const std::vector<TOdbcBinding>& columns, SQLULEN rows) {
    UnbindColumns();
    if (columns.empty()) throw EDatabaseError("A result without columns cannot be bound");
    if (columns.size() > 0xFFFF) throw EDatabaseError("Too many columns");
    SQLLEN rowBytes = 0;
    for (const auto& c : columns) {
        if ((c.Buffer == TOdbcBuffer::Text || c.Buffer == TOdbcBuffer::Utf16) && c.TextBytes <= 0)
            throw EDatabaseError("A text column needs a buffer size");
        rowBytes += widthOf(c) + static_cast<SQLLEN>(sizeof(SQLLEN));
    }
    if (rows == 0)
        rows = std::clamp<SQLULEN>(static_cast<SQLULEN>(kBlockBytes / rowBytes), 1, kMaxBlockRows);

    // Owned before the driver is given any address in it.
    block_ = std::make_unique<TBlock>();
    TBlock& b = *block_;
    b.Shape(columns, rows);
    check(SQLSetStmtAttr(Handle(), SQL_ATTR_ROW_BIND_TYPE, attrValue(SQL_BIND_BY_COLUMN), 0),
          "SQLSetStmtAttr");
    check(SQLSetStmtAttr(Handle(), SQL_ATTR_ROW_ARRAY_SIZE, attrValue(rows), 0), "SQLSetStmtAttr");
    bindTo(b);
    current_ = &b;
}

void TOdbcStatement::bindTo(TBlock& b) {
    check(SQLSetStmtAttr(Handle(), SQL_ATTR_ROW_STATUS_PTR, b.Status.data(), 0), "SQLSetStmtAttr");
    check(SQLSetStmtAttr(Handle(), SQL_ATTR_ROWS_FETCHED_PTR, &b.Fetched, 0), "SQLSetStmtAttr");
    for (size_t i = 0; i < b.Columns.size(); ++i) {
        auto& c = b.Columns[i];
        check(SQLBindCol(Handle(), static_cast<SQLUSMALLINT>(i + 1), cTypeOf(c.Binding.Buffer),
                         c.Data.data(), c.Width, c.Indicators.data()),
              "SQLBindCol");
    }
}

SQLULEN TOdbcStatement::FetchBlock() {
    if (!block_) throw EDatabaseError("No columns are bound");
    return fetchInto(*block_);
}

void TOdbcStatement::ReadBlocks(const std::function<void(SQLULEN rows)>& each) {
    if (!block_) throw EDatabaseError("No columns are bound");
    const SQLULEN capacity = block_->Status.size();
    SQLULEN first = FetchBlock();
    if (first == 0) return;
    if (first < capacity) {
        // Nearly always the whole result: not worth a thread.
        for (SQLULEN n = first; n; n = FetchBlock())
            each(n);
        return;
    }

    // A second set of buffers of the same shape: the driver fills one while `each` reads
    // the other. Slot k is ready when ready[k] holds its rows (0: the end).
    TBlock spare;
    std::vector<TOdbcBinding> columns;
    for (const auto& c : block_->Columns)
        columns.push_back(c.Binding);
    spare.Shape(columns, capacity);
    TBlock* blocks[2] = {block_.get(), &spare};
    std::mutex m;
    std::condition_variable cv;
    std::optional<SQLULEN> ready[2] = {first, std::nullopt};
    int failedSlot = -1;
    std::exception_ptr failure;
    bool stop = false;

    std::thread fetcher([&] {
        for (int k = 1;; k ^= 1) {
            {
                std::unique_lock lock(m);
                cv.wait(lock, [&] { return stop || !ready[k]; });
                if (stop) return;
            }
            SQLULEN rows = 0;
            std::exception_ptr error;
            try {
                bindTo(*blocks[k]);
                rows = fetchInto(*blocks[k]);
            } catch (...) {
                error = std::current_exception();
            }
            {
                std::lock_guard lock(m);
                ready[k] = rows;
                if (error) {
                    failure = error;
                    failedSlot = k;
                }
            }
            cv.notify_all();
            if (error || rows == 0) return;
        }
    });
    auto finish = [&] {
        {
            std::lock_guard lock(m);
            stop = true;
        }
        cv.notify_all();
        fetcher.join();
        // The driver must not keep the spare buffers' addresses.
        current_ = block_.get();
        try {
            bindTo(*block_);
        } catch (const EDatabaseError&) {
            UnbindColumns();
        }
    };
    try {
        for (int k = 0;; k ^= 1) {
            SQLULEN rows;
            {
                std::unique_lock lock(m);
                cv.wait(lock, [&] { return ready[k].has_value(); });
                if (k == failedSlot) std::rethrow_exception(failure);
                rows = *ready[k];
            }
            if (rows == 0) break;
            current_ = blocks[k];
            each(rows);
            {
                std::lock_guard lock(m);
                ready[k].reset();
            }
            cv.notify_all();
        }
    } catch (...) {
        finish();
        throw;
    }
    finish();
}

SQLULEN TOdbcStatement::fetchInto(TBlock& b) {
    b.Fetched = 0;
    SQLRETURN rc = SQLFetch(Handle());
    if (rc == SQL_NO_DATA) return 0;
    check(rc, "SQLFetch");
    const SQLULEN rows = std::min<SQLULEN>(b.Fetched, b.Status.size());
    // The driver marks a cut value's row as failed, without a message of its own: the
    // lengths are looked at first.
    for (size_t i = 0; i < b.Columns.size(); ++i) {
        const auto& c = b.Columns[i];
        // Room for the terminator SQL_C_CHAR always writes; binary has none.
        SQLLEN room;
        if (c.Binding.Buffer == TOdbcBuffer::Text)
            room = c.Width - 1;
        else if (c.Binding.Buffer == TOdbcBuffer::Utf16)
            room = c.Width;
        else
            continue;
        for (SQLULEN r = 0; r < rows; ++r) {
            SQLLEN n = c.Indicators[r];
            // A value the buffer could not hold whole is an error, never a shorter text.
            if (n != SQL_NULL_DATA && (n < 0 || n > room))
                throw EDatabaseError(
                    "A value of column " +
                    (c.Binding.Name.empty() ? std::to_string(i + 1) : c.Binding.Name) +
                    " is longer than its declared size allows");
        }
    }
    for (SQLULEN r = 0; r < rows; ++r)
        if (b.Status[r] == SQL_ROW_ERROR)
            connection_->Raise(SQL_HANDLE_STMT, stmt_.Get(), "SQLFetch");
    return rows;
}

template <typename T> T TOdbcStatement::bound(SQLUSMALLINT column, SQLULEN row) const {
    const auto& c = current_->Columns[column - 1];
    T value;
    std::memcpy(&value, c.Data.data() + row * c.Width, sizeof value);
    return value;
}

bool TOdbcStatement::BoundNull(SQLUSMALLINT column, SQLULEN row) const {
    return current_->Columns[column - 1].Indicators[row] == SQL_NULL_DATA;
}

std::string_view TOdbcStatement::BoundTextView(SQLUSMALLINT column, SQLULEN row,
                                               std::string& scratch) const {
    const auto& c = current_->Columns[column - 1];
    const char* at = c.Data.data() + row * c.Width;
    const auto bytes = static_cast<size_t>(c.Indicators[row]);
    if (c.Binding.Buffer != TOdbcBuffer::Utf16) return std::string_view(at, bytes);
    scratch.clear();
    AppendUtf8(scratch, at, bytes / sizeof(char16_t));
    return scratch;
}

int64_t TOdbcStatement::BoundInteger(SQLUSMALLINT column, SQLULEN row) const {
    return bound<int64_t>(column, row);
}

double TOdbcStatement::BoundDouble(SQLUSMALLINT column, SQLULEN row) const {
    return bound<double>(column, row);
}

SQL_TIMESTAMP_STRUCT TOdbcStatement::BoundTimestamp(SQLUSMALLINT column, SQLULEN row) const {
    return bound<SQL_TIMESTAMP_STRUCT>(column, row);
}

SQL_TIME_STRUCT TOdbcStatement::BoundTime(SQLUSMALLINT column, SQLULEN row) const {
    return bound<SQL_TIME_STRUCT>(column, row);
}

void TOdbcStatement::UnbindColumns() {
    if (!block_) return;
    SQLFreeStmt(Handle(), SQL_UNBIND);
    SQLSetStmtAttr(Handle(), SQL_ATTR_ROW_ARRAY_SIZE, attrValue(1), 0);
    SQLSetStmtAttr(Handle(), SQL_ATTR_ROW_STATUS_PTR, nullptr, 0);
    SQLSetStmtAttr(Handle(), SQL_ATTR_ROWS_FETCHED_PTR, nullptr, 0);
    block_.reset();
    current_ = nullptr;
}

void TOdbcStatement::CloseCursor() {
    SQLFreeStmt(Handle(), SQL_CLOSE);
}
