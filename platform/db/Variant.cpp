#include "Variant.h"

#include "Exception.h"
#include "FormatSettings.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace {
constexpr int64_t kScale = 10000;

[[noreturn]] void invalidOp() {
    throw EVariantError("Invalid variant operation");
}

const char* typeName(TVarType t) {
    switch (t) {
    case TVarType::Null:
        return "Null";
    case TVarType::Integer:
        return "Int64";
    case TVarType::Float:
        return "Double";
    case TVarType::Currency:
        return "Currency";
    case TVarType::Text:
        return "UnicodeString";
    case TVarType::DateTime:
        return "Date";
    case TVarType::Boolean:
        return "Boolean";
    }
    return "Unknown";
}

[[noreturn]] void cannotConvert(TVarType from, const char* to) {
    throw EVariantError(std::string("Could not convert variant of type (") + typeName(from) +
                        ") into type (" + to + ")");
}

int64_t roundScaled(long double v) {
    long double r = std::round(v); // half away from zero
    if (r > static_cast<long double>(std::numeric_limits<int64_t>::max()) ||
        r < static_cast<long double>(std::numeric_limits<int64_t>::min()))
        throw EVariantError("Arithmetic overflow");
    return static_cast<int64_t>(r);
}

bool isNumeric(TVarType t) {
    return t == TVarType::Integer || t == TVarType::Float || t == TVarType::Currency ||
           t == TVarType::DateTime || t == TVarType::Boolean;
}
} // namespace

Variant Variant::FromCurrency(int64_t scaled) {
    Variant v;
    v.type_ = TVarType::Currency;
    v.i_ = scaled;
    return v;
}

Variant Variant::FromDateTime(double serial) {
    Variant v;
    v.type_ = TVarType::DateTime;
    v.d_ = serial;
    return v;
}

Variant Variant::CurrencyFromText(const std::string& text) {
    // Exact decimal text to four decimals, without going through a double.
    size_t i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    __int128 whole = 0;
    int frac = 0, fracDigits = 0;
    bool digits = false, roundUp = false;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        whole = whole * 10 + (text[i] - '0');
        digits = true;
        if (whole > (__int128)std::numeric_limits<int64_t>::max())
            throw EVariantError("Arithmetic overflow");
    }
    if (i < text.size() && text[i] == '.') {
        ++i;
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
            digits = true;
            if (fracDigits < 4) {
                frac = frac * 10 + (text[i] - '0');
                ++fracDigits;
            } else if (fracDigits == 4) {
                roundUp = text[i] >= '5';
                ++fracDigits;
            }
        }
    }
    while (i < text.size() && text[i] == ' ')
        ++i;
    if (!digits || i != text.size()) cannotConvert(TVarType::Text, "Currency");
    while (fracDigits < 4) {
        frac *= 10;
        ++fracDigits;
    }
    __int128 scaled = whole * kScale + frac + (roundUp ? 1 : 0);
    if (scaled > (__int128)std::numeric_limits<int64_t>::max())
        throw EVariantError("Arithmetic overflow");
    return FromCurrency(static_cast<int64_t>(negative ? -scaled : scaled));
}

int64_t Variant::AsInteger() const {
    switch (type_) {
    case TVarType::Integer:
    case TVarType::Boolean:
        return i_;
    case TVarType::Float:
    case TVarType::DateTime:
        if (!std::isfinite(d_)) cannotConvert(type_, "Int64");
        return static_cast<int64_t>(std::nearbyint(d_)); // banker's rounding, as the platform
    case TVarType::Currency: {
        int64_t q = i_ / kScale, r = i_ % kScale;
        if (r * 2 > kScale || (r * 2 == kScale && (q & 1))) ++q;
        if (r * 2 < -kScale || (r * 2 == -kScale && (q & 1))) --q;
        return q;
    }
    case TVarType::Text: {
        int64_t v = 0;
        auto res = std::from_chars(s_.data(), s_.data() + s_.size(), v);
        if (res.ec != std::errc() || res.ptr != s_.data() + s_.size())
            cannotConvert(type_, "Int64");
        return v;
    }
    case TVarType::Null:
        cannotConvert(type_, "Int64");
    }
    invalidOp();
}

double Variant::AsFloat() const {
    switch (type_) {
    case TVarType::Integer:
    case TVarType::Boolean:
        return static_cast<double>(i_);
    case TVarType::Float:
    case TVarType::DateTime:
        return d_;
    case TVarType::Currency:
        return static_cast<double>(i_) / kScale;
    case TVarType::Text: {
        auto v = TextToFloat(s_);
        if (!v) cannotConvert(type_, "Double");
        return *v;
    }
    case TVarType::Null:
        cannotConvert(type_, "Double");
    }
    invalidOp();
}

