// The C interface the server's Python loads with ctypes: runs one SELECT against a catalog
// file of its own and encodes its rows as ROW tokens, batch by batch. Any value this path
// cannot send exactly as tds_types.Column would, and any SQLite error, ends a batch with
// "fall back": the Python side then takes over at that batch and reports what it reports.
#include <sqlite3.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Numbers.h"
#include "Texts.h"

namespace {

// Column kinds, in the order tds_native.py numbers them.
enum EKind { kInt, kFloat, kBit, kMoney, kDecimal, kNvarchar, kVarchar };
// Parameter types, likewise.
enum EParam { kNull, kInteger, kReal, kText, kBlob };

struct TColumn {
    int Kind;
    int Size;   // INT: 4 or 8; texts: characters (NVARCHAR) or bytes (VARCHAR)
    int Scale;  // DECIMAL
    int NBytes; // DECIMAL: the value's length byte, sign byte included
};

struct TRows {
    sqlite3* Db = nullptr;
    sqlite3_stmt* Stmt = nullptr;
    std::vector<TColumn> Columns;
    std::string Out;
    bool Done = false;
    ~TRows() {
        sqlite3_finalize(Stmt);
        sqlite3_close(Db);
    }
};

// `bytes` little-endian bytes of v, zeros past its eight.
void PutLe(std::string& out, uint64_t v, int bytes) {
    char b[16] = {};
    for (int i = 0; i < bytes && i < 8; ++i) {
        b[i] = static_cast<char>(v & 0xFF);
        v >>= 8;
    }
    out.append(b, bytes);
}

bool Units(sqlite3_stmt* st, int i, int type, int scale, __int128& units) {
    if (type == SQLITE_INTEGER)
        return qvrows::UnitsOfInteger(sqlite3_column_int64(st, i), scale, units);
    if (type == SQLITE_FLOAT)
        return qvrows::UnitsOfReal(sqlite3_column_double(st, i), scale, units);
    return false; // texts and blobs: Python reads them as decimal text or fails
}

bool Encode(const TColumn& c, sqlite3_stmt* st, int i, std::string& out) {
    int type = sqlite3_column_type(st, i);
    if (type == SQLITE_NULL) {
        if (c.Kind == kNvarchar || c.Kind == kVarchar)
            out.append("\xff\xff", 2);
        else
            out.push_back('\0');
        return true;
    }
    switch (c.Kind) {
    case kInt: {
        if (type != SQLITE_INTEGER) return false;
        int64_t v = sqlite3_column_int64(st, i);
        if (c.Size == 4 && (v < INT32_MIN || v > INT32_MAX)) return false;
        out.push_back(static_cast<char>(c.Size));
        PutLe(out, static_cast<uint64_t>(v), c.Size);
        return true;
    }
    case kFloat: {
        double v;
        if (type == SQLITE_INTEGER)
            v = static_cast<double>(sqlite3_column_int64(st, i));
        else if (type == SQLITE_FLOAT)
            v = sqlite3_column_double(st, i);
        else
            return false;
        uint64_t bits;
        std::memcpy(&bits, &v, 8);
        out.push_back(8);
        PutLe(out, bits, 8);
        return true;
    }
    case kBit: {
        bool v;
        if (type == SQLITE_INTEGER)
            v = sqlite3_column_int64(st, i) != 0;
        else if (type == SQLITE_FLOAT)
            v = sqlite3_column_double(st, i) != 0.0;
        else
            return false;
        out.append(v ? "\x01\x01" : "\x01\x00", 2);
        return true;
    }
    case kMoney: {
        __int128 u;
        if (!Units(st, i, type, 4, u) || u < INT64_MIN || u > INT64_MAX) return false;
        int64_t v = static_cast<int64_t>(u);
        out.push_back(8);
        PutLe(out, static_cast<uint32_t>(static_cast<int32_t>(v >> 32)), 4); // high half first
        PutLe(out, static_cast<uint32_t>(v & 0xFFFFFFFF), 4);
        return true;
    }
    case kDecimal: {
        __int128 u;
        if (!Units(st, i, type, c.Scale, u)) return false;
        unsigned __int128 mag = u < 0 ? -static_cast<unsigned __int128>(u) : u;
        int width = c.NBytes - 1;
        if (mag > UINT64_MAX || (width < 8 && mag >> (8 * width) != 0)) return false;
        out.push_back(static_cast<char>(c.NBytes));
        out.push_back(u < 0 ? 0 : 1);
        PutLe(out, static_cast<uint64_t>(mag), width);
        return true;
    }
    case kNvarchar:
    case kVarchar: {
        const uint8_t* p;
        size_t n;
        if (type == SQLITE_TEXT) {
            p = sqlite3_column_text(st, i);
            n = static_cast<size_t>(sqlite3_column_bytes(st, i));
            return c.Kind == kNvarchar ? qvrows::AppendUtf16(p, n, 2 * c.Size, out)
                                       : qvrows::AppendGbk(p, n, c.Size, out);
        }
        if (type != SQLITE_BLOB || c.Kind != kVarchar) return false; // NVARCHAR sends hex
        p = static_cast<const uint8_t*>(sqlite3_column_blob(st, i));
        n = static_cast<size_t>(sqlite3_column_bytes(st, i));
        if (n > static_cast<size_t>(c.Size)) n = c.Size;
        out.push_back(static_cast<char>(n & 0xFF));
        out.push_back(static_cast<char>(n >> 8));
        if (n) out.append(reinterpret_cast<const char*>(p), n);
        return true;
    }
    }
    return false;
}

} // namespace

