#include "Numbers.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace qvrows {
namespace {

constexpr int kMaxScale = 38;
double gPowers[kMaxScale + 1];
double gLimits[kMaxScale + 1];
int gFastScales = 0;

struct TPowers {
    unsigned __int128 Value[kMaxScale + 1];
    constexpr TPowers() : Value() {
        Value[0] = 1;
        for (int i = 1; i <= kMaxScale; ++i)
            Value[i] = Value[i - 1] * 10;
    }
};
constexpr TPowers kTen;
constexpr unsigned __int128 kMax64 = std::numeric_limits<uint64_t>::max();

// The shortest decimal digits that read back as `v` (what Python's repr gives): v is
// digits * 10**exponent.
bool ShortestDigits(double v, uint64_t& digits, int& exponent) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::scientific);
    if (r.ec != std::errc()) return false;
    const char* p = buf;
    digits = 0;
    int fraction = 0;
    bool point = false;
    for (; p < r.ptr && *p != 'e'; ++p) {
        if (*p == '.') {
            point = true;
            continue;
        }
        digits = digits * 10 + static_cast<uint64_t>(*p - '0');
        if (point) ++fraction;
    }
    if (p == r.ptr) return false;
    int e = 0;
    auto er = std::from_chars(p + 1 + (p[1] == '+'), r.ptr, e);
    if (er.ec != std::errc()) return false;
    exponent = e - fraction;
    return true;
}

} // namespace

void SetScaleTables(const double* powers, const double* limits, int count) {
    gFastScales = count < 0 ? 0 : (count > kMaxScale + 1 ? kMaxScale + 1 : count);
    for (int s = 0; s < gFastScales; ++s) {
        gPowers[s] = powers[s];
        gLimits[s] = limits[s];
    }
}

bool UnitsOfInteger(int64_t v, int scale, __int128& units) {
    if (scale < 0 || scale > kMaxScale) return false;
    return !__builtin_mul_overflow(static_cast<__int128>(v),
                                   static_cast<__int128>(kTen.Value[scale]), &units);
}

bool UnitsOfReal(double v, int scale, __int128& units) {
    // Python's scaled-double check divides integers exactly; with a power that is not an
    // exact double that cannot be done here, so such scales are left to Python.
    if (!std::isfinite(v) || scale < 0 || scale >= gFastScales) return false;
    double limit = gLimits[scale];
    if (-limit < v && v < limit) {
        double u = std::nearbyint(v * gPowers[scale]); // half to even, as round() does
        if (u / gPowers[scale] == v) {
            units = static_cast<int64_t>(u);
            return true;
        }
    }
    // The decimal text of the double, scaled and rounded half to even.
    uint64_t digits = 0;
    int exponent = 0;
    if (!ShortestDigits(v, digits, exponent)) return false;
    int k = exponent + scale;
    unsigned __int128 magnitude;
    if (k >= 0) {
        if (digits == 0) {
            magnitude = 0;
        } else {
            if (k > kMaxScale) return false;
            magnitude = static_cast<unsigned __int128>(digits) * kTen.Value[k];
            if (magnitude / kTen.Value[k] != digits) return false;
        }
    } else if (-k > kMaxScale) {
        magnitude = 0; // digits stay below 10**20, far under half of 10**-k
    } else {
        unsigned __int128 div = kTen.Value[-k];
        magnitude = digits / div;
        unsigned __int128 rest = digits % div, half = div / 2;
        if (rest > half || (rest == half && (magnitude & 1))) ++magnitude;
    }
    if (magnitude > kMax64) return false;
    units = std::signbit(v) ? -static_cast<__int128>(magnitude) : static_cast<__int128>(magnitude);
    return true;
}

} // namespace qvrows
