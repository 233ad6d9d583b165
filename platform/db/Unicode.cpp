#include "Unicode.h"

#include <cstdint>
#include <cstring>

size_t DecodeUtf8(std::string_view in, char16_t* out) {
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

namespace {
char16_t unitAt(const unsigned char* p, size_t i) {
    char16_t u;
    std::memcpy(&u, p + 2 * i, sizeof u);
    return u;
}

// The code point starting at unit `i`, and how many units it took.
char32_t codePointAt(const unsigned char* p, size_t n, size_t i, size_t& used) {
    char32_t cp = unitAt(p, i);
    used = 1;
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < n) {
        char16_t low = unitAt(p, i + 1);
        if (low >= 0xDC00 && low <= 0xDFFF) {
            used = 2;
            return 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
    }
    return cp >= 0xD800 && cp <= 0xDFFF ? 0xFFFD : cp;
}
} // namespace

// Measures first and then writes in place: one allocation at most.
void AppendUtf8(std::string& out, const void* units, size_t n) {
    const auto* p = static_cast<const unsigned char*>(units);
    size_t bytes = 0;
    for (size_t i = 0, used; i < n; i += used) {
        char32_t cp = codePointAt(p, n, i, used);
        bytes += cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
    }
    const size_t at = out.size();
    out.resize(at + bytes);
    char* o = out.data() + at;
    for (size_t i = 0, used; i < n; i += used) {
        char32_t cp = codePointAt(p, n, i, used);
        if (cp < 0x80) {
            *o++ = static_cast<char>(cp);
        } else if (cp < 0x800) {
            *o++ = static_cast<char>(0xC0 | (cp >> 6));
            *o++ = static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            *o++ = static_cast<char>(0xE0 | (cp >> 12));
            *o++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            *o++ = static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            *o++ = static_cast<char>(0xF0 | (cp >> 18));
            *o++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            *o++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            *o++ = static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
}