extern "C" {

// The tables Python's own codec and constants give; once, before any query.
__attribute__((visibility("default"))) int qvrows_setup(const uint8_t* gbk, size_t gbkSize,
                                                        const double* powers, const double* limits,
                                                        int scales) {
    qvrows::SetScaleTables(powers, limits, scales);
    return qvrows::SetGbkTable(gbk, gbkSize) ? 0 : -1;
}

// Opens `path` read-only, prepares `sql` and binds the parameters by name (without their
// first character, as Python's sqlite3 looks them up). Null when any of it fails.
__attribute__((visibility("default"))) void*
qvrows_start(const char* path, const char* sql, int sqlSize, int nParams, const char* const* names,
             const int* types, const int64_t* ints, const double* reals, const char* const* data,
             const int* sizes, int nColumns, const int* kinds, const int* colSizes,
             const int* scales, const int* nbytes) {
    auto* rows = new TRows;
    bool ok = sqlite3_open_v2(path, &rows->Db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX,
                              nullptr) == SQLITE_OK &&
              sqlite3_busy_timeout(rows->Db, 5000) == SQLITE_OK &&
              sqlite3_prepare_v2(rows->Db, sql, sqlSize, &rows->Stmt, nullptr) == SQLITE_OK &&
              rows->Stmt && sqlite3_column_count(rows->Stmt) == nColumns;
    int count = ok ? sqlite3_bind_parameter_count(rows->Stmt) : 0;
    for (int b = 1; ok && b <= count; ++b) {
        const char* name = sqlite3_bind_parameter_name(rows->Stmt, b);
        int k = 0;
        while (name && k < nParams && std::strcmp(names[k], name + 1) != 0)
            ++k;
        if (!name || k == nParams) {
            ok = false;
            break;
        }
        static const char empty[1] = {0};
        const char* bytes = data[k] ? data[k] : empty;
        switch (types[k]) {
        case kNull:
            ok = sqlite3_bind_null(rows->Stmt, b) == SQLITE_OK;
            break;
        case kInteger:
            ok = sqlite3_bind_int64(rows->Stmt, b, ints[k]) == SQLITE_OK;
            break;
        case kReal:
            ok = sqlite3_bind_double(rows->Stmt, b, reals[k]) == SQLITE_OK;
            break;
        case kText:
            ok = sqlite3_bind_text(rows->Stmt, b, bytes, sizes[k], SQLITE_TRANSIENT) == SQLITE_OK;
            break;
        case kBlob:
            ok = sqlite3_bind_blob(rows->Stmt, b, bytes, sizes[k], SQLITE_TRANSIENT) == SQLITE_OK;
            break;
        default:
            ok = false;
        }
    }
    for (int c = 0; ok && c < nColumns; ++c) {
        if (kinds[c] < kInt || kinds[c] > kVarchar) ok = false;
        rows->Columns.push_back({kinds[c], colSizes[c], scales[c], nbytes[c]});
    }
    if (!ok) {
        delete rows;
        return nullptr;
    }
    return rows;
}

// Encodes up to `maxRows` rows into a buffer the handle owns until the next call: their
// count (0 at the end), or -1 to fall back at this batch.
__attribute__((visibility("default"))) int qvrows_next(void* handle, int maxRows, const char** out,
                                                       size_t* size) {
    auto* rows = static_cast<TRows*>(handle);
    rows->Out.clear();
    *out = rows->Out.data();
    *size = 0;
    int n = 0;
    while (!rows->Done && n < maxRows) {
        int rc = sqlite3_step(rows->Stmt);
        if (rc == SQLITE_DONE) {
            rows->Done = true;
            break;
        }
        if (rc != SQLITE_ROW) return -1;
        rows->Out.push_back('\xd1');
        for (size_t c = 0; c < rows->Columns.size(); ++c)
            if (!Encode(rows->Columns[c], rows->Stmt, static_cast<int>(c), rows->Out)) return -1;
        ++n;
    }
    *out = rows->Out.data();
    *size = rows->Out.size();
    return n;
}

__attribute__((visibility("default"))) void qvrows_end(void* handle) {
    delete static_cast<TRows*>(handle);
}
}
