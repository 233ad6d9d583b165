#include "Cfb.h"

#include "Bytes.h"
#include "Workbook.h"

#include <algorithm>
#include <cstring>

namespace xls::detail {
namespace {

constexpr uint32_t kFree = 0xFFFFFFFF;
constexpr uint32_t kEnd = 0xFFFFFFFE;
constexpr uint32_t kFatSect = 0xFFFFFFFD;
constexpr uint32_t kDifSect = 0xFFFFFFFC;
constexpr uint32_t kNoStream = 0xFFFFFFFF;
constexpr uint32_t kMiniCutoff = 4096;
constexpr uint32_t kMiniSector = 64;
constexpr uint8_t kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

[[noreturn]] void Fail(const std::string& what) {
    throw Error("compound file: " + what);
}

class Reader {
public:
    Reader(const std::vector<uint8_t>& bytes) : bytes_(bytes) {
        if (bytes.size() < 512 || std::memcmp(bytes.data(), kSignature, 8) != 0)
            throw Error("not a compound file (no compound file signature)");
        const uint8_t* h = bytes.data();
        const uint16_t major = Rd16(h + 26);
        const uint16_t shift = Rd16(h + 30);
        if (Rd16(h + 28) != 0xFFFE) Fail("bad byte order mark");
        if (!((major == 3 && shift == 9) || (major == 4 && shift == 12)))
            Fail("unsupported version or sector size");
        if (Rd16(h + 32) != 6) Fail("unsupported mini sector size");
        if (Rd32(h + 56) != kMiniCutoff) Fail("unsupported mini stream cutoff");
        ss_ = 1u << shift;
        if (bytes.size() < ss_) Fail("file shorter than its header");
        sectors_ = uint32_t((bytes.size() - ss_ + ss_ - 1) / ss_);
        ReadFat(h);
    }

    // Sector numbers of the chain starting at `start`; a loop, a number out of range or
    // a free entry inside a chain is an error.
    std::vector<uint32_t> Chain(uint32_t start, const std::vector<uint32_t>& fat, uint32_t limit,
                                const char* what) const {
        std::vector<uint32_t> out;
        uint32_t s = start;
        while (s != kEnd) {
            if (s >= limit || s >= fat.size())
                Fail(std::string("sector number out of range in ") + what);
            if (out.size() >= limit) Fail(std::string("loop in the sector chain of ") + what);
            out.push_back(s);
            s = fat[s];
        }
        return out;
    }

    std::vector<uint8_t> ReadChain(const std::vector<uint32_t>& chain, uint64_t size) const {
        if (size > uint64_t(chain.size()) * ss_) Fail("stream is larger than its sector chain");
        std::vector<uint8_t> out(size);
        uint64_t done = 0;
        for (uint32_t s : chain) {
            if (done >= size) break;
            const uint64_t n = std::min<uint64_t>(ss_, size - done);
            CopySector(s, out.data() + done, n);
            done += n;
        }
        return out;
    }

    uint32_t SectorSize() const { return ss_; }
    uint32_t Sectors() const { return sectors_; }
    const std::vector<uint32_t>& Fat() const { return fat_; }
    const uint8_t* Header() const { return bytes_.data(); }

private:
    // A file cut short inside its last sector reads as zeros there.
    void CopySector(uint32_t s, uint8_t* dst, uint64_t n) const {
        const uint64_t off = uint64_t(s + 1) * ss_;
        const uint64_t avail = off < bytes_.size() ? std::min<uint64_t>(n, bytes_.size() - off) : 0;
        if (avail) std::memcpy(dst, bytes_.data() + off, avail);
        if (avail < n) std::memset(dst + avail, 0, n - avail);
    }
    uint32_t Entry(uint32_t sector, uint32_t i) const {
        const uint64_t off = uint64_t(sector + 1) * ss_ + i * 4;
        return off + 4 <= bytes_.size() ? Rd32(bytes_.data() + off) : 0;
    }

