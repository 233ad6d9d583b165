#pragma once
// BIFF record framing: a record is a 2-byte type, a 2-byte length and up to 8224 bytes
// of data; longer logical records go on in CONTINUE records.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace xls::detail {

namespace rt {
constexpr uint16_t Formula = 0x0006, Eof = 0x000A, FilePass = 0x002F, Continue = 0x003C,
                   DefColWidth = 0x0055, BoundSheet = 0x0085, MulRk = 0x00BD, MulBlank = 0x00BE,
                   RString = 0x00D6, DbCell = 0x00D7, Format = 0x041E, Xf = 0x00E0, Sst = 0x00FC,
                   ExtSst = 0x00FF, LabelSst = 0x00FD, Dimensions = 0x0200, Blank = 0x0201,
                   Number = 0x0203, Label = 0x0204, BoolErr = 0x0205, String = 0x0207, Row = 0x0208,
                   Index = 0x020B, Array = 0x0221, Table = 0x0236, Rk = 0x027E,
                   SharedFormula = 0x04BC, Bof = 0x0809;
} // namespace rt

constexpr size_t kMaxRecordData = 8224;

struct Record {
    uint16_t type = 0;
    uint32_t pos = 0; // stream offset of the record header
    std::span<const uint8_t> data;
    uint32_t End() const { return pos + 4 + uint32_t(data.size()); }
};

// Reads the substream starting with the BOF at `start` up to its matching EOF (nested
// BOF/EOF pairs, such as embedded charts, are part of it). Throws Error when a record
// runs past the end of the stream or the substream has no EOF.
std::vector<Record> ReadSubstream(std::span<const uint8_t> stream, size_t start);

// Appends a record (header and data) to `out`.
void AddRecord(std::vector<uint8_t>& out, uint16_t type, std::span<const uint8_t> data);
// Appends a record header, returning the offset of its length field for later patching.
size_t BeginRecord(std::vector<uint8_t>& out, uint16_t type);
void EndRecord(std::vector<uint8_t>& out, size_t lengthAt);

} // namespace xls::detail
