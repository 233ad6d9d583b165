#pragma once
// UTF-8 and UTF-16: the store and the program keep UTF-8, the driver and the workbook
// UTF-16.
#include <cstddef>
#include <string>
#include <string_view>

// Decodes well-formed UTF-8 into `out`, which has room for in.size() units (never more are
// needed). The number of units, or SIZE_MAX when `in` is not well-formed (overlong forms,
// surrogates and code points above U+10FFFF included).
size_t DecodeUtf8(std::string_view in, char16_t* out);

// Appends the UTF-8 of `n` UTF-16 units read from `units`, which need not be aligned (a bound
// buffer is a char array). An unpaired surrogate becomes U+FFFD.
void AppendUtf8(std::string& out, const void* units, size_t n);
inline void AppendUtf8(std::string& out, std::u16string_view units) {
    AppendUtf8(out, units.data(), units.size());
}
