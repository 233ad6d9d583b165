#include "SheetStream.h"

#include "Bytes.h"
#include "Text.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace xls::detail {
namespace {

constexpr uint16_t kWindow2 = 0x023E;
constexpr int kMaxRow = 65535, kMaxCol = 255, kMaxText = 32767;

[[noreturn]] void Fail(const std::string& sheet, const std::string& what) {
    throw Error("sheet \"" + sheet + "\": " + what);
}

bool IsCellTableRecord(uint16_t t) {
    switch (t) {
    case rt::Row:
    case rt::DbCell:
    case rt::Blank:
    case rt::Number:
    case rt::Label:
    case rt::BoolErr:
    case rt::Formula:
    case rt::String:
    case rt::Rk:
    case rt::MulRk:
    case rt::MulBlank:
    case rt::LabelSst:
    case rt::RString:
    case rt::SharedFormula:
    case rt::Array:
    case rt::Table:
        return true;
    default:
        return false;
    }
}

// Records that belong to the formula cell before them.
bool IsFormulaTail(uint16_t t) {
    return t == rt::String || t == rt::SharedFormula || t == rt::Array || t == rt::Table ||
           t == rt::Continue;
}

double DecodeRk(uint32_t rk) {
    double v;
    if (rk & 2) {
        v = double(int32_t(rk) >> 2);
    } else {
        const uint64_t bits = uint64_t(rk & 0xFFFFFFFC) << 32;
        std::memcpy(&v, &bits, 8);
    }
    return (rk & 1) ? v / 100 : v;
}

// XLUnicodeString at `at` in one record's data, cut short rather than read past it.
std::string ReadLabel(std::span<const uint8_t> d, size_t at) {
    if (at + 3 > d.size()) return {};
    const size_t cch = Rd16(&d[at]);
    const bool high = d[at + 2] & 1;
    std::u16string s;
    size_t p = at + 3;
    for (size_t i = 0; i < cch && p + (high ? 2 : 1) <= d.size(); ++i, p += high ? 2 : 1)
        s.push_back(high ? char16_t(Rd16(&d[p])) : d[p]);
    return ToUtf8(s);
}

bool Used(const RowData& rd) {
    return rd.rec != RowData::kNoRec || rd.count > 0;
}

} // namespace

void SheetImpl::Parse(std::span<const uint8_t> wholeStream, size_t start, bool isWorksheet) {
    stream = wholeStream;
    recs = ReadSubstream(wholeStream, start);
    worksheet = isWorksheet;
    int depth = 0;
    for (size_t i = 0; i < recs.size(); ++i) {
        const auto t = recs[i].type;
        if (t == rt::Bof) ++depth;
        if (t == rt::Eof) --depth;
        if (depth != 1) continue;
        if (t == rt::Index && indexAt == SIZE_MAX) {
            if (recs[i].data.size() < 16 || (recs[i].data.size() - 16) % 4)
                Fail(name, "malformed INDEX record");
            indexAt = i;
        }
        if (t == rt::Dimensions && dimAt == SIZE_MAX) dimAt = i;
        if (worksheet && IsCellTableRecord(t)) {
            if (tableBegin == SIZE_MAX) tableBegin = i;
            tableEnd = i + 1;
        }
        if (worksheet && t == rt::Continue && tableEnd == i) tableEnd = i + 1;
    }
    if (worksheet) ParseTable();
}

void SheetImpl::AddCell(uint16_t row, int col, StoredCell c) {
    if (col > kMaxCol) Fail(name, "cell column out of range");
    c.col = uint8_t(col);
    StoredCell& slot = Put(row, c.col);
    if (slot.type == CellType::LabelSst) globals->Strings().DropRef();
    slot = c;
}

