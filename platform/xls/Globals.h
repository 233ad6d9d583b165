#pragma once
// The workbook globals substream: sheet list, number formats, cell formats (XF) and the
// shared strings. Rewritten on save with the SST regenerated, new formats inserted and
// every sheet offset left to be patched by the caller.
#include "Records.h"
#include "Sst.h"
#include "StreamOut.h"

#include <map>
#include <string>
#include <vector>

namespace xls::detail {

struct SheetEntry {
    std::string name;
    uint8_t type = 0; // 0 worksheet, 1 macro sheet, 2 chart, 6 VB module
    uint32_t pos = 0; // stream offset of the sheet's BOF as read
    size_t record = 0;
};

class Globals {
public:
    // `stream` must outlive this object; records refer into it.
    void Parse(std::span<const uint8_t> stream);

    const std::vector<SheetEntry>& Sheets() const { return sheets_; }
    uint32_t End() const { return recs_.back().End(); }
    Sst& Strings() { return sst_; }

    bool IsDateXf(uint16_t xf) const;
    // An XF showing date and time, added (with its number format) when there is none.
    uint16_t DateTimeXf();
    uint16_t DefaultXf() const { return xfCount_ > 15 ? 15 : 0; }

    // Writes the globals (from stream offset 0) and returns, per sheet, the stream offset
    // of its 4-byte BOF position field.
    std::vector<size_t> Write(StreamOut& out) const;

private:
    struct Owned {
        size_t after; // inserted after this original record
        uint16_t type;
        std::vector<uint8_t> data;
    };
    bool IsDateFormat(uint16_t ifmt, bool needTime) const;

    std::vector<Record> recs_;
    std::vector<SheetEntry> sheets_;
    Sst sst_;
    size_t sstAt_ = SIZE_MAX, sstEnd_ = SIZE_MAX;
    std::map<uint16_t, std::u16string> formats_;
    std::vector<uint16_t> xfFormat_;        // number format per cell XF, 0xFFFF for style XFs
    mutable std::vector<uint8_t> xfIsDate_; // per XF: 0 not yet known, 1 no, 2 a date
    size_t xfCount_ = 0, firstXf_ = SIZE_MAX, lastXf_ = SIZE_MAX, lastFormat_ = SIZE_MAX;
    std::vector<uint8_t> defaultXf_;
    std::vector<Owned> added_;
    int dateTimeXf_ = -1;
};

} // namespace xls::detail
