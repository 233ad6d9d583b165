// The SQL Server provider: a read-only session over ODBC (unixODBC and the FreeTDS
// driver by default). Results are read whole, to their end, one statement at a time.
#include "ConnectionString.h"
#include "Exception.h"
#include "Odbc.h"
#include "OdbcConnectionString.h"
#include "Provider.h"

#include <cmath>
#include <cstring>
#include <optional>

namespace {
// How one result column is read and what the data set is told of it.
enum class TReader { Text, Integer, Boolean, Double, Decimal, Timestamp, Time };

struct TColumnPlan {
    TColumnDesc Desc;
    TReader Reader = TReader::Text;
    // How a block of rows holds the column; unset for a column of unbounded size.
    std::optional<TOdbcBinding> Binding;
};

// NVARCHAR arrives as its own UTF-16, two bytes a unit of its size. Other text is sized in
// bytes of a code page, and a byte becomes at most three bytes of UTF-8 (a character of the
// basic plane takes at least one byte of any code page; one beyond it four bytes of both).
constexpr SQLLEN kUtf8BytesPerUnit = 3;
// Decimal text: up to 38 digits, sign, point and a leading zero.
constexpr SQLLEN kDecimalTextBytes = 48;

std::optional<TOdbcBinding> bindingOf(const TColumnPlan& p, const TOdbcColumn& c) {
    TOdbcBinding b;
    b.Name = c.Name;
    switch (p.Reader) {
    case TReader::Text:
        if (p.Desc.DataType != TFieldType::ftWideString) return std::nullopt;
        switch (c.SqlType) {
        case SQL_CHAR:
        case SQL_VARCHAR:
        case SQL_WCHAR:
        case SQL_WVARCHAR:
        case SQL_GUID:
            break;
        default:
            return std::nullopt; // binary and others: their text form keeps to SQLGetData
        }
        if (c.SqlType == SQL_WCHAR || c.SqlType == SQL_WVARCHAR) {
            b.Buffer = TOdbcBuffer::Utf16;
            b.TextBytes = 2 * static_cast<SQLLEN>(p.Desc.Size);
        } else {
            b.Buffer = TOdbcBuffer::Text;
            b.TextBytes = kUtf8BytesPerUnit * p.Desc.Size;
        }
        return b;
    case TReader::Decimal:
        b.Buffer = TOdbcBuffer::Text;
        b.TextBytes = kDecimalTextBytes;
        return b;
    case TReader::Integer:
    case TReader::Boolean:
        b.Buffer = TOdbcBuffer::Integer;
        return b;
    case TReader::Double:
        b.Buffer = TOdbcBuffer::Double;
        return b;
    case TReader::Timestamp:
        b.Buffer = TOdbcBuffer::Timestamp;
        return b;
    case TReader::Time:
        b.Buffer = TOdbcBuffer::Time;
        return b;
    }
    return std::nullopt;
}

TColumnPlan planColumn(const TOdbcColumn& c) {
    TColumnPlan p;
    p.Desc.Name = c.Name;
    auto text = [&](TFieldType type, int size) {
        p.Desc.DataType = type;
        p.Desc.Size = size;
        p.Reader = TReader::Text;
    };
    switch (c.SqlType) {
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_WCHAR:
    case SQL_WVARCHAR:
        // (max) columns report no size or a huge one: they are memos.
        if (c.Size == 0 || c.Size > 8000)
            text(TFieldType::ftWideMemo, 0);
        else
            text(TFieldType::ftWideString, static_cast<int>(c.Size));
        break;
    case SQL_LONGVARCHAR:
    case SQL_WLONGVARCHAR:
        text(TFieldType::ftWideMemo, 0);
        break;
    case SQL_GUID:
        text(TFieldType::ftWideString, 38);
        break;
    case SQL_TINYINT:
    case SQL_SMALLINT:
        p.Desc.DataType = TFieldType::ftSmallint;
        p.Reader = TReader::Integer;
        break;
    case SQL_INTEGER:
        p.Desc.DataType = TFieldType::ftInteger;
        p.Reader = TReader::Integer;
        break;
    case SQL_BIGINT:
        p.Desc.DataType = TFieldType::ftLargeint;
        p.Reader = TReader::Integer;
        break;
    case SQL_BIT:
        p.Desc.DataType = TFieldType::ftBoolean;
        p.Reader = TReader::Boolean;
        break;
    case SQL_REAL:
    case SQL_FLOAT:
    case SQL_DOUBLE:
        p.Desc.DataType = TFieldType::ftFloat;
        p.Reader = TReader::Double;
        break;
    case SQL_DECIMAL:
    case SQL_NUMERIC:
        // money and smallmoney arrive as DECIMAL(19,4) and (10,4).
        p.Desc.DataType = TFieldType::ftBCD;
        p.Desc.Size = c.Digits;
        p.Reader = TReader::Decimal;
        break;
    case SQL_TYPE_TIMESTAMP:
    case SQL_TYPE_DATE:
    case SQL_DATETIME:
    case SQL_TIMESTAMP:
    case -155: // datetimeoffset
        p.Desc.DataType = TFieldType::ftDateTime;
        p.Reader = TReader::Timestamp;
        break;
    case SQL_TYPE_TIME:
    case -154: // time(n)
        p.Desc.DataType = TFieldType::ftDateTime;
        p.Reader = TReader::Time;
        break;
    default:
        // Binary and anything newer: the driver's text form (hex for binary).
        text(TFieldType::ftWideString,
             c.Size == 0 || c.Size > 4000 ? 0 : static_cast<int>(c.Size) * 2);
        if (p.Desc.Size == 0) p.Desc.DataType = TFieldType::ftWideMemo;
        break;
    }
    p.Binding = bindingOf(p, c);
    return p;
}

// Days from 1970-01-01 of a civil date (proleptic Gregorian).
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void civilFromDays(int64_t z, int& y, unsigned& m, unsigned& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<int>(static_cast<int64_t>(yoe) + era * 400 + (m <= 2));
}

const int64_t kSerialEpoch = daysFromCivil(1899, 12, 30);

double serialFromTimestamp(const SQL_TIMESTAMP_STRUCT& t) {
    double days = static_cast<double>(daysFromCivil(t.year, t.month, t.day) - kSerialEpoch);
    double seconds = t.hour * 3600.0 + t.minute * 60.0 + t.second + t.fraction / 1e9;
    return days + seconds / 86400.0;
}

SQL_TIMESTAMP_STRUCT timestampFromSerial(double serial) {
    // Whole milliseconds, so that 0.5 ms of float noise does not turn 10:00 into 09:59:59.999.
    int64_t ms = std::llround(serial * 86400000.0);
    int64_t days = ms >= 0 ? ms / 86400000 : -((-ms + 86399999) / 86400000);
    int64_t rest = ms - days * 86400000;
    SQL_TIMESTAMP_STRUCT t{};
    int y;
    unsigned m, d;
    civilFromDays(days + kSerialEpoch, y, m, d);
    t.year = static_cast<SQLSMALLINT>(y);
    t.month = static_cast<SQLUSMALLINT>(m);
    t.day = static_cast<SQLUSMALLINT>(d);
    t.hour = static_cast<SQLUSMALLINT>(rest / 3600000);
    t.minute = static_cast<SQLUSMALLINT>(rest / 60000 % 60);
    t.second = static_cast<SQLUSMALLINT>(rest / 1000 % 60);
    t.fraction = static_cast<SQLUINTEGER>(rest % 1000) * 1000000;
    return t;
}

std::string currencyText(int64_t scaled) {
    bool negative = scaled < 0;
    // Unsigned, so that the lowest value negates without overflow.
    uint64_t magnitude =
        negative ? 0 - static_cast<uint64_t>(scaled) : static_cast<uint64_t>(scaled);
    std::string frac = std::to_string(magnitude % 10000);
    frac.insert(0, 4 - frac.size(), '0');
    return (negative ? "-" : "") + std::to_string(magnitude / 10000) + "." + frac;
}

Variant decimalValue(std::string_view text, const TColumnPlan& plan) {
    try {
        return Variant::CurrencyFromText(text);
    } catch (const EVariantError&) {
        throw EDatabaseError("The value of column " + plan.Desc.Name +
                             " does not fit a four-decimal number");
    }
}

Variant timeValue(const SQL_TIME_STRUCT& t) {
    return Variant::FromDateTime((t.hour * 3600.0 + t.minute * 60.0 + t.second) / 86400.0);
}

// One value of the current block; the same values readValue gives.
Variant boundValue(const TOdbcStatement& st, SQLUSMALLINT column, SQLULEN row,
                   const TColumnPlan& plan, std::string& scratch) {
    if (st.BoundNull(column, row)) return Variant();
    switch (plan.Reader) {
    case TReader::Text:
        return Variant(st.BoundTextView(column, row, scratch));
    case TReader::Integer:
        return Variant(static_cast<long long>(st.BoundInteger(column, row)));
    case TReader::Boolean:
        return Variant(st.BoundInteger(column, row) != 0);
    case TReader::Double:
        return Variant(st.BoundDouble(column, row));
    case TReader::Decimal:
        return decimalValue(st.BoundTextView(column, row, scratch), plan);
    case TReader::Timestamp:
        return Variant::FromDateTime(serialFromTimestamp(st.BoundTimestamp(column, row)));
    case TReader::Time:
        return timeValue(st.BoundTime(column, row));
    }
    return Variant();
}

Variant readValue(TOdbcStatement& st, SQLUSMALLINT column, const TColumnPlan& plan) {
    switch (plan.Reader) {
    case TReader::Text: {
        auto v = st.GetText(column);
        return v ? Variant(std::move(*v)) : Variant();
    }
    case TReader::Integer: {
        auto v = st.GetInteger(column);
        return v ? Variant(static_cast<long long>(*v)) : Variant();
    }
    case TReader::Boolean: {
        auto v = st.GetInteger(column);
        return v ? Variant(*v != 0) : Variant();
    }
    case TReader::Double: {
        auto v = st.GetDouble(column);
        return v ? Variant(*v) : Variant();
    }
    case TReader::Decimal: {
        auto v = st.GetChars(column);
        return v ? decimalValue(*v, plan) : Variant();
    }
    case TReader::Timestamp: {
        auto v = st.GetTimestamp(column);
        return v ? Variant::FromDateTime(serialFromTimestamp(*v)) : Variant();
    }
    case TReader::Time: {
        auto v = st.GetTime(column);
        return v ? timeValue(*v) : Variant();
    }
    }
    return Variant();
}

class TOdbcProvider : public TProvider {
public:
    explicit TOdbcProvider(const TConnectionString& properties) {
        std::string text = BuildOdbcConnectionString(properties);
        std::string secret = properties.GetOr("Password", properties.GetOr("PWD", ""));
        try {
            connection_.Connect(text, secret);
        } catch (...) {
            forget(text);
            forget(secret);
            throw;
        }
        forget(text);
        forget(secret);
    }

