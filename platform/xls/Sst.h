#pragma once
// The shared string table: every LABELSST cell names a string here by index. Read from
// SST and its CONTINUE records, written back whole (old strings keep their index, new
// ones are appended) together with a fresh EXTSST.
#include "PodArray.h"
#include "Records.h"
#include "StreamOut.h"
#include "Text.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace xls::detail {

class Sst {
public:
    // `records`: the SST record followed by its CONTINUE records.
    void Parse(std::span<const Record> records);

    size_t Size() const { return entries_.size(); }
    std::string Utf8(uint32_t index) const;
    // Index of a plain string with this text, appending it when new.
    uint32_t Intern(const TableText& text);

    void AddRef() { ++refs_; }
    void DropRef() {
        if (refs_) --refs_;
    }

    // Writes SST (+CONTINUE) and returns the matching EXTSST record (header included).
    std::vector<uint8_t> Write(StreamOut& out) const;

private:
    // Characters are kept as they are written: 8-bit unless one is above 0xFF, so that
    // equal strings have equal bytes and writing is copying.
    struct Entry {
        uint32_t textAt;
        uint16_t cch;
        bool high;
        bool formatted; // has runs or extended data, listed in formats_
    };
    // Formatting runs (4 bytes each) then extended text data, in extra_ from `at`.
    struct Format {
        uint32_t at;
        uint32_t extLen;
        uint16_t runs;
    };
    std::string_view Bytes(const Entry& e) const {
        return std::string_view(text_.data() + e.textAt, e.high ? 2 * size_t(e.cch) : e.cch);
    }
    bool Same(const Entry& e, std::string_view bytes, bool high) const {
        return e.high == high && Bytes(e) == bytes;
    }
    void Index(uint32_t i);
    void Grow();

    PodArray<Entry> entries_;
    PodArray<char> text_;
    std::vector<Format> formats_; // ascending index
    std::vector<uint8_t> extra_;
    uint32_t refs_ = 0;
    // Open addressing over plain strings. Each slot keeps the low half of its string's hash
    // beside the index, so that most misses skip the text.
    struct Slot {
        uint32_t index = ~0u; // ~0u when empty
        uint32_t hash = 0;
    };
    std::vector<Slot> slots_;
    size_t indexed_ = 0;
};

} // namespace xls::detail
