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

} // namespace

std::string ToUtf8(std::u16string_view units) {
    std::string out;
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
    const size_t n = DecodeUtf8(in, units.data());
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
        AppendUtf8(out, bytes.data(), bytes.size() / 2);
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