    TProviderResult Query(const std::string& sql, const std::vector<Variant>& params) override {
        TOdbcStatement st = start(sql, params);
        // A batch may report row counts before its rows.
        while (st.NumResultCols() == 0)
            if (!st.MoreResults()) throw EDatabaseError("The statement returned no rows");

        TProviderResult result;
        std::vector<TColumnPlan> plans;
        SQLSMALLINT count = st.NumResultCols();
        for (SQLUSMALLINT i = 1; i <= count; ++i) {
            plans.push_back(planColumn(st.DescribeColumn(i)));
            result.Columns.push_back(plans.back().Desc);
        }
        std::vector<TOdbcBinding> bindings;
        for (const auto& p : plans)
            if (p.Binding) bindings.push_back(*p.Binding);
        if (bindings.size() == plans.size()) {
            // Every column bounded: rows come a block at a time into bound buffers.
            st.BindColumns(bindings);
            std::string scratch; // converted text, reused from value to value
            st.ReadBlocks([&](SQLULEN n) {
                for (SQLULEN r = 0; r < n; ++r) {
                    std::vector<Variant>& row = result.Rows.emplace_back();
                    row.reserve(count);
                    for (SQLUSMALLINT i = 1; i <= count; ++i)
                        row.push_back(boundValue(st, i, r, plans[i - 1], scratch));
                }
            });
            st.UnbindColumns();
        } else {
            // A long column is read in pieces, which only SQLGetData can do.
            while (st.Fetch()) {
                std::vector<Variant> row;
                row.reserve(count);
                for (SQLUSMALLINT i = 1; i <= count; ++i)
                    row.push_back(readValue(st, i, plans[i - 1]));
                result.Rows.push_back(std::move(row));
            }
        }
        // Later results of a batch are read too, so that their errors are not lost.
        while (st.MoreResults()) {
        }
        return result;
    }

