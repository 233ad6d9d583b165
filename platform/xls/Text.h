#pragma once
// UTF-8 <-> UTF-16 for cell text: BIFF stores characters as UTF-16 code units, one byte
// each when every character of a string fits in 8 bits.
#include "Unicode.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace xls::detail {

std::string ToUtf8(std::u16string_view units);

// Text as the string table keeps it: 8-bit characters when none is above 0xFF, else
// UTF-16LE code units.
struct TableText {
    std::string_view bytes;
    size_t units = 0; // UTF-16 code units
    bool high = false;
};
// False when `in` is not well-formed UTF-8. Plain ASCII is used where it lies; other
// text is converted into `scratch`, which `out` then refers to.
bool ToTableText(std::string_view in, std::string& scratch, TableText& out);
// The same form from UTF-16 code units, appended to `out`; true when 16-bit.
bool AppendTableText(std::string& out, std::u16string_view units);
// UTF-8 of text in that form.
std::string TableTextToUtf8(std::string_view bytes, bool high);

} // namespace xls::detail
