#pragma once
// The platform's string helpers, on UTF-8 text counted in characters.
#include "Variant.h"

#include <string>

// Null reads as the empty text.
inline std::string VarToStr(const Variant& v) {
    return v.AsString();
}
std::string IntToStr(long long value);
// Removes leading and trailing characters with codes 0 to 32.
std::string Trim(const std::string& s);
// Length in characters, and `count` characters from the 1-based character `index`.
int Length(const std::string& s);
std::string Copy(const std::string& s, int index, int count);
