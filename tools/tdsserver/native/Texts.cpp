#include "Texts.h"

#include "Unicode.h"

#include <cstring>
#include <string>
#include <string_view>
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

// The UTF-16 units of well-formed UTF-8 (Python's strict decoder refuses the rest), in a
// buffer reused from text to text; nullptr when ill-formed.
const char16_t* Units(const uint8_t* s, size_t n, size_t& count) {
    static thread_local std::u16string units;
    if (units.size() < n) units.resize(n);
    count = DecodeUtf8(std::string_view(reinterpret_cast<const char*>(s), n), units.data());
    return count == SIZE_MAX ? nullptr : units.data();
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
    size_t count;
    const char16_t* units = Units(text, n, count);
    if (!units) {
        out.resize(at);
        return false;
    }
    for (size_t i = 0; i < count && p != end; ++i, p += 2) {
        p[0] = static_cast<uint8_t>(units[i] & 0xFF);
        p[1] = static_cast<uint8_t>(units[i] >> 8);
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
    size_t count;
    const char16_t* units = Units(text, n, count);
    if (!units) {
        out.resize(at);
        return false;
    }
    const uint8_t* table = gGbk.data();
    for (size_t i = 0; i < count && p != end; ++i) {
        if (units[i] >= 0xD800 && units[i] <= 0xDFFF) {
            // Beyond the basic plane (always a pair here): the codec has no four-byte forms.
            *p++ = '?';
            ++i;
            continue;
        }
        const uint8_t* e = table + units[i] * 3;
        for (int k = 0; k < e[0] && p != end; ++k)
            *p++ = e[1 + k];
    }
    Finish(out, begin, p);
    return true;
}

} // namespace qvrows