int64_t Variant::AsCurrencyScaled() const {
    switch (type_) {
    case TVarType::Currency:
        return i_;
    case TVarType::Integer:
    case TVarType::Boolean:
        return i_ * kScale;
    case TVarType::Float:
    case TVarType::DateTime:
        return roundScaled(static_cast<long double>(d_) * kScale);
    case TVarType::Text:
        return CurrencyFromText(s_).i_;
    case TVarType::Null:
        cannotConvert(type_, "Currency");
    }
    invalidOp();
}

double Variant::AsDateTime() const {
    if (type_ == TVarType::Null || type_ == TVarType::Text) cannotConvert(type_, "Date");
    return AsFloat();
}

bool Variant::AsBoolean() const {
    if (type_ == TVarType::Null || type_ == TVarType::Text) cannotConvert(type_, "Boolean");
    return AsFloat() != 0;
}

std::string Variant::AsString() const {
    switch (type_) {
    case TVarType::Null:
        return "";
    case TVarType::Text:
        return s_;
    case TVarType::Integer:
        return std::to_string(i_);
    case TVarType::Boolean:
        return i_ ? "True" : "False";
    case TVarType::Float:
        return FloatToStr(d_);
    case TVarType::Currency:
        return FloatToStr(static_cast<double>(i_) / kScale);
    case TVarType::DateTime:
        return FloatToStr(d_);
    }
    return "";
}

bool Variant::operator==(const Variant& o) const {
    if (type_ == TVarType::Null || o.type_ == TVarType::Null) return type_ == o.type_;
    if (type_ == TVarType::Text || o.type_ == TVarType::Text) return type_ == o.type_ && s_ == o.s_;
    if (type_ == TVarType::Currency && o.type_ == TVarType::Currency) return i_ == o.i_;
    if (type_ == TVarType::Integer && o.type_ == TVarType::Integer) return i_ == o.i_;
    return AsFloat() == o.AsFloat();
}

namespace {
enum class Arith { Mul, Sub, Add };

Variant arith(const Variant& a, const Variant& b, Arith op) {
    if (a.IsNull() || b.IsNull()) invalidOp();
    if (!isNumeric(a.Type()) || !isNumeric(b.Type())) {
        // Text operands take part as numbers, as the platform converts them.
        Variant x = isNumeric(a.Type()) ? a : Variant(a.AsFloat());
        Variant y = isNumeric(b.Type()) ? b : Variant(b.AsFloat());
        return arith(x, y, op);
    }
    bool cur = a.Type() == TVarType::Currency || b.Type() == TVarType::Currency;
    bool flt = a.Type() == TVarType::Float || a.Type() == TVarType::DateTime ||
               b.Type() == TVarType::Float || b.Type() == TVarType::DateTime;
    if (cur) {
        // Fixed point with four decimals; a product is rounded back to four places.
        long double x = a.AsCurrencyScaled(), y = b.AsCurrencyScaled();
        switch (op) {
        case Arith::Mul:
            return Variant::FromCurrency(roundScaled(x * y / kScale));
        case Arith::Sub:
            return Variant::FromCurrency(roundScaled(x - y));
        case Arith::Add:
            return Variant::FromCurrency(roundScaled(x + y));
        }
    }
    if (flt) {
        double x = a.AsFloat(), y = b.AsFloat();
        switch (op) {
        case Arith::Mul:
            return Variant(x * y);
        case Arith::Sub:
            return Variant(x - y);
        case Arith::Add:
            return Variant(x + y);
        }
    }
    long long x = a.AsInteger(), y = b.AsInteger(), r = 0;
    bool overflow = false;
    switch (op) {
    case Arith::Mul:
        overflow = __builtin_mul_overflow(x, y, &r);
        break;
    case Arith::Sub:
        overflow = __builtin_sub_overflow(x, y, &r);
        break;
    case Arith::Add:
        overflow = __builtin_add_overflow(x, y, &r);
        break;
    }
    if (overflow)
        return arith(Variant(static_cast<double>(x)), Variant(static_cast<double>(y)), op);
    return Variant(r);
}
} // namespace

Variant operator*(const Variant& a, const Variant& b) {
    return arith(a, b, Arith::Mul);
}
Variant operator-(const Variant& a, const Variant& b) {
    return arith(a, b, Arith::Sub);
}
Variant operator+(const Variant& a, const Variant& b) {
    return arith(a, b, Arith::Add);
}
