#include "StreamOut.h"

#include "Bytes.h"

#include <algorithm>
#include <cstring>

namespace xls::detail {

void StreamOut::Flush() {
    if (!file_ || buf.empty()) return;
    file_->WriteAt(fileAt_ + flushed_, buf);
    flushed_ += buf.size();
    buf.clear();
}

void StreamOut::Patch(size_t pos, std::span<const uint8_t> bytes) {
    // The part still gathering is changed in place, the part gone out in the file.
    const size_t inFile = pos < flushed_ ? std::min<size_t>(bytes.size(), flushed_ - pos) : 0;
    if (inFile) file_->WriteAt(fileAt_ + pos, bytes.first(inFile));
    if (inFile < bytes.size())
        std::memcpy(buf.data() + (pos + inFile - flushed_), bytes.data() + inFile,
                    bytes.size() - inFile);
}

void StreamOut::Patch32(size_t pos, uint32_t v) {
    uint8_t b[4];
    Put32(b, v);
    Patch(pos, b);
}

} // namespace xls::detail