    void ReadFat(const uint8_t* h) {
        const uint32_t numFat = Rd32(h + 44);
        const uint32_t perSector = ss_ / 4;
        if (numFat > sectors_) Fail("more FAT sectors than the file holds");
        std::vector<uint32_t> fatSectors;
        for (uint32_t i = 0; i < 109 && fatSectors.size() < numFat; ++i)
            fatSectors.push_back(Rd32(h + 76 + 4 * i));
        uint32_t dif = Rd32(h + 68);
        uint32_t difCount = 0;
        while (fatSectors.size() < numFat) {
            if (dif >= sectors_) Fail("DIFAT sector number out of range");
            if (++difCount > sectors_) Fail("loop in the DIFAT chain");
            for (uint32_t i = 0; i + 1 < perSector && fatSectors.size() < numFat; ++i)
                fatSectors.push_back(Entry(dif, i));
            dif = Entry(dif, perSector - 1);
        }
        fat_.reserve(size_t(std::min<uint64_t>(uint64_t(numFat) * perSector, sectors_)));
        for (uint32_t fs : fatSectors) {
            if (fs >= sectors_) Fail("FAT sector number out of range");
            for (uint32_t i = 0; i < perSector && fat_.size() < sectors_; ++i)
                fat_.push_back(Entry(fs, i));
        }
    }