void SheetImpl::ParseTable() {
    if (tableBegin == SIZE_MAX) {
        // No cells yet: the table goes after DIMENSIONS, else before WINDOW2, else at EOF.
        size_t at = recs.size() - 1;
        if (dimAt != SIZE_MAX) {
            at = dimAt + 1;
        } else {
            for (size_t i = 1; i < recs.size(); ++i)
                if (recs[i].type == kWindow2) {
                    at = i;
                    break;
                }
        }
        tableBegin = tableEnd = at;
        return;
    }
    const Sst& sst = globals->Strings();
    bool lastRaw = false;
    uint16_t lastRow = 0, lastCol = 0;
    int depth = 0;
    for (size_t i = tableBegin; i < tableEnd; ++i) {
        const Record& r = recs[i];
        const auto d = r.data;
        if (r.type == rt::Bof) ++depth;
        if (depth > 0 || !(IsCellTableRecord(r.type) || (r.type == rt::Continue && lastRaw))) {
            if (r.type == rt::Eof) --depth;
            strays.push_back(i);
            lastRaw = false;
            continue;
        }
        if (IsFormulaTail(r.type)) {
            if (!lastRaw) {
                strays.push_back(i);
                continue;
            }
            // Belongs to the cell just stored, whose bytes end the raw buffer.
            StoredCell* c = Find(lastRow, lastCol);
            const auto at = raw.size();
            AddRecord(raw, r.type, d);
            c->hi += uint32_t(raw.size() - at);
            continue;
        }
        lastRaw = false;
        if (r.type == rt::DbCell) continue;
        if (d.size() < 6) Fail(name, "cell record too short");
        const uint16_t row = Rd16(d.data());
        if (r.type == rt::Row) {
            if (d.size() < 16) Fail(name, "ROW record too short");
            RowData& rd = PutRow(row);
            if (rd.rec == RowData::kNoRec) {
                rd.rec = uint32_t(rowRecs.size());
                rowRecs.emplace_back();
            }
            std::memcpy(rowRecs[rd.rec].data(), d.data(), 16);
            continue;
        }
        const uint16_t col = Rd16(d.data() + 2);
        StoredCell c;
        c.xf = Rd16(d.data() + 4);
        switch (r.type) {
        case rt::Blank:
            AddCell(row, col, c);
            break;
        case rt::Number:
            if (d.size() < 14) Fail(name, "NUMBER record too short");
            c.type = CellType::Number;
            c.SetNum(RdF64(d.data() + 6));
            AddCell(row, col, c);
            break;
        case rt::Rk:
            if (d.size() < 10) Fail(name, "RK record too short");
            c.type = CellType::Rk;
            c.lo = Rd32(d.data() + 6);
            AddCell(row, col, c);
            break;
        case rt::LabelSst:
            if (d.size() < 10) Fail(name, "LABELSST record too short");
            c.type = CellType::LabelSst;
            c.lo = Rd32(d.data() + 6);
            if (c.lo >= sst.Size()) Fail(name, "LABELSST names a string past the string table");
            AddCell(row, col, c);
            break;
        case rt::MulRk:
        case rt::MulBlank: {
            const size_t each = r.type == rt::MulRk ? 6 : 2;
            if (d.size() < 6 + each || (d.size() - 6) % each)
                Fail(name, "malformed MULRK/MULBLANK record");
            const size_t n = (d.size() - 6) / each;
            const uint16_t first = col, last = Rd16(d.data() + d.size() - 2);
            if (size_t(last) + 1 != first + n) Fail(name, "MULRK/MULBLANK column range mismatch");
            for (size_t k = 0; k < n; ++k) {
                StoredCell m;
                m.xf = Rd16(d.data() + 4 + k * each);
                if (r.type == rt::MulRk) {
                    m.type = CellType::Rk;
                    m.lo = Rd32(d.data() + 6 + k * each);
                }
                AddCell(row, int(first + k), m);
            }
            break;
        }
        default: // LABEL, RSTRING, BOOLERR, FORMULA: kept whole
            c.type = CellType::Raw;
            c.lo = uint32_t(raw.size());
            AddRecord(raw, r.type, d);
            c.hi = uint32_t(raw.size() - c.lo);
            AddCell(row, col, c);
            lastRaw = true;
            lastRow = row;
            lastCol = col;
            break;
        }
    }
    Recount();
}

RowData* SheetImpl::FindRow(int row) {
    if (rows.empty() || row < 0 || row > rows.back().index) return nullptr;
    if (rows.back().index == row) return &rows.back();
    auto it = std::lower_bound(rows.begin(), rows.end(), row,
                               [](const RowData& r, int v) { return r.index < v; });
    return it != rows.end() && it->index == row ? it : nullptr;
}

