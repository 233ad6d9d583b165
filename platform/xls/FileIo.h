#pragma once
// Whole-file reading and crash-safe replacement of a file.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace xls::detail {

std::vector<uint8_t> ReadWholeFile(const std::string& path);
// Temporary file in the same folder, fsync, rename over `path`; the temporary is
// removed on any failure.
void ReplaceFile(const std::string& path, std::span<const uint8_t> bytes);
// The same with the content given in parts, written one after another.
void ReplaceFile(const std::string& path, std::span<const std::span<const uint8_t>> parts);

} // namespace xls::detail
