#pragma once
// Whole-file reading and crash-safe replacement of a file.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace xls::detail {

std::vector<uint8_t> ReadWholeFile(const std::string& path);

// A temporary file in the folder of `path`, written at any offsets and then synced and
// renamed over `path`; until Commit succeeds the name keeps what it had, and the
// temporary is removed on any failure or when the object goes away uncommitted.
class ReplacementFile {
public:
    explicit ReplacementFile(std::string path);
    ~ReplacementFile();
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;

    void WriteAt(uint64_t offset, std::span<const uint8_t> bytes);
    void Commit();

private:
    [[noreturn]] void Fail(const char* step, int err);
    std::string path_, tmp_;
    int fd_ = -1;
};

} // namespace xls::detail
