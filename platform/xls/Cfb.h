#pragma once
// Compound file (structured storage) reading and writing. Reading checks every sector
// number, chain and directory link; writing keeps each directory entry as it was
// (names, tree links, class ids, times) and lays the sectors out anew in version 3.
#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace xls::detail {

struct DirEntry {
    std::array<uint8_t, 128> raw{}; // as read; start sector and size are replaced on write
    uint8_t type = 0;               // 0 free, 1 storage, 2 stream, 5 root
    bool reachable = false;         // linked into the tree from the root
    std::vector<uint8_t> data;      // stream content (reachable streams only)

    std::u16string Name() const;
};

class CompoundFile {
public:
    static CompoundFile Parse(const std::vector<uint8_t>& bytes);
    // `replace`/`data`: one stream's new content, used instead of its entry's data.
    std::vector<uint8_t> Serialize(int replace = -1, std::span<const uint8_t> data = {}) const;

    // The same file without the replaced stream's sectors, for a new content of `size`
    // bytes, at least the mini stream cutoff (4096): the content belongs at `gapAt`,
    // followed by zeros up to `gapLen`. Saves holding a large stream in memory.
    struct Layout {
        std::vector<uint8_t> bytes;
        size_t gapAt = 0, gapLen = 0;
    };
    Layout SerializeAround(int replace, size_t size) const;
    // Where that content starts in the file; the same whatever its size.
    size_t StreamOffset(int replace) const;

    // Index of the stream named `name` (case-insensitive, ASCII) directly below the root,
    // or -1.
    int FindRootStream(std::u16string_view name) const;
    std::vector<DirEntry>& Entries() { return entries_; }
    const std::vector<DirEntry>& Entries() const { return entries_; }

private:
    // `data` is read only for content not left to the gap.
    Layout Lay(int replace, size_t size, const uint8_t* data) const;

    std::array<uint8_t, 16> clsid_{};
    std::vector<DirEntry> entries_;
};

} // namespace xls::detail
