// The device clock's two words, taken from one reading of the PC clock:
// the Julian Day Number of the UTC date and the local time of day.
#pragma once

#include <cstdint>
#include <ctime>

namespace vadrel {

struct DeviceClockWords {
    int32_t dayNumber;                   // Julian Day Number of the UTC date
    uint32_t timeWord;                   // 0x00HHMMSS, local time
    int localYear, localMonth, localDay; // for the debug lines
    int localHour, localMinute, localSecond;
};

// 1970-01-01 (UTC) is day 2440588.
constexpr int32_t kJulianDayOfEpoch = 2440588;

DeviceClockWords DeviceClockFor(std::time_t now);

} // namespace vadrel
