#include "session/DeviceClock.h"

#include "platform/Time.h"

namespace vadrel {

DeviceClockWords DeviceClockFor(std::time_t now) {
    DeviceClockWords w{};
    // Julian Date = seconds / 86400 + 2440587.5; the day number is that plus
    // 0.5, truncated: whole UTC days since the epoch plus the epoch's day.
    // Floor division keeps instants before 1970 on the right day.
    const int64_t seconds = static_cast<int64_t>(now);
    int64_t days = seconds / 86400;
    if (seconds % 86400 < 0)
        --days;
    w.dayNumber = static_cast<int32_t>(days + kJulianDayOfEpoch);

    std::tm local{};
    LocalTime(now, local);
    w.localYear = local.tm_year + 1900;
    w.localMonth = local.tm_mon + 1;
    w.localDay = local.tm_mday;
    w.localHour = local.tm_hour;
    w.localMinute = local.tm_min;
    w.localSecond = local.tm_sec;
    w.timeWord = (static_cast<uint32_t>(local.tm_hour) << 16) |
                 (static_cast<uint32_t>(local.tm_min) << 8) | static_cast<uint32_t>(local.tm_sec);
    return w;
}

} // namespace vadrel
