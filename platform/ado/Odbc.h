#pragma once
// A thin owner of the ODBC C API's handles (environment, connection, statement) and
// of its diagnostics. Every failure raises EDatabaseError with the driver's and the
// server's messages; nothing here ever puts a connection string into a message.
#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// unixODBC's SQLWCHAR is UTF-16; text crosses the API in that form.
// Malformed UTF-8 raises EDatabaseError (it would reach the server garbled otherwise).
std::u16string Utf8ToUtf16(std::string_view text);
// Unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(std::u16string_view text);

// Time limits, in seconds, for opening a connection and for one statement. Tests set
// short ones; 0 means no limit (the driver's own default).
void SetOdbcLoginTimeout(int seconds);
int OdbcLoginTimeout();
void SetOdbcQueryTimeout(int seconds);
int OdbcQueryTimeout();

// One diagnostic record, as SQLGetDiagRecW reports it.
struct TOdbcDiagnostic {
    std::string State; // SQLSTATE, five characters
    SQLINTEGER Native = 0;
    std::string Message; // the vendor prefixes ("[FreeTDS][SQL Server]") removed
};

// All records of a handle, in order.
std::vector<TOdbcDiagnostic> OdbcDiagnostics(SQLSMALLINT handleType, SQLHANDLE handle);
// The records as one message: one line each, "text (SQLSTATE s, error n)".
std::string OdbcMessage(const std::vector<TOdbcDiagnostic>& records);

// Owns one handle of any kind and frees it.
class TOdbcHandle {
public:
    TOdbcHandle() = default;
    TOdbcHandle(SQLSMALLINT type, SQLHANDLE parent); // allocates; raises on failure
    TOdbcHandle(TOdbcHandle&& other) noexcept;
    TOdbcHandle& operator=(TOdbcHandle&& other) noexcept;
    TOdbcHandle(const TOdbcHandle&) = delete;
    TOdbcHandle& operator=(const TOdbcHandle&) = delete;
    ~TOdbcHandle();

    SQLHANDLE Get() const { return handle_; }
    SQLSMALLINT Type() const { return type_; }
    void Reset();

private:
    SQLSMALLINT type_ = 0;
    SQLHANDLE handle_ = SQL_NULL_HANDLE;
};

class TOdbcStatement;

// An environment and one connection on it. One statement may be active at a time.
class TOdbcConnection {
public:
    TOdbcConnection();
    ~TOdbcConnection();
    TOdbcConnection(const TOdbcConnection&) = delete;
    TOdbcConnection& operator=(const TOdbcConnection&) = delete;

    // Opens the connection without prompting. `secret` (the password) is removed from any
    // login message the driver returns, should the driver ever echo it; it is not kept.
    void Connect(const std::string& connectionString, const std::string& secret);
    void Disconnect();
    bool Connected() const { return connected_; }
    // After a communication failure the connection cannot be used again.
    bool Broken() const { return broken_; }

    // A new statement; raises when the connection is closed or broken.
    TOdbcStatement NewStatement();

    // Raises EDatabaseError from the records of `handle` when `rc` is a failure, marking
    // the connection broken when the records say the link to the server is gone.
    void Check(SQLRETURN rc, SQLSMALLINT handleType, SQLHANDLE handle, const char* what);
    // The same raise whatever the return code: for a failure reported in a row's status.
    [[noreturn]] void Raise(SQLSMALLINT handleType, SQLHANDLE handle, const char* what);

private:
    friend class TOdbcStatement;
    TOdbcHandle env_;
    TOdbcHandle dbc_;
    std::string secret_;
    bool connected_ = false;
    bool broken_ = false;
};

// What SQLDescribeColW says of one result column.
struct TOdbcColumn {
    std::string Name;
    SQLSMALLINT SqlType = 0;
    SQLULEN Size = 0;
    SQLSMALLINT Digits = 0;
    bool Nullable = true;
};

// How a bound column's values are held in its buffer.
enum class TOdbcBuffer {
    Text,      // UTF-8 (SQL_C_CHAR; the driver converts to the client character set)
    Utf16,     // NVARCHAR's own UTF-16 (SQL_C_BINARY: the driver copies it unconverted)
    Integer,   // SQL_C_SBIGINT
    Double,    // SQL_C_DOUBLE
    Timestamp, // SQL_C_TYPE_TIMESTAMP
    Time,      // SQL_C_TYPE_TIME
};

struct TOdbcBinding {
    std::string Name; // for messages
    TOdbcBuffer Buffer = TOdbcBuffer::Text;
    // Text, Utf16: the longest value in bytes the buffer must hold, no terminator counted.
    SQLLEN TextBytes = 0;
};

