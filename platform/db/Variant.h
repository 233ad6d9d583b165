#pragma once
// A small variant value: what passes between data sets and text. A value is 16 bytes: a
// short text (most codes, barcodes and units) is kept inside it; a longer one is held once
// on the heap and shared by the copies of the value (text never changes), so a value
// copied from one row to another costs no new text.
#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

enum class TVarType : uint8_t { Null, Integer, Float, Currency, Text, DateTime, Boolean };

class Variant {
public:
    Variant() noexcept { std::memset(raw_, 0, sizeof raw_); }
    Variant(int v) : Variant(static_cast<long long>(v)) {}
    Variant(long v) : Variant(static_cast<long long>(v)) {}
    Variant(long long v) : Variant() { SetNumber(TVarType::Integer, static_cast<int64_t>(v)); }
    Variant(double v) : Variant() { SetNumber(TVarType::Float, v); }
    Variant(bool v) : Variant() { SetNumber(TVarType::Boolean, int64_t(v ? 1 : 0)); }
    Variant(const char* v) : Variant(std::string_view(v)) {}
    Variant(const std::string& v) : Variant(std::string_view(v)) {}
    explicit Variant(std::string_view v);

    Variant(const Variant& o) noexcept {
        std::memcpy(raw_, o.raw_, sizeof raw_);
        if (TextRep* r = rep()) r->refs.fetch_add(1, std::memory_order_relaxed);
    }
    Variant(Variant&& o) noexcept {
        std::memcpy(raw_, o.raw_, sizeof raw_);
        std::memset(o.raw_, 0, sizeof o.raw_);
    }
    Variant& operator=(const Variant& o) noexcept {
        Variant copy(o);
        return *this = std::move(copy);
    }
    Variant& operator=(Variant&& o) noexcept {
        if (this != &o) {
            release();
            std::memcpy(raw_, o.raw_, sizeof raw_);
            std::memset(o.raw_, 0, sizeof o.raw_);
        }
        return *this;
    }
    ~Variant() { release(); }

    // Fixed point with four decimals, held as value * 10000.
    static Variant FromCurrency(int64_t scaled);
    // Parses an exact decimal text ("-12.34567") into the currency kind, rounding half away
    // from zero at the fourth decimal. Throws EVariantError when the text is no number.
    static Variant CurrencyFromText(std::string_view text);
    // Days since 1899-12-30, fraction = time of day.
    static Variant FromDateTime(double serial);

    TVarType Type() const { return static_cast<TVarType>(raw_[0]); }
    bool IsNull() const { return Type() == TVarType::Null; }

    // Conversions raise EVariantError where the value cannot be converted (null included).
    int64_t AsInteger() const;
    double AsFloat() const;
    int64_t AsCurrencyScaled() const;
    double AsDateTime() const;
    bool AsBoolean() const;
    // Null gives the empty text; numbers in the general format with 15 digits.
    std::string AsString() const;

    // The text of a Text value without a copy (empty for other kinds); valid while the
    // value lives unchanged.
    std::string_view TextRef() const {
        if (Type() != TVarType::Text) return {};
        if (raw_[1] != kOnHeap) return {reinterpret_cast<const char*>(raw_ + 2), raw_[1]};
        const TextRep* r = rep();
        return {reinterpret_cast<const char*>(r + 1), r->size};
    }

    // Strict equality: same kind family and value (numbers compare numerically).
    bool operator==(const Variant& other) const;

    friend Variant operator*(const Variant& a, const Variant& b);
    friend Variant operator-(const Variant& a, const Variant& b);
    friend Variant operator+(const Variant& a, const Variant& b);

private:
    // raw_[0]: the kind; for text, raw_[1] is its length when it lies in raw_[2..15], or
    // kOnHeap when raw_[8..15] points to a shared TextRep followed by the characters.
    // Numbers lie in raw_[8..15].
    static constexpr unsigned char kOnHeap = 0xFF;
    static constexpr size_t kInline = 14;
    struct TextRep {
        std::atomic<uint32_t> refs;
        uint32_t size;
    };
    TextRep* rep() const {
        if (Type() != TVarType::Text || raw_[1] != kOnHeap) return nullptr;
        TextRep* r;
        std::memcpy(&r, raw_ + 8, sizeof r);
        return r;
    }
    void release() noexcept {
        if (TextRep* r = rep(); r && r->refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
            ::operator delete(r);
    }
    template <typename T> void SetNumber(TVarType type, T value) {
        raw_[0] = static_cast<unsigned char>(type);
        std::memcpy(raw_ + 8, &value, sizeof value);
    }
    int64_t I() const {
        int64_t v;
        std::memcpy(&v, raw_ + 8, sizeof v);
        return v;
    }
    double D() const {
        double v;
        std::memcpy(&v, raw_ + 8, sizeof v);
        return v;
    }

    alignas(8) unsigned char raw_[16];
};

// Null variant, as the platform names it.
inline Variant Null() {
    return Variant();
}