// Rows come in ascending order when a sheet is read or filled, so appending is the
// common case.
RowData& SheetImpl::PutRow(uint16_t row) {
    if (!rows.empty() && rows.back().index == row) return rows.back();
    RowData fresh;
    fresh.index = row;
    if (rows.empty() || rows.back().index < row) {
        rows.push_back(fresh);
        return rows.back();
    }
    auto it = std::lower_bound(rows.begin(), rows.end(), row,
                               [](const RowData& r, int v) { return r.index < v; });
    if (it == rows.end() || it->index != row) it = rows.insert(size_t(it - rows.begin()), fresh);
    return *it;
}

StoredCell* SheetImpl::Find(int row, int col) {
    RowData* rd = FindRow(row);
    if (!rd || rd->count == 0) return nullptr;
    StoredCell* b = cells.data() + rd->first;
    StoredCell* e = b + rd->count;
    auto it = std::lower_bound(b, e, col, [](const StoredCell& c, int v) { return c.col < v; });
    return it != e && it->col == col ? it : nullptr;
}

StoredCell& SheetImpl::Put(uint16_t row, uint8_t col) {
    RowData& rd = PutRow(row);
    size_t p = rd.count;
    if (rd.count && cells[rd.first + rd.count - 1].col >= col) {
        StoredCell* b = cells.data() + rd.first;
        p = size_t(std::lower_bound(b, b + rd.count, col,
                                    [](const StoredCell& c, int v) { return c.col < v; }) -
                   b);
        if (b[p].col == col) return b[p];
    }
    // A row grows where it lies when it is the last in the store, else it moves there.
    if (rd.count == 0) {
        rd.first = uint32_t(cells.size());
    } else if (rd.first + rd.count != cells.size()) {
        if (unused > 4096 && unused * 2 > cells.size()) Compact();
        const size_t at = cells.size();
        cells.Extend(rd.count);
        std::memcpy(cells.data() + at, cells.data() + rd.first, rd.count * sizeof(StoredCell));
        unused += rd.count;
        rd.first = uint32_t(at);
    }
    StoredCell fresh;
    fresh.col = col;
    ++rd.count;
    return *cells.insert(rd.first + p, fresh);
}

void SheetImpl::Erase(RowData& rd, StoredCell* c) {
    const size_t at = size_t(c - cells.data()), end = rd.first + rd.count;
    if (end == cells.size()) {
        cells.erase(at);
    } else {
        std::memmove(c, c + 1, (end - at - 1) * sizeof(StoredCell));
        ++unused;
    }
    if (--rd.count == 0) rd.first = 0; // an empty row lies nowhere
}

// Rows laid out one after another again, without the ranges left behind.
void SheetImpl::Compact() {
    PodArray<StoredCell> packed;
    packed.reserve(cells.size() - unused);
    for (RowData& rd : rows) {
        const uint32_t at = uint32_t(packed.size());
        packed.append(cells.data() + rd.first, rd.count);
        rd.first = at;
    }
    cells = std::move(packed);
    unused = 0;
}

void SheetImpl::Recount() {
    rowCount = colCount = 0;
    for (const RowData& rd : rows) {
        if (rd.count == 0) continue;
        rowCount = int(rd.index) + 1;
        colCount = std::max(colCount, int(cells[rd.first + rd.count - 1].col) + 1);
    }
}

Cell SheetImpl::Get(int row, int col) const {
    Cell out;
    const StoredCell* c = const_cast<SheetImpl*>(this)->Find(row, col);
    if (!c) return out;
    auto number = [&](double v) {
        out.kind = globals->IsDateXf(c->xf) ? Cell::Kind::DateTime : Cell::Kind::Number;
        out.number = v;
    };
    switch (c->type) {
    case CellType::Blank:
        break;
    case CellType::Rk:
        number(DecodeRk(c->lo));
        break;
    case CellType::Number:
        number(c->Num());
        break;
    case CellType::LabelSst:
        out.kind = Cell::Kind::Text;
        out.text = globals->Strings().Utf8(c->lo);
        break;
    case CellType::Raw: {
        const uint8_t* p = raw.data() + c->lo;
        const uint16_t type = Rd16(p);
        const std::span<const uint8_t> d(p + 4, Rd16(p + 2));
        if (type == rt::Label || type == rt::RString) {
            out.kind = Cell::Kind::Text;
            out.text = ReadLabel(d, 6);
        } else if (type == rt::BoolErr && d.size() >= 8) {
            out.kind = d[7] ? Cell::Kind::Error : Cell::Kind::Boolean;
            out.number = d[6];
        } else if (type == rt::Formula && d.size() >= 14) {
            if (Rd16(d.data() + 12) != 0xFFFF) {
                number(RdF64(d.data() + 6));
            } else if (d[6] == 0) {
                // The cached text is in the STRING record that follows.
                size_t q = 4 + d.size();
                while (q + 4 <= c->hi) {
                    const uint16_t t = Rd16(p + q), len = Rd16(p + q + 2);
                    if (t == rt::String) {
                        out.kind = Cell::Kind::Text;
                        out.text = ReadLabel(std::span<const uint8_t>(p + q + 4, len), 0);
                        break;
                    }
                    q += 4 + len;
                }
            } else if (d[6] == 1) {
                out.kind = Cell::Kind::Boolean;
                out.number = d[8];
            } else if (d[6] == 2) {
                out.kind = Cell::Kind::Error;
                out.number = d[8];
            } else if (d[6] == 3) {
                out.kind = Cell::Kind::Text;
            }
        }
        break;
    }
    }
    return out;
}

