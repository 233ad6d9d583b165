#include "Globals.h"

#include "Bytes.h"
#include "Text.h"
#include "Workbook.h"

#include <algorithm>
#include <cstring>

namespace xls::detail {
namespace {

[[noreturn]] void Fail(const std::string& what) {
    throw Error("workbook globals: " + what);
}

// Reads an XLUnicodeString (16-bit count) or ShortXLUnicodeString (8-bit count).
bool ReadUnicode(std::span<const uint8_t> d, size_t at, bool shortCount, std::u16string& out) {
    const size_t cw = shortCount ? 1 : 2;
    if (at + cw + 1 > d.size()) return false;
    const size_t cch = shortCount ? d[at] : Rd16(&d[at]);
    const bool high = d[at + cw] & 1;
    const size_t p = at + cw + 1;
    if (p + cch * (high ? 2 : 1) > d.size()) return false;
    out.clear();
    for (size_t i = 0; i < cch; ++i)
        out.push_back(high ? char16_t(Rd16(&d[p + 2 * i])) : d[p + i]);
    return true;
}

bool IsDateBuiltin(uint16_t f) {
    return (f >= 14 && f <= 22) || (f >= 45 && f <= 47);
}

// Which date and time codes a format shows, ignoring quoted text, escapes, fills and
// bracketed colours/conditions (but not the elapsed-time [h] [m] [s]).
void ScanFormat(std::u16string_view f, bool& date, bool& time) {
    date = time = false;
    for (size_t i = 0; i < f.size(); ++i) {
        const char16_t c = f[i];
        if (c == '"') {
            while (++i < f.size() && f[i] != '"') {
            }
        } else if (c == '\\' || c == '_' || c == '*') {
            ++i;
        } else if (c == '[') {
            const size_t close = f.find(u']', i);
            if (close == std::u16string_view::npos) return;
            const auto inner = f.substr(i + 1, close - i - 1);
            if (!inner.empty() && (inner[0] == 'h' || inner[0] == 'H' || inner[0] == 'm' ||
                                   inner[0] == 'M' || inner[0] == 's' || inner[0] == 'S'))
                time = true;
            i = close;
        } else {
            switch (c | 0x20) {
            case 'd':
            case 'y':
                date = true;
                break;
            case 'h':
            case 's':
                time = true;
                break;
            case 'm':
                date = true;
                break; // month or minute; either way a date/time format
            default:
                break;
            }
        }
    }
}

} // namespace

void Globals::Parse(std::span<const uint8_t> stream) {
    recs_ = ReadSubstream(stream, 0);
    const auto bof = recs_.front().data;
    if (bof.size() < 4) Fail("BOF record too short");
    const uint16_t vers = Rd16(bof.data()), dt = Rd16(bof.data() + 2);
    if (vers != 0x0600) throw Error("workbook is older than BIFF8 (Excel 97); not supported");
    if (dt != 0x0005) Fail("first substream is not the workbook globals");

    for (size_t i = 0; i < recs_.size(); ++i) {
        const Record& r = recs_[i];
        const auto d = r.data;
        switch (r.type) {
        case rt::FilePass:
            throw Error("workbook is encrypted (password protected); not supported");
        case rt::BoundSheet: {
            SheetEntry s;
            std::u16string name;
            if (d.size() < 6 || !ReadUnicode(d, 6, true, name)) Fail("malformed sheet entry");
            s.pos = Rd32(d.data());
            s.type = d[5];
            s.name = ToUtf8(name);
            s.record = i;
            sheets_.push_back(std::move(s));
            break;
        }
        case rt::Format: {
            std::u16string f;
            if (d.size() < 2 || !ReadUnicode(d, 2, false, f)) Fail("malformed number format");
            formats_[Rd16(d.data())] = std::move(f);
            lastFormat_ = i;
            break;
        }
        case rt::Xf:
            if (d.size() < 20) Fail("malformed cell format");
            xfFormat_.push_back((Rd16(d.data() + 4) & 0x0004) ? 0xFFFF : Rd16(d.data() + 2));
            if (xfCount_ == 15 || defaultXf_.empty()) defaultXf_.assign(d.begin(), d.begin() + 20);
            if (firstXf_ == SIZE_MAX) firstXf_ = i;
            ++xfCount_;
            lastXf_ = i;
            break;
        case rt::Sst: {
            if (sstAt_ != SIZE_MAX) Fail("more than one shared string table");
            sstAt_ = i;
            size_t e = i + 1;
            while (e < recs_.size() && recs_[e].type == rt::Continue)
                ++e;
            sstEnd_ = e;
            sst_.Parse(std::span<const Record>(recs_).subspan(i, e - i));
            i = e - 1;
            break;
        }
        default:
            break;
        }
    }
}

bool Globals::IsDateFormat(uint16_t ifmt, bool needTime) const {
    const auto it = formats_.find(ifmt);
    if (it == formats_.end()) {
        // Built-in formats, including the East Asian date ones (27-36, 50-58).
        if (needTime) return ifmt == 22;
        return IsDateBuiltin(ifmt) || (ifmt >= 27 && ifmt <= 36) || (ifmt >= 50 && ifmt <= 58);
    }
    bool date, time;
    ScanFormat(it->second, date, time);
    return needTime ? (date && time) : (date || time);
}

bool Globals::IsDateXf(uint16_t xf) const {
    if (xf >= xfFormat_.size()) return false;
    // Asked for every date cell written; the answer is kept until the formats change.
    if (xfIsDate_.size() != xfFormat_.size()) xfIsDate_.assign(xfFormat_.size(), 0);
    if (!xfIsDate_[xf])
        xfIsDate_[xf] = xfFormat_[xf] != 0xFFFF && IsDateFormat(xfFormat_[xf], false) ? 2 : 1;
    return xfIsDate_[xf] == 2;
}

uint16_t Globals::DateTimeXf() {
    if (dateTimeXf_ >= 0) return uint16_t(dateTimeXf_);
    for (size_t i = 0; i < xfFormat_.size(); ++i) {
        const uint16_t f = xfFormat_[i];
        if (f != 0xFFFF && IsDateFormat(f, true)) {
            dateTimeXf_ = int(i);
            return uint16_t(i);
        }
    }
    if (lastXf_ == SIZE_MAX || defaultXf_.size() != 20)
        Fail("no cell formats to derive a date format from");
    if (xfCount_ >= 4000) Fail("too many cell formats to add a date format");
    uint16_t ifmt = 164;
    for (const auto& [id, _] : formats_)
        ifmt = std::max<uint16_t>(ifmt, uint16_t(id + 1));
    static const char kFmt[] = "yyyy-mm-dd hh:mm:ss";
    constexpr size_t kLen = sizeof kFmt - 1;
    std::vector<uint8_t> f(5 + kLen, 0); // ifmt, 8-bit XLUnicodeString
    Put16(f.data(), ifmt);
    Put16(f.data() + 2, uint16_t(kLen));
    std::memcpy(f.data() + 5, kFmt, kLen);
    added_.push_back({lastFormat_ != SIZE_MAX ? lastFormat_ : firstXf_ - 1, rt::Format, f});
    formats_[ifmt] = std::u16string(kFmt, kFmt + sizeof kFmt - 1);
    xfIsDate_.clear(); // an XF may have named the new format's number before it existed

    std::vector<uint8_t> x = defaultXf_;
    Put16(x.data() + 2, ifmt);
    Put16(x.data() + 4, uint16_t(Rd16(x.data() + 4) & 0x0003)); // cell XF, parent style 0
    x[9] |= 0x04;                                               // own number format
    added_.push_back({lastXf_, rt::Xf, x});
    xfFormat_.push_back(ifmt);
    dateTimeXf_ = int(xfCount_++);
    return uint16_t(dateTimeXf_);
}

std::vector<size_t> Globals::Write(StreamOut& stream) const {
    std::vector<size_t> sheetPos;
    std::vector<uint8_t>& out = stream.buf;
    const bool writesSst = sstAt_ != SIZE_MAX || sst_.Size();
    for (size_t i = 0; i < recs_.size(); ++i) {
        const Record& r = recs_[i];
        if (i == sstAt_) {
            // The string index always follows its table, wherever the old one was.
            const auto ext = sst_.Write(stream);
            out.insert(out.end(), ext.begin(), ext.end());
            i = sstEnd_ - 1;
        } else if (r.type == rt::ExtSst && writesSst) {
            // Regenerated with the table.
        } else if (r.type == rt::Eof && i + 1 == recs_.size() && sstAt_ == SIZE_MAX &&
                   sst_.Size()) {
            // No table in the template: strings added now go just before EOF.
            const auto ext = sst_.Write(stream);
            out.insert(out.end(), ext.begin(), ext.end());
            AddRecord(out, r.type, r.data);
        } else {
            if (r.type == rt::BoundSheet) sheetPos.push_back(stream.Pos() + 4);
            AddRecord(out, r.type, r.data);
        }
        for (const auto& a : added_)
            if (a.after == i) AddRecord(out, a.type, a.data);
        stream.Boundary();
    }
    return sheetPos;
}

} // namespace xls::detail
