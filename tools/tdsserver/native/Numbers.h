#pragma once
// Scaled numbers for MONEY and DECIMAL values, computed the way the server's Python does
// (tds_types._units), so both paths send the same bytes.
#include <cstdint>

namespace qvrows {

// 10.0**s and the bounds of the short rounding path, for s = 0..count-1, as the server's
// Python holds them; scales from `count` on take no short path here.
void SetScaleTables(const double* powers, const double* limits, int count);

// The value as a whole count of 10**-scale, half to even. False when this path cannot
// follow the Python result exactly (non-finite, a count beyond 64 bits, an unknown scale):
// the caller then leaves the value to Python.
bool UnitsOfInteger(int64_t v, int scale, __int128& units);
bool UnitsOfReal(double v, int scale, __int128& units);

} // namespace qvrows
