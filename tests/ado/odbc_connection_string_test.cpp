// The driver's connection string as built from the program's OLE DB properties: each
// typed value must reach the driver as exactly one value.
#include "ConnectionString.h"
#include "Exception.h"
#include "Odbc.h"
#include "OdbcConnectionString.h"

#include <gtest/gtest.h>

namespace {
const char* kTail = ";TDS_Version=7.4;ClientCharset=UTF-8";

std::string build(const std::string& oledb) {
    return BuildOdbcConnectionString(TConnectionString::Parse(oledb));
}

struct BuildCase {
    const char* name;
    const char* oledb;
    const char* odbc; // without kTail
};

class OdbcConnectionStringBuild : public testing::TestWithParam<BuildCase> {};

TEST_P(OdbcConnectionStringBuild, GivesTheDriverExactlyTheTypedValues) {
    const BuildCase& c = GetParam();
    EXPECT_EQ(build(c.oledb), std::string(c.odbc) + kTail);
}

const std::string kHead = "Provider=SQLOLEDB.1;Persist Security Info=False;";

INSTANTIATE_TEST_SUITE_P(
    Cases, OdbcConnectionStringBuild,
    testing::Values(
        BuildCase{"HostAndPort",
                  "Provider=SQLOLEDB.1;Persist Security Info=False;Data Source=10.1.2.3,1433;"
                  "User ID=sa;Password=secret;Initial Catalog=VU11201R_EZEruviv",
                  "Driver=FreeTDS;Server=10.1.2.3;Port=1433;Database=VU11201R_EZEruviv;UID=sa;"
                  "PWD=secret"},
        BuildCase{"HostAndPortWithBlanks", "Data Source= db.local , 1500 ;User ID=u;Password=p",
                  "Driver=FreeTDS;Server=db.local;Port=1500;UID=u;PWD=p"},
        BuildCase{"NamedInstanceGoesAsItIs",
                  "Data Source=SHOP\\SQLEXPRESS;User ID=u;Password=p;Initial Catalog=c",
                  "Driver=FreeTDS;Server=SHOP\\SQLEXPRESS;Database=c;UID=u;PWD=p"},
        BuildCase{"TcpPrefix", "Data Source=tcp:h,99;User ID=u;Password=p",
                  "Driver=FreeTDS;Server=h;Port=99;UID=u;PWD=p"},
        BuildCase{"LocalShortName", "Data Source=(local);User ID=u;Password=p",
                  "Driver=FreeTDS;Server=localhost;UID=u;PWD=p"},
        BuildCase{"EdgeBlanksAreBraced", "Data Source=h;User ID=u;Password=\" pass word \"",
                  "Driver=FreeTDS;Server=h;UID=u;PWD={ pass word }"},
        BuildCase{"SemicolonIsBraced", "Data Source=h;User ID=u;Password=\"a;PWD=b\"",
                  "Driver=FreeTDS;Server=h;UID=u;PWD={a;PWD=b}"},
        BuildCase{"OpeningBraceIsBraced", "Data Source=h;User ID=u;Password={abc",
                  "Driver=FreeTDS;Server=h;UID=u;PWD={{abc}"},
        // The last "}" before ";" ends the value; the one before it stays part of it.
        BuildCase{"TrailingClosingBrace", "Data Source=h;User ID=u;Password=ab}",
                  "Driver=FreeTDS;Server=h;UID=u;PWD={ab}}"},
        BuildCase{"InnerClosingBraceIsNotDoubled", "Data Source=h;User ID=u;Password=a}b",
                  "Driver=FreeTDS;Server=h;UID=u;PWD={a}b}"},
        BuildCase{"EqualsIsBraced", "Data Source=h;User ID=u;Password=a=b",
                  "Driver=FreeTDS;Server=h;UID=u;PWD={a=b}"},
        BuildCase{"QuotesTravelPlain", "Data Source=h;User ID=u;Password='it''s \"q\"'",
                  "Driver=FreeTDS;Server=h;UID=u;PWD=it's \"q\""},
        BuildCase{"ChineseTravelsPlain", "Data Source=h;User ID=仓管;Password=密码",
                  "Driver=FreeTDS;Server=h;UID=仓管;PWD=密码"},
        BuildCase{"CatalogAndUserBracedToo",
                  "Data Source=h;User ID=\"x;y\";Password=p;Initial Catalog=\"c=1\"",
                  "Driver=FreeTDS;Server=h;Database={c=1};UID={x;y};PWD=p"},
        BuildCase{"EmptyPassword",
                  "Data Source=h;User ID=u;Password=", "Driver=FreeTDS;Server=h;UID=u;PWD="}),
    [](const auto& info) { return std::string(info.param.name); });

struct RefuseCase {
    const char* name;
    const char* oledb;
    const char* keyword; // the message names this
    const char* hidden;  // the message never holds this
};

class OdbcConnectionStringRefuse : public testing::TestWithParam<RefuseCase> {};

TEST_P(OdbcConnectionStringRefuse, RaisesAClearErrorWithoutTheValue) {
    const RefuseCase& c = GetParam();
    try {
        build(c.oledb);
        FAIL() << "accepted";
    } catch (const EDatabaseError& e) {
        std::string m = e.what();
        EXPECT_NE(m.find(c.keyword), std::string::npos) << m;
        if (*c.hidden) {
            EXPECT_EQ(m.find(c.hidden), std::string::npos) << m;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OdbcConnectionStringRefuse,
    testing::Values(
        // The driver would end the value at "};" and read the rest as keywords.
        RefuseCase{"BraceSemicolonInPassword",
                   "Data Source=h;User ID=u;Password=\"x};Server=evil\"", "PWD", "evil"},
        RefuseCase{"BraceSemicolonAtEnd", "Data Source=h;User ID=u;Password=\"ab};\"", "PWD",
                   "ab};"},
        RefuseCase{"BraceSemicolonInCatalog",
                   "Data Source=h;User ID=u;Password=p;Initial Catalog=\"c};x\"", "Database",
                   "c};x"},
        RefuseCase{"NoDataSource", "User ID=u;Password=p", "Data Source", ""},
        RefuseCase{"PortNotANumber", "Data Source=h,14x3;User ID=u;Password=p", "port", ""},
        RefuseCase{"PortOutOfRange", "Data Source=h,70000;User ID=u;Password=p", "port", ""},
        RefuseCase{"IntegratedSecurity", "Data Source=h;Integrated Security=SSPI", "User ID", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OdbcConnectionString, DriverNameIsASetting) {
    SetOdbcDriverName("ODBC Driver 18 for SQL Server");
    std::string s = build("Data Source=h;User ID=u;Password=p");
    SetOdbcDriverName("");
    EXPECT_EQ(s, std::string("Driver=ODBC Driver 18 for SQL Server;Server=h;UID=u;PWD=p") + kTail);
    EXPECT_EQ(OdbcDriverName(), "FreeTDS");
}

TEST(OdbcText, Utf8AndUtf16RoundTrip) {
    for (const std::string s : {"", "plain", "仓库 A", "é€𝄞", "a\x7f"}) {
        EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(s)), s);
    }
    EXPECT_EQ(Utf8ToUtf16("𝄞"), std::u16string(u"\xD834\xDD1E"));
    EXPECT_EQ(Utf16ToUtf8(std::u16string(1, u'\xD800')), "\xEF\xBF\xBD"); // lone surrogate
}

TEST(OdbcText, MalformedUtf8IsRefused) {
    for (const std::string s :
         {"\x80", "a\xC3", "\xE4\xBB", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xFF"}) {
        EXPECT_THROW(Utf8ToUtf16(s), EDatabaseError) << testing::PrintToString(s);
    }
}
} // namespace
