/*
 * Turns the workbook's shared strings from records into compact arrays, looks strings up by
 * content, and writes the whole table out again. Parse reads every string through ContinuedReader,
 * putting characters in text_, run and extended bytes in extra_, and one entry per string in
 * entries_. The hash slots stay empty until the first Intern, which builds them through Grow and
 * Index, so a table that is just read and rewritten pays nothing for them. An entry's position is
 * the index cells refer to, so entries are appended and not moved or removed. Write walks the
 * entries in that order and splits them over CONTINUE records under the same rules the reader
 * follows.
 */
#include "Sst.h"

#include "Bytes.h"
#include "Text.h"
#include "Workbook.h"

#include <algorithm>
#include <cstring>

namespace xls::detail {
namespace {

[[noreturn]] void Fail(const char* what) {
    throw Error(std::string("shared strings: ") + what);
}

// Reads across CONTINUE boundaries. Character data restarts with a fresh option byte
// after each boundary; other data simply continues.
class ContinuedReader {
public:
    explicit ContinuedReader(std::span<const Record> recs) : recs_(recs) {}

    // Steps over used-up records first, so it answers true just when no unread byte is left in any
    // record.
    bool AtEnd() {
        Skip();
        return rec_ >= recs_.size();
    }
    uint8_t Byte() {
        Skip();
        if (rec_ >= recs_.size()) Fail("string table is truncated");
        return recs_[rec_].data[pos_++];
    }
    uint16_t U16() { return uint16_t(Byte() | (Byte() << 8)); }
    uint32_t U32() { return uint32_t(U16()) | (uint32_t(U16()) << 16); }
    // Copies n raw bytes to the end of `out`, taking from each record what it still holds; no
    // option byte is expected at a boundary here.
    void Bytes(std::vector<uint8_t>& out, uint32_t n) {
        while (n) {
            Skip();
            if (rec_ >= recs_.size()) Fail("string table is truncated");
            const auto d = recs_[rec_].data;
            const uint32_t k = std::min<uint32_t>(n, uint32_t(d.size() - pos_));
            out.insert(out.end(), d.begin() + pos_, d.begin() + pos_ + k);
            pos_ += k;
            n -= k;
        }
    }
    // Appends n characters to `out`. It tests for the boundary itself instead of calling Skip,
    // because Skip would step into the next record and leave its option byte to be read as text.
    void Chars(std::u16string& out, uint32_t n, bool high) {
        while (n) {
            if (pos_ >= recs_[rec_].data.size()) {
                ++rec_;
                pos_ = 0;
                if (rec_ >= recs_.size() || recs_[rec_].data.empty())
                    Fail("string table is truncated");
                // The width may change at a boundary: a string begun with 8-bit characters can go
                // on with 16-bit ones, so `high` is set again for each record.
                high = recs_[rec_].data[pos_++] & 1;
                continue;
            }
            const auto d = recs_[rec_].data;
            const uint32_t width = high ? 2 : 1;
            const uint32_t k = std::min<uint32_t>(n, uint32_t((d.size() - pos_) / width));
            // Happens when a 16-bit character has just one byte left: with 5 bytes left and 4
            // characters wanted, two are read, then 1 / 2 gives k = 0. Without this check the loop
            // would not end.
            if (k == 0) Fail("a character is split across records");
            for (uint32_t i = 0; i < k; ++i)
                out.push_back(high ? char16_t(Rd16(&d[pos_ + 2 * i])) : char16_t(d[pos_ + i]));
            pos_ += k * width;
            n -= k;
        }
    }

private:
    // A loop rather than a single step, since a record may be empty. Reads index recs_[rec_] at
    // pos_ only after this and a check of rec_.
    void Skip() {
        while (rec_ < recs_.size() && pos_ >= recs_[rec_].data.size()) {
            ++rec_;
            pos_ = 0;
        }
    }
    std::span<const Record> recs_;
    size_t rec_ = 0, pos_ = 0;
};

// Eight bytes a step, then mixed so that the low bits (the slot) depend on all of them.
uint64_t Hash(std::string_view s, bool high) {
    constexpr uint64_t kMul = 0xBF58476D1CE4E5B9ull;
    // The size is shifted by one so that bit 0 is free for the width flag. Having the size in the
    // seed also keeps a short tail, padded with zeros below, apart from the same text with real
    // zero bytes at its end.
    uint64_t h = 0x9E3779B97F4A7C15ull ^ (uint64_t(s.size()) << 1) ^ uint64_t(high);
    const char* p = s.data();
    size_t n = s.size();
    for (; n >= 8; p += 8, n -= 8) {
        uint64_t w;
        std::memcpy(&w, p, 8);
        h = (h ^ w) * kMul;
        h ^= h >> 31;
    }
    if (n) {
        uint64_t w = 0;
        std::memcpy(&w, p, n);
        h = (h ^ w) * kMul;
    }
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53ull;
    h ^= h >> 33;
    return h;
}

} // namespace

void Sst::Parse(std::span<const Record> records) {
    ContinuedReader r(records);
    refs_ = r.U32();
    const uint32_t unique = r.U32();
    std::u16string chars;
    std::string bytes;
    for (uint32_t i = 0; i < unique; ++i) {
        if (r.AtEnd()) Fail("fewer strings than the table's count");
        const uint16_t cch = r.U16();
        const uint8_t flags = r.Byte();
        // `at` is taken before this string's runs and extended data are appended to extra_, so it
        // marks where they begin.
        Format f{uint32_t(extra_.size()), 0, 0};
        if (flags & 0x08) f.runs = r.U16();
        if (flags & 0x04) f.extLen = r.U32();
        chars.clear();
        r.Chars(chars, cch, flags & 1);
        bytes.clear();
        // `formatted` follows the counts, not the flag bits: a string flagged for runs but with
        // zero of them counts as plain, can be found by Intern, and is written without the flag.
        Entry e{uint32_t(text_.size()), cch, AppendTableText(bytes, chars), f.runs || f.extLen};
        text_.append(bytes.data(), bytes.size());
        const uint64_t extra = uint64_t(f.runs) * 4 + f.extLen;
        // Whatever a count claims, the bytes must be there: read in bounded steps.
        for (uint64_t left = extra; left;) {
            const uint32_t k = uint32_t(std::min<uint64_t>(left, 1 << 16));
            r.Bytes(extra_, k);
            left -= k;
        }
        // Pushed in string order, which Write relies on to pair formats with entries without
        // storing an index.
        if (e.formatted) formats_.push_back(f);
        entries_.push_back(e);
    }
}

std::string Sst::Utf8(uint32_t index) const {
    if (index >= entries_.size()) return {};
    const Entry& e = entries_[index];
    return TableTextToUtf8(Bytes(e), e.high);
}

// The slots are indexed anew from the strings rather than moved from the old slots, so
// that old and new slots are never held at once. At most three quarters are used: the
// kept hash halves make a probe a comparison of two numbers next to each other.
void Sst::Grow() {
    size_t size = std::max<size_t>(1024, slots_.size() * 2);
    // The first build can meet a table already read: 3000 strings need 6000 slots, so 1024 is
    // doubled to 8192. The size stays a power of two, as the masks in Index and Intern require.
    if (slots_.empty())
        while (size < entries_.size() * 2) // room for every string read, at most half full
            size *= 2;
    std::vector<Slot>().swap(slots_);
    slots_.resize(size);
    // Index counts the used slots up again, leaving out formatted strings and duplicates.
    indexed_ = 0;
    for (uint32_t i = 0; i < entries_.size(); ++i)
        Index(i);
}

void Sst::Index(uint32_t i) {
    const Entry& e = entries_[i];
    if (e.formatted) return; // formatted strings are never reused for plain text
    const auto s = Bytes(e);
    const size_t mask = slots_.size() - 1;
    const uint32_t h = uint32_t(Hash(s, e.high));
    // Linear probing; it ends because the load limit keeps some slots empty.
    for (size_t k = h & mask;; k = (k + 1) & mask) {
        if (slots_[k].index == ~0u) {
            slots_[k] = Slot{i, h};
            ++indexed_;
            return;
        }
        if (slots_[k].hash == h && Same(entries_[slots_[k].index], s, e.high))
            return; // first of duplicates wins
    }
}

uint32_t Sst::Intern(const TableText& t) {
    // Must come before the probe, since growing changes the mask and every slot position. With no
    // slots yet, 4 > 0 forces the first build; with 1024, the table grows once 768 are in use.
    if ((indexed_ + 1) * 4 > slots_.size() * 3) Grow();
    const size_t mask = slots_.size() - 1;
    const uint32_t h = uint32_t(Hash(t.bytes, t.high));
    size_t k = h & mask;
    for (;; k = (k + 1) & mask) {
        if (slots_[k].index == ~0u) break;
        if (slots_[k].hash == h && Same(entries_[slots_[k].index], t.bytes, t.high))
            return slots_[k].index;
    }
    const uint32_t i = uint32_t(entries_.size());
    entries_.push_back(Entry{uint32_t(text_.size()), uint16_t(t.units), t.high, false});
    text_.append(t.bytes.data(), t.bytes.size());
    // The probe stopped at this empty slot, so a later search for the same text reaches it by the
    // same path.
    slots_[k] = Slot{i, h};
    ++indexed_;
    return i;
}

std::vector<uint8_t> Sst::Write(StreamOut& stream) const {
    std::vector<uint8_t>& out = stream.buf;
    // EXTSST: one bucket per `perBucket` strings, at most 128 buckets.
    const uint32_t n = uint32_t(entries_.size());
    // Rounds up to keep within 128 buckets: 2000 strings give 2127 / 128 = 16 per bucket, hence
    // 125 buckets.
    uint32_t perBucket = std::max<uint32_t>(8, (n + 127) / 128);
    std::vector<uint8_t> ext;
    const size_t extLen = BeginRecord(ext, rt::ExtSst);
    Add16(ext, uint16_t(std::min<uint32_t>(perBucket, 0xFFFF)));

    size_t recStart = stream.Pos();
    size_t lenAt = BeginRecord(out, rt::Sst);
    Add32(out, std::max<uint32_t>(refs_, n ? 1 : 0));
    Add32(out, n);
    // Data bytes the current record can still take; the 2 is the length field at lenAt, which is
    // not data.
    auto room = [&] { return kMaxRecordData - (out.size() - lenAt - 2); };
    auto newContinue = [&] {
        EndRecord(out, lenAt);
        stream.Boundary();
        recStart = stream.Pos();
        lenAt = BeginRecord(out, rt::Continue);
    };

    auto format = formats_.begin();
    for (uint32_t i = 0; i < n; ++i) {
        const Entry& e = entries_[i];
        const auto bytes = Bytes(e);
        const bool high = e.high;
        Format f{0, 0, 0};
        // Advances only for formatted entries; strings added by Intern are plain and have no
        // element in formats_.
        if (e.formatted) f = *format++;
        const size_t header = 3 + (f.runs ? 2 : 0) + (f.extLen ? 4 : 0);
        // The header and at least one character stay together.
        if (room() < header + (e.cch == 0 ? 0 : (high ? 2 : 1))) newContinue();
        // Comes after the possible new record, so that the position and the offset within the
        // record both point at this string's header.
        if (i % perBucket == 0) {
            Add32(ext, uint32_t(stream.Pos()));
            Add16(ext, uint16_t(stream.Pos() - recStart));
            Add16(ext, 0);
        }
        Add16(out, uint16_t(e.cch));
        out.push_back(uint8_t((high ? 1 : 0) | (f.runs ? 0x08 : 0) | (f.extLen ? 0x04 : 0)));
        if (f.runs) Add16(out, f.runs);
        if (f.extLen) Add32(out, f.extLen);
        const size_t width = high ? 2 : 1;
        size_t done = 0;
        while (done < e.cch) {
            // With 16-bit text and one byte of room, k is 0 and that byte is left unused, so no
            // character is split.
            size_t k = std::min(e.cch - done, room() / width);
            if (k == 0) {
                newContinue();
                out.push_back(high ? 1 : 0); // characters resume with their own option byte
                continue;
            }
            const auto* from = reinterpret_cast<const uint8_t*>(bytes.data()) + done * width;
            out.insert(out.end(), from, from + k * width);
            done += k;
        }
        // Formatting runs are never split; the extended data may be.
        const uint8_t* x = extra_.data() + f.at;
        for (uint16_t run = 0; run < f.runs; ++run, x += 4) {
            // Unlike characters, runs and extended data go on in the new record without an option
            // byte, matching ContinuedReader::Bytes.
            if (room() < 4) newContinue();
            out.insert(out.end(), x, x + 4);
        }
        for (uint32_t left = f.extLen; left;) {
            if (room() == 0) newContinue();
            const uint32_t k = std::min<uint32_t>(left, uint32_t(room()));
            out.insert(out.end(), x, x + k);
            x += k;
            left -= k;
        }
    }
    EndRecord(out, lenAt);
    EndRecord(ext, extLen);
    return ext;
}

} // namespace xls::detail