// One statement. Parameters are bound by the caller's values and kept alive here until
// the statement ends.
class TOdbcStatement {
public:
    explicit TOdbcStatement(TOdbcConnection& connection);
    TOdbcStatement(TOdbcStatement&&) noexcept;
    ~TOdbcStatement();

    void SetQueryTimeout(int seconds);
    // Text bound as SQL_C_WCHAR to an NVARCHAR parameter; null for std::nullopt.
    void BindText(SQLUSMALLINT number, const std::optional<std::string>& value);
    void BindInteger(SQLUSMALLINT number, int64_t value);
    void BindDouble(SQLUSMALLINT number, double value);
    // Exact decimal text ("12.3400") sent as DECIMAL(19,4).
    void BindDecimal(SQLUSMALLINT number, const std::string& text);
    void BindTimestamp(SQLUSMALLINT number, const SQL_TIMESTAMP_STRUCT& value);
    void BindNull(SQLUSMALLINT number);

    // Runs the statement text once with the bound parameters.
    void ExecDirect(const std::string& sql);
    SQLSMALLINT NumResultCols();
    TOdbcColumn DescribeColumn(SQLUSMALLINT number);
    // Next row of the current result; false at its end.
    bool Fetch();
    // Next result of a batch; false when there is none.
    bool MoreResults();
    SQLLEN RowCount();

    // Values of the current row. Each returns std::nullopt for NULL.
    std::optional<std::string> GetText(SQLUSMALLINT column);  // UTF-8, any length
    std::optional<std::string> GetChars(SQLUSMALLINT column); // narrow text (numbers)
    std::optional<int64_t> GetInteger(SQLUSMALLINT column);
    std::optional<double> GetDouble(SQLUSMALLINT column);
    std::optional<SQL_TIMESTAMP_STRUCT> GetTimestamp(SQLUSMALLINT column);
    std::optional<SQL_TIME_STRUCT> GetTime(SQLUSMALLINT column);

    // Block reading: every column of the current result bound to buffers for up to
    // `rows` rows a fetch (0: as many as fit a few hundred kilobytes). Only for results whose
    // columns all have a bounded size; SQLGetData is not allowed on bound columns.
    void BindColumns(const std::vector<TOdbcBinding>& columns, SQLULEN rows = 0);
    // Reads the next block; the number of rows in it, 0 at the end. Raises the driver's
    // message when a row failed, and a clear error when a text is longer than its buffer
    // (it is never cut short).
    SQLULEN FetchBlock();
    // Reads every block left, calling `each` with its number of rows while the Bound*
    // accessors show it. A result of more than one block is fetched a block ahead on a
    // thread of its own, so that the driver's work overlaps `each`. An error of either
    // ends the reading and is raised once the fetching has stopped.
    void ReadBlocks(const std::function<void(SQLULEN rows)>& each);
    // Values of the current block: `row` from 0, `column` from 1.
    bool BoundNull(SQLUSMALLINT column, SQLULEN row) const;
    // UTF-8 text without a copy of its own: a view of the bound buffer, or of `scratch`
    // where it had to be converted; valid until the next fetch or use of `scratch`.
    std::string_view BoundTextView(SQLUSMALLINT column, SQLULEN row, std::string& scratch) const;
    int64_t BoundInteger(SQLUSMALLINT column, SQLULEN row) const;
    double BoundDouble(SQLUSMALLINT column, SQLULEN row) const;
    SQL_TIMESTAMP_STRUCT BoundTimestamp(SQLUSMALLINT column, SQLULEN row) const;
    SQL_TIME_STRUCT BoundTime(SQLUSMALLINT column, SQLULEN row) const;
    // Back to single rows read by SQLGetData.
    void UnbindColumns();

    // Ends the current result (discarding unread rows).
    void CloseCursor();
    SQLHSTMT Handle() const { return static_cast<SQLHSTMT>(stmt_.Get()); }

private:
    struct TBoundParam {
        std::u16string Wide;
        std::string Narrow;
        int64_t Integer = 0;
        double Double = 0;
        SQL_TIMESTAMP_STRUCT Timestamp{};
        SQLLEN Indicator = 0;
    };
    struct TBlock;
    TBoundParam& param(SQLUSMALLINT number);
    void check(SQLRETURN rc, const char* what);
    template <typename T> T bound(SQLUSMALLINT column, SQLULEN row) const;
    void bindTo(TBlock& b);
    SQLULEN fetchInto(TBlock& b);

    TOdbcConnection* connection_;
    // The bound buffers and the fetch counters the driver writes; heap-held so that their
    // addresses survive a move of the statement, and declared before the handle so that
    // they outlive it.
    std::unique_ptr<TBlock> block_;
    TBlock* current_ = nullptr; // the block the Bound* accessors read
    TOdbcHandle stmt_;
    // Stable addresses: the driver reads these at execution.
    std::vector<std::unique_ptr<TBoundParam>> params_;
};
