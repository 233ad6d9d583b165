#include "Text.h"

#include <cstring>

namespace xls::detail {
namespace {

bool IsAscii(std::string_view s) {
    const char* p = s.data();
    size_t n = s.size();
    uint64_t any = 0;
    for (; n >= 8; p += 8, n -= 8) {
        uint64_t w;
        std::memcpy(&w, p, 8);
        any |= w;
    }
    for (; n; ++p, --n)
        any |= uint8_t(*p);
    return (any & 0x8080808080808080ull) == 0;
}

// Decodes into `out`, which has room for in.size() units (never more are needed).
// Returns the number of units, or SIZE_MAX when `in` is not well-formed.
size_t Decode(std::string_view in, char16_t* out) {
    char16_t* o = out;
    size_t i = 0;
    while (i < in.size()) {
        const unsigned char b = in[i];
        if (b < 0x80) { // most text is plain ASCII
            *o++ = char16_t(b);
            ++i;
            continue;
        }
        uint32_t c;
        int extra;
        if ((b & 0xE0) == 0xC0) {
            c = b & 0x1F;
            extra = 1;
        } else if ((b & 0xF0) == 0xE0) {
            c = b & 0x0F;
            extra = 2;
        } else if ((b & 0xF8) == 0xF0) {
            c = b & 0x07;
            extra = 3;
        } else {
            return SIZE_MAX;
        }
        if (i + extra >= in.size()) return SIZE_MAX; // sequence cut off
        for (int k = 1; k <= extra; ++k) {
            const unsigned char n = in[i + k];
            if ((n & 0xC0) != 0x80) return SIZE_MAX;
            c = (c << 6) | (n & 0x3F);
        }
        static constexpr uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
        if (c < kMin[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return SIZE_MAX;
        if (c >= 0x10000) { // four bytes in, two units out
            c -= 0x10000;
            *o++ = char16_t(0xD800 + (c >> 10));
            *o++ = char16_t(0xDC00 + (c & 0x3FF));
        } else {
            *o++ = char16_t(c);
        }
        i += extra + 1;
    }
    return size_t(o - out);
}

} // namespace

void AppendUtf8(std::string& out, std::u16string_view u) {
    for (size_t i = 0; i < u.size(); ++i) {
        uint32_t c = u[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < u.size() && u[i + 1] >= 0xDC00 &&
            u[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (u[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD; // lone surrogate
        }
        if (c < 0x80) {
            out.push_back(char(c));
        } else if (c < 0x800) {
            out.push_back(char(0xC0 | (c >> 6)));
            out.push_back(char(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(char(0xE0 | (c >> 12)));
            out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(char(0x80 | (c & 0x3F)));
        } else {
            out.push_back(char(0xF0 | (c >> 18)));
            out.push_back(char(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(char(0x80 | (c & 0x3F)));
        }
    }
}

std::string ToUtf8(std::u16string_view units) {
    std::string out;
    out.reserve(units.size());
    AppendUtf8(out, units);
    return out;
}

bool ToTableText(std::string_view in, std::string& scratch, TableText& out) {
    if (IsAscii(in)) {
        out = TableText{in, in.size(), false};
        return true;
    }
    // Reused from call to call: filling a sheet converts hundreds of thousands of texts.
    static thread_local std::u16string units;
    if (units.size() < in.size()) units.resize(in.size());
    const size_t n = Decode(in, units.data());
    if (n == SIZE_MAX) return false;
    char16_t top = 0;
    for (size_t i = 0; i < n; ++i)
        top |= units[i];
    const bool high = top > 0xFF;
    const size_t bytes = high ? 2 * n : n;
    if (scratch.size() < bytes) scratch.resize(bytes);
    if (high) {
        std::memcpy(scratch.data(), units.data(), bytes); // little-endian host
    } else {
        for (size_t i = 0; i < n; ++i)
            scratch[i] = char(units[i]);
    }
    out = TableText{std::string_view(scratch.data(), bytes), n, high};
    return true;
}

bool AppendTableText(std::string& out, std::u16string_view units) {
    char16_t top = 0;
    for (char16_t c : units)
        top |= c;
    const size_t at = out.size();
    if (top > 0xFF) {
        out.resize(at + 2 * units.size());
        std::memcpy(out.data() + at, units.data(), 2 * units.size()); // little-endian host
        return true;
    }
    out.resize(at + units.size());
    for (size_t i = 0; i < units.size(); ++i)
        out[at + i] = char(units[i]);
    return false;
}

std::string TableTextToUtf8(std::string_view bytes, bool high) {
    std::string out;
    if (high) {
        std::u16string units(bytes.size() / 2, u'\0');
        std::memcpy(units.data(), bytes.data(), units.size() * 2);
        out.reserve(units.size() * 3);
        AppendUtf8(out, units);
        return out;
    }
    out.reserve(bytes.size());
    for (const char ch : bytes) {
        const unsigned char b = ch;
        if (b < 0x80) {
            out.push_back(char(b));
        } else {
            out.push_back(char(0xC0 | (b >> 6)));
            out.push_back(char(0x80 | (b & 0x3F)));
        }
    }
    return out;
}

} // namespace xls::detail
