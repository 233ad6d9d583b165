#include "Records.h"

#include "Bytes.h"
#include "Workbook.h"

namespace xls::detail {

std::vector<Record> ReadSubstream(std::span<const uint8_t> stream, size_t start) {
    std::vector<Record> out;
    size_t p = start;
    int depth = 0;
    for (;;) {
        if (p + 4 > stream.size()) throw Error("workbook stream: substream ends without EOF");
        Record r;
        r.type = Rd16(stream.data() + p);
        const uint16_t len = Rd16(stream.data() + p + 2);
        if (p + 4 + len > stream.size())
            throw Error("workbook stream: record runs past the end of the stream");
        r.pos = uint32_t(p);
        r.data = stream.subspan(p + 4, len);
        if (out.empty() && r.type != rt::Bof)
            throw Error("workbook stream: substream does not start with BOF");
        out.push_back(r);
        p += 4 + len;
        if (r.type == rt::Bof) ++depth;
        if (r.type == rt::Eof && --depth == 0) return out;
    }
}

void AddRecord(std::vector<uint8_t>& out, uint16_t type, std::span<const uint8_t> data) {
    Add16(out, type);
    Add16(out, uint16_t(data.size()));
    out.insert(out.end(), data.begin(), data.end());
}

size_t BeginRecord(std::vector<uint8_t>& out, uint16_t type) {
    Add16(out, type);
    const size_t at = out.size();
    Add16(out, 0);
    return at;
}

void EndRecord(std::vector<uint8_t>& out, size_t lengthAt) {
    Put16(out.data() + lengthAt, uint16_t(out.size() - lengthAt - 2));
}

} // namespace xls::detail
