// The local database: a SQLite file opened as the Jet provider opens its databases.
#include "ConnectionString.h"
#include "Exception.h"
#include "Field.h"
#include "Provider.h"

#include <sqlite3.h>

#include <cstring>
#include <map>
#include <regex>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// How long a second copy of the program waits for the file before it fails.
constexpr int kBusyTimeoutMs = 5000;

std::string absolutePath(const std::string& path) {
    if (!path.empty() && path[0] == '/') return path;
    char buf[4096];
    if (!getcwd(buf, sizeof buf)) return path;
    return std::string(buf) + "/" + path;
}

TFieldType typeOfDecl(const char* decl, int& size) {
    size = 0;
    if (!decl) return TFieldType::ftUnknown;
    std::string d;
    for (const char* p = decl; *p; ++p)
        d += static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
    if (auto lp = d.find('('); lp != std::string::npos) size = std::atoi(d.c_str() + lp + 1);
    if (d.find("SMALLINT") != std::string::npos) return TFieldType::ftSmallint;
    if (d.find("INT") != std::string::npos) return TFieldType::ftInteger;
    if (d.find("MEMO") != std::string::npos || d.find("LONGTEXT") != std::string::npos) {
        size = 0;
        return TFieldType::ftWideMemo;
    }
    if (d.find("CHAR") != std::string::npos || d.find("TEXT") != std::string::npos ||
        d.find("CLOB") != std::string::npos)
        return size > 0 ? TFieldType::ftWideString : TFieldType::ftWideMemo;
    if (d.find("REAL") != std::string::npos || d.find("FLOA") != std::string::npos ||
        d.find("DOUB") != std::string::npos)
        return TFieldType::ftFloat;
    if (d.find("DATE") != std::string::npos || d.find("TIME") != std::string::npos)
        return TFieldType::ftDateTime;
    if (d.find("DEC") != std::string::npos || d.find("NUM") != std::string::npos ||
        d.find("MONEY") != std::string::npos || d.find("CURR") != std::string::npos)
        return TFieldType::ftBCD;
    return TFieldType::ftUnknown;
}

TFieldType typeOfValue(int sqliteType) {
    switch (sqliteType) {
    case SQLITE_INTEGER:
        return TFieldType::ftInteger;
    case SQLITE_FLOAT:
        return TFieldType::ftFloat;
    default:
        return TFieldType::ftWideMemo;
    }
}

std::string quoteIdent(const std::string& name) {
    std::string q = "\"";
    for (char c : name) {
        if (c == '"') q += '"';
        q += c;
    }
    return q + "\"";
}

class Statement {
public:
    Statement(sqlite3* db, const std::string& sql) : db_(db) {
        if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &st_, nullptr) !=
            SQLITE_OK)
            throw EDatabaseError(sqlite3_errmsg(db));
        // Every parameter starts out null.
        nullBound_.assign(static_cast<size_t>(sqlite3_bind_parameter_count(st_)), true);
    }
    ~Statement() { sqlite3_finalize(st_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    sqlite3_stmt* get() const { return st_; }

    // The values must outlive the statement's run: texts are bound without a copy.
    void Bind(const std::vector<Variant>& values) {
        sqlite3_reset(st_);
        int n = sqlite3_bind_parameter_count(st_);
        if (static_cast<int>(values.size()) < n) {
            sqlite3_clear_bindings(st_);
            nullBound_.assign(static_cast<size_t>(n), true);
        }
        for (int i = 0; i < n && i < static_cast<int>(values.size()); ++i) {
            const Variant& v = values[i];
            int rc = SQLITE_OK;
            if (v.Type() != TVarType::Null)
                nullBound_[i] = false;
            else if (nullBound_[i])
                continue; // a binding outlives the reset: still null
            else
                nullBound_[i] = true;
            switch (v.Type()) {
            case TVarType::Null:
                rc = sqlite3_bind_null(st_, i + 1);
                break;
            case TVarType::Integer:
            case TVarType::Boolean:
                rc = sqlite3_bind_int64(st_, i + 1, v.AsInteger());
                break;
            case TVarType::Float:
            case TVarType::Currency:
                rc = sqlite3_bind_double(st_, i + 1, v.AsFloat());
                break;
            case TVarType::DateTime: {
                std::string t = DateTimeToStr(v.AsDateTime());
                rc = sqlite3_bind_text(st_, i + 1, t.c_str(), static_cast<int>(t.size()),
                                       SQLITE_TRANSIENT);
                break;
            }
            case TVarType::Text: {
                // The length is given: the text needs no terminator.
                std::string_view t = v.TextRef();
                rc = sqlite3_bind_text(st_, i + 1, t.empty() ? "" : t.data(),
                                       static_cast<int>(t.size()), SQLITE_STATIC);
                break;
            }
            }
            if (rc != SQLITE_OK) throw EDatabaseError(sqlite3_errmsg(db_));
        }
    }
    // SQLITE_ROW or SQLITE_DONE; anything else raises.
    int Step() {
        int rc = sqlite3_step(st_);
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
            std::string msg = sqlite3_errmsg(db_);
            sqlite3_reset(st_);
            throw EDatabaseError(msg);
        }
        return rc;
    }

private:
    sqlite3* db_;
    sqlite3_stmt* st_ = nullptr;
    std::vector<bool> nullBound_; // parameters whose binding is null now
};

