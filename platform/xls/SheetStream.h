#pragma once
// One sheet substream: its records as read, and for worksheets the cell table held in
// memory (rows of cells sorted by column). A sheet that was not changed is written back
// byte for byte, only its INDEX offsets moved; a changed one gets its cell table, ROW,
// DBCELL, INDEX and DIMENSIONS records written anew.
#include "Globals.h"
#include "Records.h"
#include "Workbook.h"

#include <array>
#include <string>
#include <vector>

namespace xls::detail {

enum class CellType : uint8_t { Blank, Rk, Number, LabelSst, Raw };

struct StoredCell {
    uint16_t col = 0;
    uint16_t xf = 0;
    CellType type = CellType::Blank;
    union {
        double num;
        uint32_t rk;
        uint32_t sst;
        struct {
            uint32_t at, len;
        } raw; // whole records (header included) in SheetImpl::raw
    };
    StoredCell() : num(0) {}
};

struct RowData {
    uint16_t index = 0;
    std::vector<StoredCell> cells; // ascending columns
    std::array<uint8_t, 16> rec{};
    bool hasRec = false;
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
    std::vector<RowData> rows;  // ascending index; only rows that were ever used
    std::vector<uint8_t> raw;
    int rowCount = 0, colCount = 0;

    uint32_t Pos() const { return recs.front().pos; }
    uint32_t End() const { return recs.back().End(); }

    void Parse(std::span<const uint8_t> wholeStream, size_t start, bool isWorksheet);
    Cell Get(int row, int col) const;
    // `number` for the numeric kinds, `text` for Text.
    void Set(int row, int col, Cell::Kind kind, double number, std::string_view text);
    void Write(std::vector<uint8_t>& out) const;
    // Bytes the rewritten sheet may add to the stream, to size the output once.
    size_t EstimatedGrowth() const;

private:
    RowData* FindRow(int row);
    RowData& PutRow(uint16_t row);
    StoredCell* Find(int row, int col);
    StoredCell& Put(uint16_t row, uint16_t col);
    void Recount();
    void AddCell(uint16_t row, StoredCell c);
    void ParseTable();
    void WriteTable(std::vector<uint8_t>& out, std::vector<uint32_t>& dbcells) const;
};

} // namespace xls::detail
