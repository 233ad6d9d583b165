#pragma once

#include <cstdint>

// Broken-down local time with the field layout the rest of the code expects.
// wDayOfWeek counts from Sunday = 0; wMonth from January = 1.
struct SYSTEMTIME {
    uint16_t wYear;
    uint16_t wMonth;
    uint16_t wDayOfWeek;
    uint16_t wDay;
    uint16_t wHour;
    uint16_t wMinute;
    uint16_t wSecond;
    uint16_t wMilliseconds;
};

// Fills *out with the current wall-clock time in the local time zone (TZ).
void GetLocalTime(SYSTEMTIME* out);
