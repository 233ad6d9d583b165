// Results read a block of rows at a time into bound buffers, against the test server through
// the real driver: the same values the SQLGetData path reads, never a text cut short, and
// failures during a block still raised.
#include "ConnectionString.h"
#include "Exception.h"
#include "Odbc.h"
#include "Provider.h"
#include "TdsServer.h"

#include "ErrorOf.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

namespace {
const char* kCatalog = "QV11201N_Blocks";
const std::string kReplacement = "\xEF\xBF\xBD"; // U+FFFD

std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

std::string jsonValue(const std::optional<std::string>& s) {
    return s ? JsonText(*s) : "null";
}

// One row of the text table: what is stored and what must come back, column by column.
struct TTextRow {
    std::optional<std::string> N, G, LongN, LongG;                 // stored
    std::optional<std::string> WantN, WantG, WantLongN, WantLongG; // read back
};

// N NVARCHAR(10), G VARCHAR(20) (GBK on the server), LongN NVARCHAR(4000), LongG VARCHAR(8000).
const std::vector<TTextRow>& textRows() {
    static const std::vector<TTextRow> rows = [] {
        const std::string ku = "库", smile = "😀", ext = "𠀀";
        std::vector<TTextRow> r;
        // Chinese in both kinds, each long column full to its declared size.
        r.push_back({"中文名称", "国标仓库", repeat(ku, 4000), repeat(ku, 4000), "中文名称",
                     "国标仓库", repeat(ku, 4000), repeat(ku, 4000)});
        // Beyond the basic plane: whole in NVARCHAR; GBK has no such character.
        r.push_back({smile + ext + "a", "A" + smile + "B", repeat("a", 3000) + smile,
                     repeat("a", 7999), smile + ext + "a", "A?B", repeat("a", 3000) + smile,
                     repeat("a", 7999)});
        // The server cuts at its declared size, here inside a surrogate pair.
        r.push_back({"a" + repeat(smile, 5), "x", repeat("a", 3999) + smile, "y",
                     "a" + repeat(smile, 4) + kReplacement, "x", repeat("a", 3999) + kReplacement,
                     "y"});
        r.push_back({"", "", "", "", "", "", "", ""});
        r.push_back({std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                     std::nullopt, std::nullopt, std::nullopt});
        return r;
    }();
    return rows;
}

std::string catalogsJson() {
    std::string texts = "{\"columns\": [[\"K\", \"INT\"], [\"N\", \"NVARCHAR(10)\"], [\"G\", "
                        "\"VARCHAR(20)\"], [\"LongN\", \"NVARCHAR(4000)\"], [\"LongG\", "
                        "\"VARCHAR(8000)\"]], \"rows\": [";
    for (size_t i = 0; i < textRows().size(); ++i) {
        const auto& t = textRows()[i];
        texts += (i ? ", [" : "[") + std::to_string(i) + ", " + jsonValue(t.N) + ", " +
                 jsonValue(t.G) + ", " + jsonValue(t.LongN) + ", " + jsonValue(t.LongG) + "]";
    }
    texts += "]}";
    std::string accset = "{\"columns\": [[\"ACC_ID\", \"INT\"], [\"ACC_NAME\", \"NVARCHAR(50)\"], "
                         "[\"RATE\", \"DECIMAL(18,4)\"]], \"rows\": [";
    for (int i = 1; i <= 1000; ++i)
        accset += (i > 1 ? ", [" : "[") + std::to_string(i) + ", " +
                  JsonText("账套" + std::to_string(i)) + ", " + std::to_string(i) + ".25]";
    accset += "]}";
    return std::string("{\"catalogs\": {\"") + kCatalog + "\": {\"tables\": {\"texts\": " + texts +
           ", \"ACCSET\": " + accset + "}}}}";
}

class OdbcBlockTest : public testing::Test {
protected:
    static void SetUpTestSuite() { server_ = std::make_unique<TdsTestServer>(catalogsJson()); }
    static void TearDownTestSuite() { server_.reset(); }
    void TearDown() override { server_->SetFault("{}"); }

    static std::unique_ptr<TProvider> open() {
        return OpenProvider(TConnectionString::Parse(
            "Provider=SQLOLEDB.1;Data Source=" + server_->Address() +
            ";User ID=" + QuoteConnectionValue(server_->User()) + ";Password=" +
            QuoteConnectionValue(server_->Password()) + ";Initial Catalog=" + kCatalog));
    }
    static void connect(TOdbcConnection& c) {
        c.Connect(server_->OdbcConnectionString(kCatalog), server_->Password());
    }