class SqliteProvider : public TProvider {
public:
    explicit SqliteProvider(const std::string& path) {
        std::string full = absolutePath(path);
        struct stat sb;
        // The file must exist: the system never creates its database.
        if (stat(full.c_str(), &sb) != 0 || !S_ISREG(sb.st_mode))
            throw EDatabaseError("Could not find file '" + full + "'.");
        // Nothing reads SQLite's memory statistics, and keeping them takes a lock at every
        // allocation. Only possible before SQLite's first use in the process; else a no-op.
        static const int memstatus = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
        (void)memstatus;
        if (sqlite3_open_v2(full.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                            nullptr) != SQLITE_OK) {
            std::string msg = db_ ? sqlite3_errmsg(db_) : "out of memory";
            sqlite3_close(db_);
            throw EDatabaseError("Cannot open database '" + full + "': " + msg);
        }
        sqlite3_busy_timeout(db_, kBusyTimeoutMs);
        try {
            // WAL lets several copies read while one writes; FULL makes each commit durable,
            // so a count confirmed by the operator survives a crash or power loss.
            Exec("PRAGMA journal_mode=WAL");
            Exec("PRAGMA synchronous=FULL");
        } catch (const EDatabaseError& e) {
            sqlite3_close(db_);
            db_ = nullptr;
            if (std::strstr(e.what(), "not a database"))
                throw EDatabaseError("Unrecognized database format '" + full + "'.");
            throw;
        }
    }
    ~SqliteProvider() override {
        cache_.clear();
        if (db_) sqlite3_close(db_);
    }

    TProviderResult Query(const std::string& sql, const std::vector<Variant>& params) override {
        TProviderResult result;
        std::string run = sql;
        // "select * from <table>": the rows can be written back by their rowid.
        static const std::regex whole(R"(^\s*select\s+\*\s+from\s+(\S+)\s*;?\s*$)",
                                      std::regex::icase);
        std::smatch m;
        bool updatable = std::regex_match(sql, m, whole);
        if (updatable) {
            result.BaseTable = m[1].str();
            run = "select rowid, * from " + result.BaseTable;
        }
        Statement st(db_, run);
        st.Bind(params);
        int first = updatable ? 1 : 0;
        int n = sqlite3_column_count(st.get());
        for (int c = first; c < n; ++c) {
            TColumnDesc d;
            d.Name = sqlite3_column_name(st.get(), c);
            d.DataType = typeOfDecl(sqlite3_column_decltype(st.get(), c), d.Size);
            result.Columns.push_back(d);
        }
        bool typed = false;
        while (st.Step() == SQLITE_ROW) {
            if (!typed) {
                for (int c = first; c < n; ++c)
                    if (result.Columns[c - first].DataType == TFieldType::ftUnknown)
                        result.Columns[c - first].DataType =
                            typeOfValue(sqlite3_column_type(st.get(), c));
                typed = true;
            }
            std::vector<Variant> row;
            row.reserve(n - first);
            for (int c = first; c < n; ++c)
                row.push_back(Read(st.get(), c, result.Columns[c - first].DataType));
            result.Rows.push_back(std::move(row));
            if (updatable) result.RowIds.push_back(sqlite3_column_int64(st.get(), 0));
        }
        for (auto& col : result.Columns)
            if (col.DataType == TFieldType::ftUnknown) col.DataType = TFieldType::ftWideMemo;
        result.Updatable = updatable;
        return result;
    }

