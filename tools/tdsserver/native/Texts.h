#pragma once
// Stored texts (UTF-8) as the server sends them: NVARCHAR as UTF-16-LE, VARCHAR as GBK,
// each behind its two-byte length and cut to the column's size in bytes.
#include <cstddef>
#include <cstdint>
#include <string>

namespace qvrows {

// The GBK bytes of every BMP code point as Python's codec gives them with errors="replace":
// 65,536 entries of three bytes, the count (1 or 2) and the bytes. False for a wrong size.
bool SetGbkTable(const uint8_t* table, size_t size);

// Append the length and the bytes, at most `limit` of them. False, with `out` unchanged,
// when the text is not well-formed UTF-8 (Python's strict decoder refuses it).
bool AppendUtf16(const uint8_t* text, size_t n, size_t limit, std::string& out);
bool AppendGbk(const uint8_t* text, size_t n, size_t limit, std::string& out);

} // namespace qvrows
