#include "Workbook.h"

#include "Bytes.h"
#include "Cfb.h"
#include "FileIo.h"
#include "Globals.h"
#include "SheetStream.h"
#include "StreamOut.h"

#include <algorithm>

namespace xls {
namespace detail {

struct WorkbookImpl {
    CompoundFile cfb;
    int streamEntry = -1;
    std::vector<uint8_t> stream; // the Workbook stream as read
    Globals globals;
    std::vector<std::unique_ptr<SheetImpl>> subs; // every sheet substream, stream order
    std::vector<std::unique_ptr<Sheet>> sheets;   // worksheets, sheet-list order
    std::vector<size_t> subOfEntry;               // sheet-list entry -> index in subs

    // The Workbook stream as it is to be written.
    void WriteStream(StreamOut& out) const;
    size_t EstimatedSize() const;

    void Parse() {
        globals.Parse(stream);
        const auto& list = globals.Sheets();
        std::vector<size_t> order(list.size());
        for (size_t i = 0; i < order.size(); ++i)
            order[i] = i;
        std::sort(order.begin(), order.end(),
                  [&](size_t a, size_t b) { return list[a].pos < list[b].pos; });
        subOfEntry.assign(list.size(), 0);
        uint32_t end = globals.End();
        for (size_t i : order) {
            const auto& e = list[i];
            if (e.pos < end) throw Error("sheet \"" + e.name + "\" overlaps another substream");
            if (size_t(e.pos) + 8 > stream.size())
                throw Error("sheet \"" + e.name + "\" starts past the end of the workbook stream");
            // BOF's substream type: 0x0010 for a worksheet (0x0020 chart, 0x0040 macros).
            const bool worksheet =
                e.type == 0 && Rd16(&stream[e.pos + 2]) >= 4 && Rd16(&stream[e.pos + 6]) == 0x0010;
            auto sub = std::make_unique<SheetImpl>();
            sub->name = e.name;
            sub->globals = &globals;
            sub->Parse(stream, e.pos, worksheet);
            end = sub->End();
            subOfEntry[i] = subs.size();
            if (worksheet) sheets.push_back(std::unique_ptr<Sheet>(new Sheet(sub.get())));
            subs.push_back(std::move(sub));
        }
    }
};

} // namespace detail

Sheet::~Sheet() = default;
const std::string& Sheet::Name() const {
    return impl_->name;
}
int Sheet::RowCount() const {
    return impl_->rowCount;
}
int Sheet::ColumnCount() const {
    return impl_->colCount;
}
Cell Sheet::GetCell(int row, int col) const {
    return impl_->Get(row, col);
}
void Sheet::SetCell(int row, int col, const Cell& value) {
    impl_->Set(row, col, value.kind, value.number, value.text);
}
void Sheet::SetText(int row, int col, std::string_view utf8) {
    impl_->Set(row, col, Cell::Kind::Text, 0, utf8);
}

Workbook::Workbook() : impl_(std::make_unique<detail::WorkbookImpl>()) {}
Workbook::Workbook(Workbook&&) noexcept = default;
Workbook& Workbook::operator=(Workbook&&) noexcept = default;
Workbook::~Workbook() = default;

Workbook Workbook::Load(const std::string& path) {
    auto bytes = detail::ReadWholeFile(path);
    try {
        return FromBytes(std::move(bytes));
    } catch (const Error& e) {
        throw Error(path + ": " + e.what());
    }
}

Workbook Workbook::FromBytes(std::vector<uint8_t> bytes) {
    Workbook wb;
    auto& m = *wb.impl_;
    m.cfb = detail::CompoundFile::Parse(bytes);
    bytes = {};
    m.streamEntry = m.cfb.FindRootStream(u"Workbook");
    if (m.streamEntry < 0) {
        if (m.cfb.FindRootStream(u"Book") >= 0)
            throw Error("workbook is older than BIFF8 (Excel 97); not supported");
        throw Error("no Workbook stream in the compound file");
    }
    m.stream = std::move(m.cfb.Entries()[m.streamEntry].data);
    if (m.stream.size() < 8) throw Error("workbook stream is empty or truncated");
    m.Parse();
    return wb;
}

Sheet* Workbook::FindSheet(std::string_view name) {
    for (auto& s : impl_->sheets)
        if (s->Name() == name) return s.get();
    return nullptr;
}

std::vector<std::string> Workbook::SheetNames() const {
    std::vector<std::string> out;
    for (const auto& e : impl_->globals.Sheets())
        out.push_back(e.name);
    return out;
}

size_t detail::WorkbookImpl::EstimatedSize() const {
    size_t estimate = stream.size() + 64 * 1024;
    for (const auto& sub : subs)
        estimate += sub->EstimatedGrowth();
    return estimate;
}

void detail::WorkbookImpl::WriteStream(StreamOut& out) const {
    const auto boundPos = globals.Write(out);
    std::vector<uint32_t> newPos(subs.size());
    for (size_t k = 0; k < subs.size(); ++k) {
        newPos[k] = uint32_t(out.Pos());
        subs[k]->Write(out);
    }
    for (size_t i = 0; i < boundPos.size() && i < subOfEntry.size(); ++i)
        out.Patch32(boundPos[i], newPos[subOfEntry[i]]);
    // Kept out of the mini stream, as spreadsheet programs expect.
    if (out.Pos() < 4096) out.buf.resize(out.buf.size() + (4096 - out.Pos()), 0);
    out.Flush();
}

std::vector<uint8_t> Workbook::ToBytes() const {
    detail::StreamOut out;
    out.buf.reserve(impl_->EstimatedSize());
    impl_->WriteStream(out);
    return impl_->cfb.Serialize(impl_->streamEntry, out.buf);
}

void Workbook::Save(const std::string& path) const {
    // The stream goes to the file as it is made, where the container's layout puts it;
    // the container's other parts follow once its size is known.
    const auto& m = *impl_;
    detail::ReplacementFile file(path);
    const size_t at = m.cfb.StreamOffset(m.streamEntry);
    detail::StreamOut out(file, at);
    m.WriteStream(out);
    const size_t size = out.Pos();
    const auto layout = m.cfb.SerializeAround(m.streamEntry, size);
    if (layout.gapAt != at) throw Error("compound file: workbook stream moved while laid out");
    static const uint8_t kZeros[512] = {}; // sector padding
    const std::span<const uint8_t> all(layout.bytes);
    file.WriteAt(0, all.first(layout.gapAt));
    file.WriteAt(at + size, std::span<const uint8_t>(kZeros, layout.gapLen - size));
    file.WriteAt(at + layout.gapLen, all.subspan(layout.gapAt));
    file.Commit();
}

} // namespace xls
