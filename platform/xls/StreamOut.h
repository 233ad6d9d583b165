#pragma once
// The Workbook stream as it is written. Bytes gather in `buf`; written to a file, they
// go out whenever enough have gathered at a record boundary, so the whole stream never
// sits in memory. Positions are stream offsets, wherever the bytes are by then.
#include "FileIo.h"

#include <cstdint>
#include <span>
#include <vector>

namespace xls::detail {

class StreamOut {
public:
    // Everything kept in `buf`.
    StreamOut() = default;
    // Written to `file` from `offset` on.
    StreamOut(ReplacementFile& file, uint64_t offset) : file_(&file), fileAt_(offset) {
        buf.reserve(kChunk + 64 * 1024);
    }

    std::vector<uint8_t> buf; // the bytes from Pos() - buf.size() on

    size_t Pos() const { return size_t(flushed_ + buf.size()); }
    // Between records: the records before may go out.
    void Boundary() {
        if (file_ && buf.size() >= kChunk) Flush();
    }
    void Flush();
    // Overwrites bytes written before, in `buf` or in the file.
    void Patch(size_t pos, std::span<const uint8_t> bytes);
    void Patch32(size_t pos, uint32_t v);

private:
    static constexpr size_t kChunk = 256 * 1024;
    ReplacementFile* file_ = nullptr;
    uint64_t fileAt_ = 0;
    uint64_t flushed_ = 0;
};

} // namespace xls::detail
