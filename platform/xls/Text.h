#pragma once
// UTF-8 <-> UTF-16 for cell text: BIFF stores characters as UTF-16 code units.
#include <string>
#include <string_view>

namespace xls::detail {

void AppendUtf8(std::string& out, std::u16string_view units);
std::string ToUtf8(std::u16string_view units);
// False when `in` is not well-formed UTF-8.
bool ToUtf16(std::string_view in, std::u16string& out);

} // namespace xls::detail