    static std::unique_ptr<TdsTestServer> server_;
};
std::unique_ptr<TdsTestServer> OdbcBlockTest::server_;

TEST_F(OdbcBlockTest, TextsArriveAsTheSqlGetDataPathReadsThem) {
    const char* sql = "select N, G, LongN, LongG from texts order by K";
    // The piece-by-piece path, straight through the wrapper.
    TOdbcConnection c;
    connect(c);
    std::vector<std::vector<std::optional<std::string>>> pieces;
    {
        TOdbcStatement st = c.NewStatement();
        st.ExecDirect(sql);
        while (st.Fetch()) {
            auto& row = pieces.emplace_back();
            for (SQLUSMALLINT i = 1; i <= 4; ++i)
                row.push_back(st.GetText(i));
        }
    }
    TProviderResult r = open()->Query(sql, {});
    ASSERT_EQ(r.Rows.size(), textRows().size());
    ASSERT_EQ(pieces.size(), textRows().size());
    for (size_t k = 0; k < textRows().size(); ++k) {
        const auto& t = textRows()[k];
        const std::optional<std::string> want[] = {t.WantN, t.WantG, t.WantLongN, t.WantLongG};
        for (size_t i = 0; i < 4; ++i) {
            const Variant& v = r.Rows[k][i];
            SCOPED_TRACE("row " + std::to_string(k) + ", column " + r.Columns[i].Name);
            EXPECT_EQ(v.IsNull(), !want[i]);
            EXPECT_EQ(pieces[k][i], want[i]);
            if (want[i]) {
                EXPECT_TRUE(v.AsString() == *want[i]) << v.AsString().size();
            }
        }
    }
}

// A buffer one byte short fails the fetch naming the column; one that fits reads it whole.
TEST_F(OdbcBlockTest, ValueLongerThanItsBufferIsAnErrorNotAShorterText) {
    struct TCase {
        const char* Column;
        TOdbcBuffer Buffer;
        SQLLEN Bytes;
        bool Fits;
    };
    // "中文名称": 8 bytes of UTF-16; "国标仓库": 8 bytes of GBK, 12 of UTF-8.
    const TCase cases[] = {
        {"N", TOdbcBuffer::Utf16, 8, true},  {"N", TOdbcBuffer::Utf16, 7, false},
        {"N", TOdbcBuffer::Utf16, 2, false}, {"G", TOdbcBuffer::Text, 12, true},
        {"G", TOdbcBuffer::Text, 11, false}, {"G", TOdbcBuffer::Text, 8, false},
    };
    TOdbcConnection c;
    connect(c);
    for (const TCase& t : cases) {
        SCOPED_TRACE(std::string(t.Column) + " in " + std::to_string(t.Bytes) + " bytes");
        TOdbcStatement st = c.NewStatement();
        st.ExecDirect(std::string("select ") + t.Column + " from texts where K = 0");
        st.BindColumns({{t.Column, t.Buffer, t.Bytes}});
        if (t.Fits) {
            ASSERT_EQ(st.FetchBlock(), 1u);
            std::string scratch;
            EXPECT_EQ(st.BoundTextView(1, 0, scratch),
                      t.Column[0] == 'N' ? "中文名称" : "国标仓库");
            EXPECT_EQ(st.FetchBlock(), 0u);
        } else {
            std::string m = ErrorOf([&] { st.FetchBlock(); });
            EXPECT_NE(m.find(std::string("column ") + t.Column + " is longer"), std::string::npos)
                << m;
        }
    }
    // The connection is still good for the next statement.
    TOdbcStatement st = c.NewStatement();
    st.ExecDirect("select K from texts");
    st.BindColumns({{"K", TOdbcBuffer::Integer, 0}});
    EXPECT_EQ(st.FetchBlock(), textRows().size());
}

// Blocks of one row, of a few, of all and of more than all give the same rows in order,
// read one block at a time or all of them with the next block fetched ahead.
TEST_F(OdbcBlockTest, EveryBlockSizeReadsEveryRowInOrder) {
    TOdbcConnection c;
    connect(c);
    for (bool ahead : {false, true})
        for (SQLULEN size : {1u, 7u, 1000u, 4096u}) {
            SCOPED_TRACE(std::string(ahead ? "read ahead" : "block by block") + ", blocks of " +
                         std::to_string(size));
            TOdbcStatement st = c.NewStatement();
            st.ExecDirect("select ACC_ID, ACC_NAME, RATE from ACCSET");
            st.BindColumns({{"ACC_ID", TOdbcBuffer::Integer, 0},
                            {"ACC_NAME", TOdbcBuffer::Utf16, 100},
                            {"RATE", TOdbcBuffer::Text, 48}},
                           size);
            int64_t next = 1;
            std::string scratch;
            auto take = [&](SQLULEN n) {
                ASSERT_LE(n, size);
                for (SQLULEN r = 0; r < n; ++r, ++next) {
                    ASSERT_EQ(st.BoundInteger(1, r), next);
                    ASSERT_EQ(st.BoundTextView(2, r, scratch), "账套" + std::to_string(next));
                    ASSERT_EQ(st.BoundTextView(3, r, scratch), std::to_string(next) + ".2500");
                }
            };
            if (ahead)
                st.ReadBlocks(take);
            else
                while (SQLULEN n = st.FetchBlock())
                    take(n);
            EXPECT_EQ(next, 1001);
        }
}

// A failure while a block is being taken stops the fetching ahead; the connection goes on.
TEST_F(OdbcBlockTest, FailureWhileTakingABlockEndsTheReading) {
    TOdbcConnection c;
    connect(c);
    for (int failAt : {1, 2, 50}) {
        SCOPED_TRACE("failing in block " + std::to_string(failAt));
        TOdbcStatement st = c.NewStatement();
        st.ExecDirect("select ACC_ID from ACCSET");
        st.BindColumns({{"ACC_ID", TOdbcBuffer::Integer, 0}}, 10);
        int blocks = 0;
        std::string m = ErrorOf([&] {
            st.ReadBlocks([&](SQLULEN) {
                if (++blocks == failAt) throw EDatabaseError("refused");
            });
        });
        EXPECT_EQ(m, "refused");
        EXPECT_EQ(blocks, failAt);
    }
    TOdbcStatement st = c.NewStatement();
    st.ExecDirect("select count(*) from ACCSET");
    ASSERT_TRUE(st.Fetch());
    EXPECT_EQ(st.GetInteger(1), 1000);
}

// The link dropped before the first row, inside a block and at a block's edge (the
// provider's blocks of these rows hold 512).
TEST_F(OdbcBlockTest, DroppedConnectionDuringAnyBlockFailsTheQuery) {
    for (int after : {0, 1, 511, 512, 513, 999}) {
        SCOPED_TRACE("dropped after " + std::to_string(after) + " rows");
        auto p = open();
        server_->SetFault("{\"drop_after_rows\": " + std::to_string(after) + "}");
        std::string m = ErrorOf([&] { p->Query("select * from ACCSET", {}); });
        EXPECT_FALSE(m.empty());
        server_->SetFault("{}");
        std::string again = ErrorOf([&] { p->Query("select * from ACCSET", {}); });
        EXPECT_NE(again.find("connection"), std::string::npos) << again;
    }
    TProviderResult r = open()->Query("select * from ACCSET", {});
    ASSERT_EQ(r.Rows.size(), 1000u);
    EXPECT_EQ(r.Rows[999][1].AsString(), "账套1000");
    EXPECT_EQ(r.Rows[999][2].AsCurrencyScaled(), 10002500);
}

TEST_F(OdbcBlockTest, BatchGivesItsFirstRowsAndRaisesTheErrorsOfLaterStatements) {
    auto p = open();
    TProviderResult r = p->Query("select K from texts select ACC_ID from ACCSET", {});
    ASSERT_EQ(r.Columns.size(), 1u);
    EXPECT_EQ(r.Columns[0].Name, "K");
    EXPECT_EQ(r.Rows.size(), textRows().size());
    std::string m = ErrorOf([&] { p->Query("select K from texts select * from NO_SUCH", {}); });
    EXPECT_NE(m.find("NO_SUCH"), std::string::npos) << m;
    EXPECT_EQ(p->Query("select K from texts", {}).Rows.size(), textRows().size());
}
} // namespace
