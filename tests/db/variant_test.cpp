#include "Exception.h"
#include "FormatSettings.h"
#include "Variant.h"

#include <gtest/gtest.h>

TEST(Variant, CurrencyProductIsFormedInFixedPoint) {
    // 3 x 1.1 in doubles is 3.3000000000000003; money arrives as fixed point.
    Variant p = Variant(3) * Variant::CurrencyFromText("1.1");
    EXPECT_EQ(p.Type(), TVarType::Currency);
    EXPECT_EQ(p.AsFloat(), 3.3);
    Variant q = Variant::CurrencyFromText("2.5") * Variant::CurrencyFromText("0.3333");
    EXPECT_EQ(q.AsCurrencyScaled(), 8333); // 0.83325 rounds half away from zero
    EXPECT_EQ((Variant(3.0) * Variant(1.1)).Type(), TVarType::Float);
}

TEST(Variant, NullOperandIsAnInvalidOperation) {
    for (auto [a, b] :
         {std::pair{Variant(), Variant(2)}, {Variant(2.5), Variant()}, {Variant(), Variant()}}) {
        try {
            (void)(a * b);
            FAIL() << "no exception";
        } catch (const EVariantError& e) {
            EXPECT_STREQ(e.what(), "Invalid variant operation");
        }
    }
}

TEST(Variant, CurrencyText) {
    struct Case {
        const char* text;
        int64_t scaled;
    } cases[] = {{"0", 0},         {"12.3456", 123456}, {"-12.34565", -123457},
                 {"100", 1000000}, {".5", 5000},        {"922337203685477.5807", INT64_MAX}};
    for (auto& c : cases)
        EXPECT_EQ(Variant::CurrencyFromText(c.text).AsCurrencyScaled(), c.scaled) << c.text;
    for (const char* bad : {"", "abc", "1.2.3", "1e5", "-"})
        EXPECT_THROW(Variant::CurrencyFromText(bad), EVariantError) << bad;
    EXPECT_THROW(Variant::CurrencyFromText("922337203685478"), EVariantError);
}

TEST(Variant, TextOfAnyLengthSurvivesCopiesMovesAndReassignment) {
    // Lengths on both sides of what a value holds inside itself, Chinese and NUL included.
    const std::string texts[] = {"",
                                 "A",
                                 "6901234567890",
                                 "69012345678901",
                                 "690123456789012",
                                 "华东一号仓",
                                 std::string("a\0b", 3),
                                 "方便面（红烧牛肉味）五连包",
                                 std::string(100000, 'x')};
    for (const std::string& t : texts) {
        SCOPED_TRACE(t.size());
        Variant v(t);
        ASSERT_EQ(v.Type(), TVarType::Text);
        EXPECT_EQ(v.TextRef(), t);
        EXPECT_EQ(v.AsString(), t);
        Variant copy = v;
        Variant moved = std::move(copy);
        EXPECT_TRUE(copy.IsNull());
        EXPECT_EQ(moved.TextRef(), t);
        EXPECT_TRUE(moved == v);
        // Replacing one copy leaves the others as they were.
        Variant other = v;
        other = Variant(7);
        EXPECT_EQ(v.TextRef(), t);
        EXPECT_EQ(moved.TextRef(), t);
        Variant& self = v;
        v = self;
        EXPECT_EQ(v.TextRef(), t);
        v = Variant("短");
        EXPECT_EQ(moved.TextRef(), t);
    }
    EXPECT_FALSE(Variant("6901234567890") == Variant("6901234567891"));
    EXPECT_TRUE(Variant().TextRef().empty());
    EXPECT_TRUE(Variant(5).TextRef().empty());
}

TEST(FormatSettings, GeneralFormatWithFifteenDigits) {
    struct Case {
        double v;
        const char* text;
    } cases[] = {{3.3, "3.3"},
                 {10, "10"},
                 {-2.5, "-2.5"},
                 {1e20, "1E20"},
                 {1e-5, "1E-5"},
                 {0.1 + 0.2, "0.3"},
                 {123456789012345678.0, "1.23456789012346E17"},
                 {0, "0"}};
    for (auto& c : cases)
        EXPECT_EQ(FloatToStr(c.v), c.text);
}

TEST(FormatSettings, TextToFloatAcceptsWhatTheCountEditTakes) {
    struct Case {
        const char* text;
        std::optional<double> v;
    } cases[] = {{"10", 10},     {"-2", -2},  {"+3", 3},     {"2.5", 2.5}, {"1e1", 10},
                 {"1E-2", 0.01}, {" 7 ", 7},  {"", {}},      {"-", {}},    {"1-", {}},
                 {"e5", {}},     {"1e", {}},  {"1.2.3", {}}, {"0x10", {}}, {"inf", {}},
                 {"nan", {}},    {"1,5", {}}, {"1e400", {}}};
    for (auto& c : cases)
        EXPECT_EQ(TextToFloat(c.text), c.v) << c.text;
}