void SheetImpl::Set(int row, int col, Cell::Kind kind, double number, std::string_view utf8) {
    if (row < 0 || row > kMaxRow)
        throw Error("row " + std::to_string(row) + " is outside the sheet (at most 65536 rows)");
    if (col < 0 || col > kMaxCol)
        throw Error("column " + std::to_string(col) +
                    " is outside the sheet (at most 256 columns)");
    // Reused from cell to cell: filling a sheet sets hundreds of thousands of texts.
    static thread_local std::string scratch;
    TableText text;
    if (kind == Cell::Kind::Text) {
        if (!ToTableText(utf8, scratch, text)) throw Error("cell text is not valid UTF-8");
        if (text.units > size_t(kMaxText))
            throw Error("cell text of " + std::to_string(text.units) +
                        " characters is longer than a cell holds (32767)");
    }
    if ((kind == Cell::Kind::Number || kind == Cell::Kind::DateTime) && !std::isfinite(number))
        throw Error("cell number is not finite");
    dirty = true;
    Sst& sst = globals->Strings();
    if (kind == Cell::Kind::Empty) {
        if (StoredCell* c = Find(row, col)) {
            if (c->type == CellType::LabelSst) sst.DropRef();
            Erase(*FindRow(row), c);
            if (row + 1 == rowCount || col + 1 == colCount) Recount();
        }
        return;
    }
    // A cell past the last one of the last row (a sheet being filled) has nothing to replace.
    const bool appends =
        rows.empty() || rows.back().index < row ||
        (rows.back().index == row &&
         (rows.back().count == 0 || cells[rows.back().first + rows.back().count - 1].col < col));
    StoredCell* existing = appends ? nullptr : Find(row, col);
    const bool had = existing != nullptr;
    uint16_t xf = had ? existing->xf : globals->DefaultXf();
    if (had && existing->type == CellType::LabelSst) sst.DropRef();
    StoredCell c;
    c.col = uint8_t(col);
    switch (kind) {
    case Cell::Kind::Text:
        c.type = CellType::LabelSst;
        c.lo = sst.Intern(text);
        sst.AddRef();
        break;
    case Cell::Kind::DateTime:
        if (!globals->IsDateXf(xf)) xf = globals->DateTimeXf();
        [[fallthrough]];
    case Cell::Kind::Number:
        c.type = CellType::Number;
        c.SetNum(number);
        break;
    default: { // Boolean, Error
        c.type = CellType::Raw;
        c.lo = uint32_t(raw.size());
        const uint8_t b[8] = {uint8_t(row),    uint8_t(row >> 8),
                              uint8_t(col),    0,
                              uint8_t(xf),     uint8_t(xf >> 8),
                              uint8_t(number), uint8_t(kind == Cell::Kind::Error ? 1 : 0)};
        AddRecord(raw, rt::BoolErr, b);
        c.hi = uint32_t(raw.size() - c.lo);
        break;
    }
    }
    c.xf = xf;
    Put(uint16_t(row), uint8_t(col)) = c;
    rowCount = std::max(rowCount, row + 1);
    colCount = std::max(colCount, col + 1);
}