    int64_t Execute(const std::string& sql, const std::vector<Variant>& params) override {
        TOdbcStatement st = start(sql, params);
        int64_t affected = st.RowCount();
        while (st.MoreResults()) {
        }
        return affected < 0 ? 0 : affected;
    }

    void Close() override { connection_.Disconnect(); }

private:
    static void forget(std::string& s) {
        if (!s.empty()) explicit_bzero(s.data(), s.size());
    }

    TOdbcStatement start(const std::string& sql, const std::vector<Variant>& params) {
        TOdbcStatement st = connection_.NewStatement();
        if (int t = OdbcQueryTimeout(); t > 0) st.SetQueryTimeout(t);
        for (size_t i = 0; i < params.size(); ++i) {
            if (i >= 0xFFFF) throw EDatabaseError("Too many parameters");
            auto n = static_cast<SQLUSMALLINT>(i + 1);
            const Variant& v = params[i];
            switch (v.Type()) {
            case TVarType::Null:
                st.BindNull(n);
                break;
            case TVarType::Integer:
            case TVarType::Boolean:
                st.BindInteger(n, v.AsInteger());
                break;
            case TVarType::Float:
                st.BindDouble(n, v.AsFloat());
                break;
            case TVarType::Currency:
                st.BindDecimal(n, currencyText(v.AsCurrencyScaled()));
                break;
            case TVarType::Text:
                st.BindText(n, v.AsString());
                break;
            case TVarType::DateTime:
                st.BindTimestamp(n, timestampFromSerial(v.AsDateTime()));
                break;
            }
        }
        st.ExecDirect(sql);
        return st;
    }

    TOdbcConnection connection_;
};
} // namespace

std::unique_ptr<TProvider> OpenOdbcProvider(const TConnectionString& properties) {
    return std::make_unique<TOdbcProvider>(properties);
}
