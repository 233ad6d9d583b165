#pragma once
// A small variant value: what passes between data sets and text.
#include <cstdint>
#include <string>

enum class TVarType { Null, Integer, Float, Currency, Text, DateTime, Boolean };

class Variant {
public:
    Variant() = default;
    Variant(int v) : type_(TVarType::Integer), i_(v) {}
    Variant(long v) : type_(TVarType::Integer), i_(v) {}
    Variant(long long v) : type_(TVarType::Integer), i_(v) {}
    Variant(double v) : type_(TVarType::Float), d_(v) {}
    Variant(bool v) : type_(TVarType::Boolean), i_(v ? 1 : 0) {}
    Variant(const char* v) : type_(TVarType::Text), s_(v) {}
    Variant(std::string v) : type_(TVarType::Text), s_(std::move(v)) {}

    // Fixed point with four decimals, held as value * 10000.
    static Variant FromCurrency(int64_t scaled);
    // Parses an exact decimal text ("-12.34567") into the currency kind, rounding half away
    // from zero at the fourth decimal. Throws EVariantError when the text is no number.
    static Variant CurrencyFromText(const std::string& text);
    // Days since 1899-12-30, fraction = time of day.
    static Variant FromDateTime(double serial);

    TVarType Type() const { return type_; }
    bool IsNull() const { return type_ == TVarType::Null; }

    // Conversions raise EVariantError where the value cannot be converted (null included).
    int64_t AsInteger() const;
    double AsFloat() const;
    int64_t AsCurrencyScaled() const;
    double AsDateTime() const;
    bool AsBoolean() const;
    // Null gives the empty text; numbers in the general format with 15 digits.
    std::string AsString() const;

    // The text of a Text value without a copy (empty for other kinds).
    const std::string& TextRef() const { return s_; }

    // Strict equality: same kind family and value (numbers compare numerically).
    bool operator==(const Variant& other) const;

    friend Variant operator*(const Variant& a, const Variant& b);
    friend Variant operator-(const Variant& a, const Variant& b);
    friend Variant operator+(const Variant& a, const Variant& b);

private:
    TVarType type_ = TVarType::Null;
    int64_t i_ = 0; // Integer, Boolean, Currency (scaled)
    double d_ = 0;  // Float, DateTime
    std::string s_;
};

// Null variant, as the platform names it.
inline Variant Null() {
    return Variant();
}
