#pragma once
// One sheet substream: its records as read, and for worksheets the cell table held in
// memory (rows of cells sorted by column, all in one compact store). A sheet that was not
// changed is written back byte for byte, only its INDEX offsets moved; a changed one gets
// its cell table, ROW, DBCELL, INDEX and DIMENSIONS records written anew.
#include "Globals.h"
#include "PodArray.h"
#include "Records.h"
#include "StreamOut.h"
#include "Workbook.h"

#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace xls::detail {

enum class CellType : uint8_t { Blank, Rk, Number, LabelSst, Raw };

// 12 bytes: the value's bits are kept as two 32-bit halves.
struct StoredCell {
    uint8_t col = 0;
    CellType type = CellType::Blank;
    uint16_t xf = 0;
    uint32_t lo = 0, hi = 0; // Rk, LabelSst: lo; Number: the double's bits; Raw: at, len

    double Num() const {
        const uint64_t bits = uint64_t(lo) | (uint64_t(hi) << 32);
        double d;
        std::memcpy(&d, &bits, 8);
        return d;
    }
    void SetNum(double d) {
        uint64_t bits;
        std::memcpy(&bits, &d, 8);
        lo = uint32_t(bits);
        hi = uint32_t(bits >> 32);
    }
};

// A row's cells are the range [first, first + count) of SheetImpl::cells, in ascending
// columns; an empty row lies nowhere (first 0).
struct RowData {
    uint32_t first = 0;
    uint16_t count = 0;
    uint16_t index = 0;
    uint32_t rec = kNoRec; // its ROW record as read, in SheetImpl::rowRecs
    static constexpr uint32_t kNoRec = ~0u;
};

struct SheetImpl {
    std::string name;
    Globals* globals = nullptr;
    std::span<const uint8_t> stream; // the whole workbook stream as read
    std::vector<Record> recs;        // the substream as read
    bool worksheet = false;
    bool dirty = false;

    size_t indexAt = SIZE_MAX, dimAt = SIZE_MAX;
    size_t tableBegin = SIZE_MAX, tableEnd = SIZE_MAX; // record range of the cell table
    std::vector<size_t> strays; // other records found inside that range, kept after it
    PodArray<RowData> rows;     // ascending index; only rows that were ever used
    // Every row's cells, one row after another; ranges left behind by rows that moved to
    // the end to grow are counted in `unused` until the store is compacted.
    PodArray<StoredCell> cells;
    size_t unused = 0;
    std::vector<std::array<uint8_t, 16>> rowRecs;
    std::vector<uint8_t> raw; // whole records (header included) of Raw cells
    int rowCount = 0, colCount = 0;

    uint32_t Pos() const { return recs.front().pos; }
    uint32_t End() const { return recs.back().End(); }

    void Parse(std::span<const uint8_t> wholeStream, size_t start, bool isWorksheet);
    Cell Get(int row, int col) const;
    // `number` for the numeric kinds, `text` for Text.
    void Set(int row, int col, Cell::Kind kind, double number, std::string_view text);
    void Write(StreamOut& out) const;
    // Bytes the rewritten sheet may add to the stream, to size the output once.
    size_t EstimatedGrowth() const;

private:
    RowData* FindRow(int row);
    RowData& PutRow(uint16_t row);
    StoredCell* Find(int row, int col);
    StoredCell& Put(uint16_t row, uint8_t col);
    void Erase(RowData& rd, StoredCell* c);
    void Compact();
    void Recount();
    void AddCell(uint16_t row, int col, StoredCell c);
    void ParseTable();
    void WriteTable(StreamOut& out, std::vector<uint32_t>& dbcells) const;
};

} // namespace xls::detail
