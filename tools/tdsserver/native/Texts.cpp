#include "Texts.h"

#include <cstring>
#include <vector>

namespace qvrows {
namespace {

std::vector<uint8_t> gGbk;
bool gGbkAscii = false; // the codec keeps ASCII as it is

bool IsAscii(const uint8_t* s, size_t n) {
    uint64_t any = 0;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        std::memcpy(&w, s + i, 8);
        any |= w;
    }
    for (; i < n; ++i)
        any |= s[i];
    return (any & 0x8080808080808080ULL) == 0;
}

// Calls emit(code point) for each character of well-formed UTF-8 (no overlong forms, no
// surrogates, nothing above U+10FFFF); false at the first ill-formed sequence.
template <class F> bool Utf8(const uint8_t* s, size_t n, F&& emit) {
    size_t i = 0;
    while (i < n) {
        uint8_t c = s[i];
        if (c < 0x80) {
            emit(c);
            ++i;
            continue;
        }
        uint32_t cp;
        size_t len;
        uint8_t lo = 0x80, hi = 0xBF; // the allowed range of the second byte
        if (c >= 0xC2 && c <= 0xDF) {
            cp = c & 0x1F;
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            cp = c & 0x0F;
            len = 3;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            cp = c & 0x07;
            len = 4;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        } else {
            return false;
        }
        if (n - i < len) return false;
        uint8_t c1 = s[i + 1];
        if (c1 < lo || c1 > hi) return false;
        cp = (cp << 6) | (c1 & 0x3F);
        for (size_t k = 2; k < len; ++k) {
            uint8_t ck = s[i + k];
            if ((ck & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (ck & 0x3F);
        }
        emit(cp);
        i += len;
    }
    return true;
}

// Room for the two-byte length and up to `most` bytes at the end of `out`; `finish` then
// writes the length and drops the room not used.
uint8_t* Reserve(std::string& out, size_t most) {
    size_t at = out.size();
    out.resize(at + 2 + most);
    return reinterpret_cast<uint8_t*>(out.data()) + at + 2;
}

void Finish(std::string& out, const uint8_t* begin, const uint8_t* end) {
    size_t count = static_cast<size_t>(end - begin);
    auto* len = const_cast<uint8_t*>(begin) - 2;
    len[0] = static_cast<uint8_t>(count & 0xFF);
    len[1] = static_cast<uint8_t>(count >> 8);
    out.resize(static_cast<size_t>(reinterpret_cast<const char*>(end) - out.data()));
}

} // namespace

bool SetGbkTable(const uint8_t* table, size_t size) {
    if (size != 65536 * 3) return false;
    gGbk.assign(table, table + size);
    gGbkAscii = true;
    for (uint32_t cp = 0; cp < 0x80; ++cp)
        if (table[cp * 3] != 1 || table[cp * 3 + 1] != cp) gGbkAscii = false;
    return true;
}

bool AppendUtf16(const uint8_t* text, size_t n, size_t limit, std::string& out) {
    size_t at = out.size();
    // A UTF-8 byte never gives more than one UTF-16 unit.
    uint8_t* begin = Reserve(out, n * 2 < limit ? n * 2 : limit);
    uint8_t* p = begin;
    uint8_t* end = begin + limit;
    if (IsAscii(text, n)) { // codes and numbers, mostly
        size_t k = n * 2 < limit ? n : limit / 2;
        for (size_t i = 0; i < k; ++i) {
            p[2 * i] = text[i];
            p[2 * i + 1] = 0;
        }
        Finish(out, begin, p + 2 * k);
        return true;
    }
    // Python cuts the encoded bytes, limit being even: the cut may part a surrogate pair.
    auto unit = [&](uint32_t u) {
        if (p == end) return;
        p[0] = static_cast<uint8_t>(u & 0xFF);
        p[1] = static_cast<uint8_t>(u >> 8);
        p += 2;
    };
    bool ok = Utf8(text, n, [&](uint32_t cp) {
        if (cp < 0x10000) {
            unit(cp);
        } else {
            cp -= 0x10000;
            unit(0xD800 | (cp >> 10));
            unit(0xDC00 | (cp & 0x3FF));
        }
    });
    if (!ok) {
        out.resize(at);
        return false;
    }
    Finish(out, begin, p);
    return true;
}

bool AppendGbk(const uint8_t* text, size_t n, size_t limit, std::string& out) {
    if (gGbk.empty()) return false;
    size_t at = out.size();
    // No character takes more GBK bytes than UTF-8 bytes.
    uint8_t* begin = Reserve(out, n < limit ? n : limit);
    uint8_t* p = begin;
    uint8_t* end = begin + limit;
    if (gGbkAscii && IsAscii(text, n)) {
        size_t k = n < limit ? n : limit;
        if (k) std::memcpy(p, text, k);
        Finish(out, begin, p + k);
        return true;
    }
    const uint8_t* table = gGbk.data();
    bool ok = Utf8(text, n, [&](uint32_t cp) {
        if (cp >= 0x10000) { // the codec has no four-byte forms
            if (p != end) *p++ = '?';
            return;
        }
        const uint8_t* e = table + cp * 3;
        for (int k = 0; k < e[0] && p != end; ++k)
            *p++ = e[1 + k];
    });
    if (!ok) {
        out.resize(at);
        return false;
    }
    Finish(out, begin, p);
    return true;
}

} // namespace qvrows