namespace {

// Collects the small records of the cell table and hands them to the output a few
// kilobytes at a time, instead of one short copy per cell.
class Batch {
public:
    // Flush() ends the table: a write to the file that fails must not be retried while
    // the error unwinds.
    explicit Batch(StreamOut& out) : out_(out) {}
    // Room for `n` (at most sizeof buf_) bytes, written by the caller.
    uint8_t* Take(size_t n) {
        if (n_ + n > sizeof buf_) Flush();
        uint8_t* p = buf_ + n_;
        n_ += n;
        return p;
    }
    void Append(std::span<const uint8_t> bytes) {
        Flush();
        out_.buf.insert(out_.buf.end(), bytes.begin(), bytes.end());
    }
    size_t Pos() const { return out_.Pos() + n_; }
    // Whole records only: what the buffer held may go on to the file.
    void Flush() {
        out_.buf.insert(out_.buf.end(), buf_, buf_ + n_);
        n_ = 0;
        out_.Boundary();
    }

private:
    StreamOut& out_;
    uint8_t buf_[8192];
    size_t n_ = 0;
};

} // namespace

void SheetImpl::WriteTable(StreamOut& stream, std::vector<uint32_t>& dbcells) const {
    Batch out(stream);
    std::vector<uint32_t> cellStart;
    // A block holds the used rows among 32 consecutive row numbers.
    for (size_t lo = 0, hi; lo < rows.size(); lo = hi) {
        hi = lo + 1;
        if (!Used(rows[lo])) continue;
        while (hi < rows.size() && rows[hi].index / 32 == rows[lo].index / 32)
            ++hi;
        const uint32_t firstRow = uint32_t(out.Pos());
        for (size_t r = lo; r < hi; ++r) {
            const RowData& rd = rows[r];
            if (!Used(rd)) continue;
            uint8_t* rec = out.Take(20);
            Put16(rec, rt::Row);
            Put16(rec + 2, 16);
            if (rd.rec != RowData::kNoRec) {
                std::memcpy(rec + 4, rowRecs[rd.rec].data(), 16);
            } else {
                // A plain row: default height, default format.
                static constexpr uint8_t kPlain[16] = {0, 0, 0, 0, 0, 0, 0xFF, 0,
                                                       0, 0, 0, 0, 0, 1, 0x0F, 0};
                std::memcpy(rec + 4, kPlain, 16);
            }
            Put16(rec + 4, rd.index);
            if (rd.count) {
                Put16(rec + 6, cells[rd.first].col);
                Put16(rec + 8, uint16_t(cells[rd.first + rd.count - 1].col + 1));
            }
        }
        cellStart.clear();
        for (size_t r = lo; r < hi; ++r) {
            const RowData& rd = rows[r];
            if (!Used(rd)) continue;
            cellStart.push_back(uint32_t(out.Pos()));
            const StoredCell* row = cells.data() + rd.first;
            const size_t n = rd.count;
            for (size_t i = 0; i < n;) {
                const StoredCell& c = row[i];
                // Runs of RK or blank cells in adjacent columns share one record.
                size_t j = i + 1;
                if (c.type == CellType::Rk || c.type == CellType::Blank)
                    while (j < n && row[j].type == c.type && row[j].col == row[j - 1].col + 1)
                        ++j;
                if (j - i > 1) {
                    const bool rk = c.type == CellType::Rk;
                    const size_t each = rk ? 6 : 2, len = 6 + (j - i) * each;
                    uint8_t* p = out.Take(4 + len);
                    Put16(p, rk ? rt::MulRk : rt::MulBlank);
                    Put16(p + 2, uint16_t(len));
                    Put16(p + 4, rd.index);
                    Put16(p + 6, c.col);
                    p += 8;
                    for (size_t k = i; k < j; ++k, p += each) {
                        Put16(p, row[k].xf);
                        if (rk) Put32(p + 2, row[k].lo);
                    }
                    Put16(p, row[j - 1].col);
                    i = j;
                    continue;
                }
                if (c.type == CellType::Raw) {
                    out.Append(std::span<const uint8_t>(raw).subspan(c.lo, c.hi));
                    ++i;
                    continue;
                }
                static constexpr uint16_t kType[] = {rt::Blank, rt::Rk, rt::Number, rt::LabelSst};
                static constexpr uint16_t kLen[] = {6, 10, 14, 10};
                const auto t = size_t(c.type);
                uint8_t* rec = out.Take(4 + kLen[t]);
                Put16(rec, kType[t]);
                Put16(rec + 2, kLen[t]);
                Put16(rec + 4, rd.index);
                Put16(rec + 6, c.col);
                Put16(rec + 8, c.xf);
                if (c.type != CellType::Blank) Put32(rec + 10, c.lo);
                if (c.type == CellType::Number) Put32(rec + 14, c.hi);
                ++i;
            }
        }
        const uint32_t db = uint32_t(out.Pos());
        dbcells.push_back(db);
        uint8_t* p = out.Take(8 + 2 * cellStart.size());
        Put16(p, rt::DbCell);
        Put16(p + 2, uint16_t(4 + 2 * cellStart.size()));
        Put32(p + 4, db - firstRow);
        p += 8;
        uint32_t prev = firstRow + 20; // the end of the first ROW record
        for (uint32_t s : cellStart) {
            Put16(p, uint16_t(std::min<uint32_t>(s - prev, 0xFFFF)));
            p += 2;
            prev = s;
        }
    }
    out.Flush();
}

