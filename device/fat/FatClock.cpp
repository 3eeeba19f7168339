// The clock that stamps created and closed files. Process-wide: the program
// sets it once and files created from any thread carry it.
#include <mutex>

#include "device/fat/FatFile.h"

namespace vadrel {

namespace {

// Keeps the time as separate calendar fields that move on one second per FatClockTick call, and
// packs them into 16-bit FAT words when read. The setters unpack a 32-bit value without range
// checks. Each public function holds the one mutex throughout, so no reader sees a half-carried
// tick.
struct FatClockState {
    uint8_t seconds = 0, minutes = 0, hours = 0, day = 0, month = 0;
    uint16_t year = 0;
};

constexpr uint16_t kFatEpochYear = 1980;

// Callers hold ClockMutex while they use the returned reference.
FatClockState& Clock() {
    static FatClockState state;
    return state;
}

std::mutex& ClockMutex() {
    static std::mutex mutex;
    return mutex;
}

uint8_t DaysInMonth(uint8_t month) {
    switch (month) {
    case 1:
    case 3:
    case 5:
    case 7:
    case 8:
    case 10:
    case 12:
        return 31;
    default:
        return 30; // February included
    }
}

} // namespace

void FatClockReset() {
    std::lock_guard<std::mutex> lock(ClockMutex());
    Clock() = FatClockState{};
}

// Year in the high 16 bits, then month, then day: 0x07E80305 is 5 March 2024.
void FatClockSetDate(uint32_t value) {
    std::lock_guard<std::mutex> lock(ClockMutex());
    Clock().day = static_cast<uint8_t>(value);
    Clock().month = static_cast<uint8_t>(value >> 8);
    Clock().year = static_cast<uint16_t>(value >> 16);
}

void FatClockSetTime(uint32_t value) {
    std::lock_guard<std::mutex> lock(ClockMutex());
    Clock().seconds = static_cast<uint8_t>(value);
    Clock().minutes = static_cast<uint8_t>(value >> 8);
    Clock().hours = static_cast<uint8_t>(value >> 16);
}

void FatClockTick() {
    std::lock_guard<std::mutex> lock(ClockMutex());
    FatClockState& c = Clock();
    // Each field that has not overflowed ends the carry; 23:59:59 on 31 December runs through to
    // the year.
    if (++c.seconds < 60)
        return;
    c.seconds = 0;
    if (++c.minutes < 60)
        return;
    c.minutes = 0;
    if (++c.hours < 24)
        return;
    c.hours = 0;
    if (++c.day <= DaysInMonth(c.month))
        return;
    c.day = 1;
    if (++c.month <= 12)
        return;
    c.month = 1;
    ++c.year;
}

uint16_t FatClockDate() {
    std::lock_guard<std::mutex> lock(ClockMutex());
    const FatClockState& c = Clock();
    // A date before the FAT epoch (the clock never set) is stored as the epoch.
    if (c.year < kFatEpochYear)
        return (1 << 5) | 1;
    // FAT months and days count from 1, so an unset zero becomes 1.
    const uint8_t month = c.month == 0 ? 1 : c.month;
    const uint8_t day = c.day == 0 ? 1 : c.day;
    // 5 March 2024 gives 44 * 512 + 3 * 32 + 5 = 22629.
    return static_cast<uint16_t>((c.year - kFatEpochYear) * 512 + month * 32 + day);
}

uint16_t FatClockTime() {
    std::lock_guard<std::mutex> lock(ClockMutex());
    const FatClockState& c = Clock();
    // Seconds are stored in two-second steps to fit five bits, so 31 becomes 15.
    return static_cast<uint16_t>(c.hours * 2048 + c.minutes * 32 + c.seconds / 2);
}

} // namespace vadrel
