#include "Variant.h"

#include "Exception.h"
#include "FormatSettings.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <new>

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

Variant::Variant(std::string_view v) : Variant() {
    raw_[0] = static_cast<unsigned char>(TVarType::Text);
    if (v.size() <= kInline) {
        raw_[1] = static_cast<unsigned char>(v.size());
        if (!v.empty()) std::memcpy(raw_ + 2, v.data(), v.size());
        return;
    }
    if (v.size() > UINT32_MAX) throw EVariantError("Text too long for a variant");
    auto* r = static_cast<TextRep*>(::operator new(sizeof(TextRep) + v.size()));
    new (r) TextRep{{1}, static_cast<uint32_t>(v.size())};
    std::memcpy(r + 1, v.data(), v.size());
    raw_[1] = kOnHeap;
    std::memcpy(raw_ + 8, &r, sizeof r);
}

Variant Variant::FromCurrency(int64_t scaled) {
    Variant v;
    v.SetNumber(TVarType::Currency, scaled);
    return v;
}

Variant Variant::FromDateTime(double serial) {
    Variant v;
    v.SetNumber(TVarType::DateTime, serial);
    return v;
}

Variant Variant::CurrencyFromText(std::string_view text) {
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
    switch (Type()) {
    case TVarType::Integer:
    case TVarType::Boolean:
        return I();
    case TVarType::Float:
    case TVarType::DateTime:
        if (!std::isfinite(D())) cannotConvert(Type(), "Int64");
        return static_cast<int64_t>(std::nearbyint(D())); // banker's rounding, as the platform
    case TVarType::Currency: {
        int64_t q = I() / kScale, r = I() % kScale;
        if (r * 2 > kScale || (r * 2 == kScale && (q & 1))) ++q;
        if (r * 2 < -kScale || (r * 2 == -kScale && (q & 1))) --q;
        return q;
    }
    case TVarType::Text: {
        int64_t v = 0;
        auto res = std::from_chars(TextRef().data(), TextRef().data() + TextRef().size(), v);
        if (res.ec != std::errc() || res.ptr != TextRef().data() + TextRef().size())
            cannotConvert(Type(), "Int64");
        return v;
    }
    case TVarType::Null:
        cannotConvert(Type(), "Int64");
    }
    invalidOp();
}

double Variant::AsFloat() const {
    switch (Type()) {
    case TVarType::Integer:
    case TVarType::Boolean:
        return static_cast<double>(I());
    case TVarType::Float:
    case TVarType::DateTime:
        return D();
    case TVarType::Currency:
        return static_cast<double>(I()) / kScale;
    case TVarType::Text: {
        auto v = TextToFloat(std::string(TextRef()));
        if (!v) cannotConvert(Type(), "Double");
        return *v;
    }
    case TVarType::Null:
        cannotConvert(Type(), "Double");
    }
    invalidOp();
}

int64_t Variant::AsCurrencyScaled() const {
    switch (Type()) {
    case TVarType::Currency:
        return I();
    case TVarType::Integer:
    case TVarType::Boolean:
        return I() * kScale;
    case TVarType::Float:
    case TVarType::DateTime:
        return roundScaled(static_cast<long double>(D()) * kScale);
    case TVarType::Text:
        return CurrencyFromText(TextRef()).I();
    case TVarType::Null:
        cannotConvert(Type(), "Currency");
    }
    invalidOp();
}

double Variant::AsDateTime() const {
    if (Type() == TVarType::Null || Type() == TVarType::Text) cannotConvert(Type(), "Date");
    return AsFloat();
}

bool Variant::AsBoolean() const {
    if (Type() == TVarType::Null || Type() == TVarType::Text) cannotConvert(Type(), "Boolean");
    return AsFloat() != 0;
}

std::string Variant::AsString() const {
    switch (Type()) {
    case TVarType::Null:
        return "";
    case TVarType::Text:
        return std::string(TextRef());
    case TVarType::Integer:
        return std::to_string(I());
    case TVarType::Boolean:
        return I() ? "True" : "False";
    case TVarType::Float:
        return FloatToStr(D());
    case TVarType::Currency:
        return FloatToStr(static_cast<double>(I()) / kScale);
    case TVarType::DateTime:
        return FloatToStr(D());
    }
    return "";
}

bool Variant::operator==(const Variant& o) const {
    if (Type() == TVarType::Null || o.Type() == TVarType::Null) return Type() == o.Type();
    if (Type() == TVarType::Text || o.Type() == TVarType::Text)
        return Type() == o.Type() && TextRef() == o.TextRef();
    if (Type() == TVarType::Currency && o.Type() == TVarType::Currency) return I() == o.I();
    if (Type() == TVarType::Integer && o.Type() == TVarType::Integer) return I() == o.I();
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