    const std::vector<uint8_t>& bytes_;
    uint32_t ss_ = 512;
    uint32_t sectors_ = 0;
    std::vector<uint32_t> fat_;
};

uint32_t Link(const DirEntry& e, int off) {
    return Rd32(e.raw.data() + off);
}
constexpr int kLeft = 68, kRight = 72, kChild = 76, kStart = 116, kSize = 120;

} // namespace

std::u16string DirEntry::Name() const {
    uint16_t len = Rd16(raw.data() + 64);
    if (len > 64) len = 64;
    std::u16string n;
    for (uint16_t i = 0; i + 1 < len; i += 2) {
        const char16_t c = char16_t(Rd16(raw.data() + i));
        if (c == 0) break;
        n.push_back(c);
    }
    return n;
}

CompoundFile CompoundFile::Parse(const std::vector<uint8_t>& bytes) {
    Reader r(bytes);
    CompoundFile cf;
    std::memcpy(cf.clsid_.data(), r.Header() + 8, 16);
    const uint32_t ss = r.SectorSize();
    const uint32_t n = r.Sectors();

    const auto dirChain = r.Chain(Rd32(r.Header() + 48), r.Fat(), n, "the directory");
    if (dirChain.empty()) Fail("empty directory");
    const auto dirBytes = r.ReadChain(dirChain, uint64_t(dirChain.size()) * ss);
    const size_t count = dirBytes.size() / 128;
    cf.entries_.resize(count);
    for (size_t i = 0; i < count; ++i) {
        auto& e = cf.entries_[i];
        std::memcpy(e.raw.data(), dirBytes.data() + i * 128, 128);
        e.type = e.raw[66];
    }
    if (cf.entries_[0].type != 5) Fail("first directory entry is not the root");

    // Walk the tree from the root; every link must name an entry once.
    std::vector<uint32_t> stack{0};
    cf.entries_[0].reachable = true;
    while (!stack.empty()) {
        const uint32_t i = stack.back();
        stack.pop_back();
        const auto& e = cf.entries_[i];
        for (int off : {kLeft, kRight, kChild}) {
            const uint32_t l = Link(e, off);
            if (l == kNoStream) continue;
            if (off == kChild && e.type != 1 && e.type != 5) Fail("stream entry with children");
            if (i == 0 && off != kChild) continue; // the root has no siblings; ignore junk there
            if (l >= count) Fail("directory link out of range");
            auto& t = cf.entries_[l];
            if (t.reachable) Fail("cycle in the directory tree");
            if (t.type != 1 && t.type != 2) Fail("directory link to a free or root entry");
            t.reachable = true;
            stack.push_back(l);
        }
    }

    auto& root = cf.entries_[0];
    std::vector<uint8_t> mini;
    std::vector<uint32_t> miniFat;
    bool miniLoaded = false;
    auto loadMini = [&] {
        if (miniLoaded) return;
        miniLoaded = true;
        const auto chain = r.Chain(Link(root, kStart), r.Fat(), n, "the mini stream");
        mini = r.ReadChain(chain, Link(root, kSize));
        const uint32_t numMiniFat = Rd32(r.Header() + 64);
        const auto mfChain = r.Chain(Rd32(r.Header() + 60), r.Fat(), n, "the mini FAT");
        if (mfChain.size() < numMiniFat) Fail("mini FAT chain shorter than its count");
        const auto mf = r.ReadChain(mfChain, uint64_t(mfChain.size()) * ss);
        miniFat.resize(mf.size() / 4);
        for (size_t k = 0; k < miniFat.size(); ++k)
            miniFat[k] = Rd32(mf.data() + 4 * k);
    };

    for (auto& e : cf.entries_) {
        if (!e.reachable || e.type != 2) continue;
        const uint64_t size = Link(e, kSize); // version 3 keeps only the low 32 bits
        const uint32_t start = Link(e, kStart);
        if (size < kMiniCutoff) {
            if (size == 0) continue;
            loadMini();
            const uint32_t miniCount = uint32_t(mini.size() / kMiniSector);
            std::vector<uint32_t> chain;
            uint32_t s = start;
            while (s != kEnd) {
                if (s >= miniCount || s >= miniFat.size()) Fail("mini sector number out of range");
                if (chain.size() >= miniCount) Fail("loop in a mini stream chain");
                chain.push_back(s);
                s = miniFat[s];
            }
            if (size > uint64_t(chain.size()) * kMiniSector)
                Fail("stream is larger than its mini sector chain");
            e.data.resize(size);
            uint64_t done = 0;
            for (uint32_t c : chain) {
                if (done >= size) break;
                const uint64_t k = std::min<uint64_t>(kMiniSector, size - done);
                std::memcpy(e.data.data() + done, mini.data() + uint64_t(c) * kMiniSector, k);
                done += k;
            }
        } else {
            e.data = r.ReadChain(r.Chain(start, r.Fat(), n, "a stream"), size);
        }
    }
    return cf;
}

int CompoundFile::FindRootStream(std::u16string_view name) const {
    auto lower = [](char16_t c) { return (c >= 'A' && c <= 'Z') ? char16_t(c + 32) : c; };
    // Walk the root's child tree (already checked for cycles and range).
    std::vector<uint32_t> stack;
    const uint32_t first = Link(entries_[0], kChild);
    if (first != kNoStream) stack.push_back(first);
    while (!stack.empty()) {
        const uint32_t i = stack.back();
        stack.pop_back();
        const auto& e = entries_[i];
        const auto n = e.Name();
        if (e.type == 2 && n.size() == name.size() &&
            std::equal(n.begin(), n.end(), name.begin(),
                       [&](char16_t a, char16_t b) { return lower(a) == lower(b); }))
            return int(i);
        for (int off : {kLeft, kRight}) {
            const uint32_t l = Link(e, off);
            if (l != kNoStream) stack.push_back(l);
        }
    }
    return -1;
}

std::vector<uint8_t> CompoundFile::Serialize(int replace, std::span<const uint8_t> data) const {
    Layout l = Lay(replace, data.size(), data.data());
    if (l.gapLen == 0) return std::move(l.bytes);
    std::vector<uint8_t> out;
    out.reserve(l.bytes.size() + l.gapLen);
    out.insert(out.end(), l.bytes.begin(), l.bytes.begin() + l.gapAt);
    out.insert(out.end(), data.begin(), data.end());
    out.resize(out.size() + (l.gapLen - data.size()), 0);
    out.insert(out.end(), l.bytes.begin() + l.gapAt, l.bytes.end());
    return out;
}

CompoundFile::Layout CompoundFile::SerializeAround(int replace, size_t size) const {
    if (replace < 0 || size_t(replace) >= entries_.size() || !entries_[replace].reachable ||
        entries_[replace].type != 2 || size < kMiniCutoff)
        Fail("no large stream to lay the file out around");
    return Lay(replace, size, nullptr);
}

size_t CompoundFile::StreamOffset(int replace) const {
    // The streams before it and the mini stream decide where it goes, not its own size.
    return SerializeAround(replace, kMiniCutoff).gapAt;
}

CompoundFile::Layout CompoundFile::Lay(int replace, size_t replaceSize, const uint8_t* data) const {
    constexpr uint32_t ss = 512;
    auto sizeOf = [&](size_t i) {
        return int(i) == replace ? replaceSize : entries_[i].data.size();
    };
    auto contentOf = [&](size_t i) { return int(i) == replace ? data : entries_[i].data.data(); };
    auto sectorsFor = [](uint64_t bytes, uint32_t unit) {
        return uint32_t((bytes + unit - 1) / unit);
    };

    const uint32_t dirSectors = sectorsFor(entries_.size() * 128, ss);
    // Small streams go to the mini stream, the rest get whole sectors.
    uint32_t miniSectors = 0, bigSectors = 0;
    for (size_t i = 0; i < entries_.size(); ++i) {
        const auto& e = entries_[i];
        const size_t size = sizeOf(i);
        if (!e.reachable || e.type != 2 || size == 0) continue;
        if (size < kMiniCutoff)
            miniSectors += sectorsFor(size, kMiniSector);
        else
            bigSectors += sectorsFor(size, ss);
    }
    const uint32_t miniStreamSectors = sectorsFor(uint64_t(miniSectors) * kMiniSector, ss);
    const uint32_t miniFatSectors = sectorsFor(uint64_t(miniSectors) * 4, ss);
    const uint32_t dataSectors = dirSectors + miniFatSectors + miniStreamSectors + bigSectors;
    uint32_t fatSectors = 0, difSectors = 0;
    for (;;) {
        const uint32_t f = sectorsFor(uint64_t(dataSectors) + fatSectors + difSectors, ss / 4);
        const uint32_t d = f > 109 ? sectorsFor(f - 109, ss / 4 - 1) : 0;
        if (f == fatSectors && d == difSectors) break;
        fatSectors = f;
        difSectors = d;
    }
    const uint32_t total = dataSectors + fatSectors + difSectors;
    // The replaced stream, when it takes whole sectors, is left out: a gap of its sectors.
    const bool gap = replace >= 0 && size_t(replace) < entries_.size() &&
                     entries_[replace].reachable && entries_[replace].type == 2 &&
                     replaceSize >= kMiniCutoff;
    const uint32_t gapSectors = gap ? sectorsFor(replaceSize, ss) : 0;
    uint32_t gapStart = kEnd; // known when the entries are laid out; all before it are lower
    Layout layout;
    std::vector<uint8_t>& out = layout.bytes;
    out.assign((uint64_t(total) + 1 - gapSectors) * ss, 0);
    auto sectorPtr = [&](uint32_t s) {
        return out.data() + (uint64_t(s) + 1 - (s >= gapStart ? gapSectors : 0)) * ss;
    };
    std::vector<uint32_t> fat(uint64_t(fatSectors) * (ss / 4), kFree);
    auto chain = [&](uint32_t first, uint32_t count) {
        for (uint32_t k = 0; k < count; ++k)
            fat[first + k] = k + 1 < count ? first + k + 1 : kEnd;
    };

    uint32_t next = 0;
    const uint32_t dirStart = next;
    chain(dirStart, dirSectors);
    next += dirSectors;
    const uint32_t miniFatStart = miniFatSectors ? next : kEnd;
    chain(next, miniFatSectors);
    next += miniFatSectors;
    const uint32_t miniStreamStart = miniStreamSectors ? next : kEnd;
    chain(next, miniStreamSectors);
    next += miniStreamSectors;

    std::vector<uint8_t> dir(uint64_t(dirSectors) * ss, 0);
    std::vector<uint32_t> miniFat(uint64_t(miniFatSectors) * (ss / 4), kFree);
    uint32_t miniNext = 0;
    for (size_t i = 0; i < entries_.size(); ++i) {
        const auto& e = entries_[i];
        uint8_t* d = dir.data() + i * 128;
        std::memcpy(d, e.raw.data(), 128);
        if (e.type == 5) {
            Put32(d + kStart, miniStreamStart);
            Put32(d + kSize, miniSectors * kMiniSector);
            Put32(d + kSize + 4, 0);
        } else if (e.type == 2) {
            uint32_t start = kEnd;
            const uint8_t* content = contentOf(i);
            const uint64_t size = e.reachable ? sizeOf(i) : 0;
            if (size == 0) {
            } else if (size < kMiniCutoff) {
                const uint32_t k = sectorsFor(size, kMiniSector);
                start = miniNext;
                for (uint32_t j = 0; j < k; ++j)
                    miniFat[miniNext + j] = j + 1 < k ? miniNext + j + 1 : kEnd;
                uint8_t* base = sectorPtr(miniStreamStart);
                // The mini stream's sectors are contiguous, so offsets add up directly.
                std::memcpy(base + uint64_t(miniNext) * kMiniSector, content, size);
                miniNext += k;
            } else {
                const uint32_t k = sectorsFor(size, ss);
                start = next;
                chain(next, k);
                if (gap && int(i) == replace) {
                    gapStart = next;
                    layout.gapAt = (uint64_t(next) + 1) * ss;
                    layout.gapLen = uint64_t(k) * ss;
                } else {
                    std::memcpy(sectorPtr(next), content, size);
                }
                next += k;
            }
            Put32(d + kStart, start);
            Put32(d + kSize, uint32_t(size));
            Put32(d + kSize + 4, 0);
        }
    }
    for (uint32_t s = 0; s < dirSectors; ++s)
        std::memcpy(sectorPtr(dirStart + s), dir.data() + uint64_t(s) * ss, ss);
    for (uint32_t s = 0; s < miniFatSectors; ++s) {
        uint8_t* p = sectorPtr(miniFatStart + s);
        for (uint32_t k = 0; k < ss / 4; ++k)
            Put32(p + 4 * k, miniFat[s * (ss / 4) + k]);
    }

    const uint32_t fatStart = next;
    for (uint32_t k = 0; k < fatSectors; ++k)
        fat[fatStart + k] = kFatSect;
    const uint32_t difStart = fatStart + fatSectors;
    for (uint32_t k = 0; k < difSectors; ++k)
        fat[difStart + k] = kDifSect;
    for (uint32_t s = 0; s < fatSectors; ++s) {
        uint8_t* p = sectorPtr(fatStart + s);
        for (uint32_t k = 0; k < ss / 4; ++k)
            Put32(p + 4 * k, fat[s * (ss / 4) + k]);
    }

    uint8_t* h = out.data();
    std::memcpy(h, kSignature, 8);
    std::memcpy(h + 8, clsid_.data(), 16);
    Put16(h + 24, 0x003E);
    Put16(h + 26, 3);
    Put16(h + 28, 0xFFFE);
    Put16(h + 30, 9);
    Put16(h + 32, 6);
    Put32(h + 44, fatSectors);
    Put32(h + 48, dirStart);
    Put32(h + 56, kMiniCutoff);
    Put32(h + 60, miniFatStart);
    Put32(h + 64, miniFatSectors);
    Put32(h + 68, difSectors ? difStart : kEnd);
    Put32(h + 72, difSectors);
    for (uint32_t k = 0; k < 109; ++k)
        Put32(h + 76 + 4 * k, k < fatSectors ? fatStart + k : kFree);
    for (uint32_t d = 0; d < difSectors; ++d) {
        uint8_t* p = sectorPtr(difStart + d);
        for (uint32_t k = 0; k < ss / 4 - 1; ++k) {
            const uint64_t idx = 109 + uint64_t(d) * (ss / 4 - 1) + k;
            Put32(p + 4 * k, idx < fatSectors ? fatStart + uint32_t(idx) : kFree);
        }
        Put32(p + ss - 4, d + 1 < difSectors ? difStart + d + 1 : kEnd);
    }
    return layout;
}

} // namespace xls::detail