    int64_t Execute(const std::string& sql, const std::vector<Variant>& params) override {
        Statement st(db_, sql);
        st.Bind(params);
        while (st.Step() == SQLITE_ROW) {
        }
        return sqlite3_changes(db_);
    }

    int64_t InsertRow(const std::string& table, const std::vector<std::string>& columns,
                      const std::vector<Variant>& values) override {
        // Rows of one import go to the same table under the same columns.
        if (!lastInsert_ || table != lastInsertTable_ || columns != lastInsertColumns_) {
            lastInsert_ = &Cached(InsertText(table, columns));
            lastInsertTable_ = table;
            lastInsertColumns_ = columns;
        }
        Statement& st = *lastInsert_;
        st.Bind(values);
        st.Step();
        sqlite3_reset(st.get());
        return sqlite3_last_insert_rowid(db_);
    }

    static std::string InsertText(const std::string& table,
                                  const std::vector<std::string>& columns) {
        std::string sql = "insert into " + table + " (";
        std::string marks;
        for (size_t i = 0; i < columns.size(); ++i) {
            if (i) {
                sql += ",";
                marks += ",";
            }
            sql += quoteIdent(columns[i]);
            marks += "?";
        }
        sql += ") values (" + marks + ")";
        return sql;
    }

    void UpdateRow(const std::string& table, int64_t rowId, const std::vector<std::string>& columns,
                   const std::vector<Variant>& values) override {
        std::string sql = "update " + table + " set ";
        for (size_t i = 0; i < columns.size(); ++i)
            sql += (i ? "," : "") + quoteIdent(columns[i]) + "=?";
        sql += " where rowid=?";
        std::vector<Variant> all = values;
        all.push_back(Variant(static_cast<long long>(rowId)));
        Statement& st = Cached(sql);
        st.Bind(all);
        st.Step();
        sqlite3_reset(st.get());
        if (sqlite3_changes(db_) == 0)
            throw EDatabaseError("Row cannot be located for updating. Some values may have been "
                                 "changed since it was last read.");
    }

    void DeleteRow(const std::string& table, int64_t rowId) override {
        Statement& st = Cached("delete from " + table + " where rowid=?");
        st.Bind({Variant(static_cast<long long>(rowId))});
        st.Step();
        sqlite3_reset(st.get());
        if (sqlite3_changes(db_) == 0)
            throw EDatabaseError("Row cannot be located for updating. Some values may have been "
                                 "changed since it was last read.");
    }

    void BeginTrans() override { Exec("begin immediate"); }
    void CommitTrans() override { Exec("commit"); }
    void RollbackTrans() override { Exec("rollback"); }

private:
    void Exec(const char* sql) {
        char* err = nullptr;
        if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
            std::string msg = err ? err : sqlite3_errmsg(db_);
            sqlite3_free(err);
            throw EDatabaseError(msg);
        }
    }

    Statement& Cached(const std::string& sql) {
        auto it = cache_.find(sql);
        if (it == cache_.end())
            it = cache_.emplace(sql, std::make_unique<Statement>(db_, sql)).first;
        return *it->second;
    }

    static Variant Read(sqlite3_stmt* st, int c, TFieldType type) {
        switch (sqlite3_column_type(st, c)) {
        case SQLITE_NULL:
            return Variant();
        case SQLITE_INTEGER: {
            long long v = sqlite3_column_int64(st, c);
            if (type == TFieldType::ftFloat) return Variant(static_cast<double>(v));
            return Variant(v);
        }
        case SQLITE_FLOAT:
            return Variant(sqlite3_column_double(st, c));
        default: {
            const char* t = reinterpret_cast<const char*>(sqlite3_column_text(st, c));
            std::string s(t ? t : "", static_cast<size_t>(sqlite3_column_bytes(st, c)));
            if (type == TFieldType::ftDateTime) {
                if (auto d = StrToDateTime(s)) return Variant::FromDateTime(*d);
            }
            return Variant(std::move(s));
        }
        }
    }

    sqlite3* db_ = nullptr;
    std::map<std::string, std::unique_ptr<Statement>> cache_;
    Statement* lastInsert_ = nullptr; // owned by cache_
    std::string lastInsertTable_;
    std::vector<std::string> lastInsertColumns_;
};
} // namespace

std::unique_ptr<TProvider> OpenSqliteProvider(const TConnectionString& properties) {
    std::string source = properties.GetOr("Data Source", "");
    if (source.empty()) throw EDatabaseError("Could not find file ''.");
    return std::make_unique<SqliteProvider>(source);
}