size_t SheetImpl::EstimatedGrowth() const {
    if (!dirty) return 0;
    return raw.size() + rows.size() * 24 + 4096 + cells.size() * 18;
}

void SheetImpl::Write(StreamOut& stream) const {
    std::vector<uint8_t>& out = stream.buf;
    if (!dirty) {
        const size_t base = stream.Pos(), at = out.size();
        out.insert(out.end(), this->stream.begin() + Pos(), this->stream.begin() + End());
        if (indexAt != SIZE_MAX) {
            // Same bytes, new place: move the INDEX file positions by as much.
            const Record& r = recs[indexAt];
            uint8_t* d = out.data() + at + (r.pos - Pos()) + 4;
            const int64_t delta = int64_t(base) - int64_t(Pos());
            for (size_t off = 12; off + 4 <= r.data.size(); off += 4)
                if (off != 12 || Rd32(d + off) != 0)
                    Put32(d + off, uint32_t(int64_t(Rd32(d + off)) + delta));
        }
        stream.Boundary();
        return;
    }

    size_t blocks = 0;
    int lastBlock = -1;
    for (const RowData& rd : rows)
        if (Used(rd) && rd.index / 32 != lastBlock) {
            ++blocks;
            lastBlock = rd.index / 32;
        }
    int firstRow = -1, colMin = 256;
    for (const RowData& rd : rows)
        if (rd.count) {
            if (firstRow < 0) firstRow = rd.index;
            colMin = std::min<int>(colMin, cells[rd.first].col);
        }
    if (firstRow < 0) colMin = 0;

    size_t indexPos = SIZE_MAX;
    uint32_t defColWidth = 0;
    std::vector<uint32_t> dbcells;
    auto writeIndex = [&] {
        indexPos = stream.Pos();
        const size_t at = BeginRecord(out, rt::Index);
        out.resize(out.size() + 16 + 4 * blocks, 0);
        EndRecord(out, at);
    };
    auto emit = [&](size_t i) {
        const Record& r = recs[i];
        if (i == indexAt) {
            writeIndex();
        } else if (i == dimAt) {
            const size_t at = BeginRecord(out, rt::Dimensions);
            Add32(out, uint32_t(std::max(firstRow, 0)));
            Add32(out, uint32_t(rowCount));
            Add16(out, uint16_t(colMin));
            Add16(out, uint16_t(colCount));
            Add16(out, 0);
            EndRecord(out, at);
        } else {
            if (r.type == rt::DefColWidth && defColWidth == 0) defColWidth = uint32_t(stream.Pos());
            AddRecord(out, r.type, r.data);
        }
        if (i == 0 && indexAt == SIZE_MAX) writeIndex();
        stream.Boundary();
    };
    for (size_t i = 0; i < tableBegin; ++i)
        emit(i);
    WriteTable(stream, dbcells);
    for (size_t i : strays)
        emit(i);
    for (size_t i = tableEnd; i < recs.size(); ++i)
        emit(i);

    // INDEX after its reserved field: first row, last row + 1, DEFCOLWIDTH, DBCELLs.
    std::vector<uint8_t> index(12 + 4 * std::min(blocks, dbcells.size()));
    Put32(index.data(), uint32_t(std::max(firstRow, 0)));
    Put32(index.data() + 4, uint32_t(rowCount));
    Put32(index.data() + 8, defColWidth);
    for (size_t k = 0; 12 + 4 * k < index.size(); ++k)
        Put32(index.data() + 12 + 4 * k, dbcells[k]);
    stream.Patch(indexPos + 8, index);
}

} // namespace xls::detail
