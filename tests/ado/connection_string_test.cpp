#include "ConnectionString.h"
#include "Exception.h"

#include <gtest/gtest.h>

#include <random>

TEST(ConnectionString, QuotingRule) {
    struct Case {
        const char* value;
        const char* written;
    } cases[] = {{"sa", "sa"},
                 {"", ""},
                 {"a;b", "\"a;b\""},
                 {"it's", "\"it's\""},
                 {"say \"hi\"", "\"say \"\"hi\"\"\""},
                 {" lead", "\" lead\""},
                 {"trail ", "\"trail \""},
                 {"a=b", "a=b"},
                 {"华东公司", "华东公司"},
                 {"QV11201N_a b", "QV11201N_a b"}};
    for (auto& c : cases)
        EXPECT_EQ(QuoteConnectionValue(c.value), c.written) << c.value;
}

TEST(ConnectionString, AnyQuotedTextParsesBackToItself) {
    std::mt19937 rng(42);
    const std::string alphabet = "ab ;'\"=\t{}x华";
    for (int n = 0; n < 2000; ++n) {
        std::string v;
        int len = rng() % 8;
        for (int i = 0; i < len; ++i) {
            size_t k = rng() % (alphabet.size() - 2);
            v += k == alphabet.size() - 3 ? std::string("华") : std::string(1, alphabet[k]);
        }
        std::string text =
            "Provider=SQLOLEDB.1;Password=" + QuoteConnectionValue(v) + ";Initial Catalog=X";
        TConnectionString cs = TConnectionString::Parse(text);
        EXPECT_EQ(cs.GetOr("Password", "<none>"), v) << text;
        EXPECT_EQ(cs.GetOr("initial catalog", ""), "X") << text;
    }
}

TEST(ConnectionString, TheLocalStoreStringAndBadQuotes) {
    TConnectionString cs = TConnectionString::Parse(
        "Provider=Microsoft.Jet.OLEDB.4.0;Password=\"\";User ID=Admin;Data "
        "Source=pdtable;Mode=Share "
        "Deny None;Jet OLEDB:Don't Copy Locale on Compact=False;Jet OLEDB:SFP=False");
    EXPECT_EQ(cs.GetOr("Data Source", ""), "pdtable");
    EXPECT_EQ(cs.GetOr("Password", "x"), "");
    EXPECT_EQ(cs.GetOr("Mode", ""), "Share Deny None");
    EXPECT_EQ(cs.GetOr("Jet OLEDB:Don't Copy Locale on Compact", ""), "False");
    EXPECT_THROW(TConnectionString::Parse("Password=\"abc;Data Source=x"), EDatabaseError);
    EXPECT_EQ(TConnectionString::Parse("Data Source='it''s';x=1").GetOr("Data Source", ""), "it's");
}
