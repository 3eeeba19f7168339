/*
 * Turns raw file entries from the device into local file names, reads the recording time back out
 * of such a name, and fills in device commands. ParseFileEntry copies the fields without judging
 * them; NandFileName then converts the day number, unpacks the time and cleans the type. The
 * command builders copy a fixed template and overwrite its parameter bytes. NandRecordingTime
 * finds its digits by column, so a change to the name's format must be made there too.
 */
#include "device/NandFileName.h"

#include "common/ByteOrder.h"

#include <cinttypes>
#include <cstdio>

namespace vadrel {

namespace {

// The listing shows numbers modulo this; the download keeps the real one.
constexpr uint32_t kShownNumberModulus = 9999;
constexpr size_t kTypeCharacters = 3;
constexpr char kTypeReplacement = '_';

// Explicit ranges keep the answer independent of the C locale, unlike isalnum.
bool PlainLetterOrDigit(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

} // namespace

namespace dsp {

FileEntry ParseFileEntry(const uint8_t* bytes) {
    FileEntry e{};
    e.number = Load32LE(bytes + kEntryNumberOffset);
    for (size_t i = 0; i < kEntryTypeSize; ++i)
        e.type[i] = static_cast<char>(bytes[kEntryTypeOffset + i]);
    e.time = Load32LE(bytes + kEntryTimeOffset);
    e.julianDay = Load32LE(bytes + kEntryDateOffset);
    e.size = Load32LE(bytes + kEntrySizeOffset);
    return e;
}

// Case matters here: "AVI" does not match. Bytes after the third are ignored.
bool IsClipType(const FileEntry& entry) {
    return entry.type[0] == 'a' && entry.type[1] == 'v' && entry.type[2] == 'i';
}

// `out` must hold kCommandSize bytes; the template goes in first because the stores replace bytes
// 4 to 11 of it.
void BuildSetTimeCommand(uint32_t dayNumber, uint32_t timeOfDay, uint8_t* out) {
    for (size_t i = 0; i < kCommandSize; ++i)
        out[i] = kSetTime[i];
    Store32LE(out + 4, dayNumber);
    Store32LE(out + 8, timeOfDay);
}

void BuildReleaseCommand(int action, uint8_t* out) {
    for (size_t i = 0; i < kCommandSize; ++i)
        out[i] = kRelease[i];
    // Only the low eight bits of `action` are sent.
    out[4] = static_cast<uint8_t>(action);
}

void BuildReadFileCommand(uint32_t fileNumber, uint8_t* out) {
    for (size_t i = 0; i < kCommandSize; ++i)
        out[i] = kReadFile[i];
    Store32LE(out + 4, fileNumber);
}

} // namespace dsp

CalendarDate DateFromJulianDay(uint32_t julianDay) {
    // The usual integer conversion to the Gregorian calendar, in 64 bits so every
    // 32-bit day number stays in range.
    const int64_t j = julianDay;
    const int64_t f = j + 1401 + (((4 * j + 274277) / 146097) * 3) / 4 - 38;
    // From here the count runs in years that begin in March, so a leap day falls at a year's end.
    // Day 2454000 gives e = 9821659, g = 204, h = 1022, hence 2006-09-21.
    const int64_t e = 4 * f + 3;
    const int64_t g = (e % 1461) / 4;
    const int64_t h = 5 * g + 2;
    CalendarDate date{};
    date.day = static_cast<int>((h % 153) / 5 + 1);
    date.month = static_cast<int>((h / 153 + 2) % 12 + 1);
    // January and February belong to the March-based year before, so the last term adds 1 for them
    // and 0 for other months.
    date.year = e / 1461 - 4716 + (12 + 2 - date.month) / 12;
    return date;
}

std::string SafeFileType(const char (&type)[dsp::kEntryTypeSize]) {
    std::string safe;
    // The field may lack a terminating zero, so the count bounds the read as well.
    for (size_t i = 0; i < kTypeCharacters && type[i] != '\0'; ++i) {
        unsigned char c = static_cast<unsigned char>(type[i]);
        safe += PlainLetterOrDigit(c) ? static_cast<char>(c) : kTypeReplacement;
    }
    return safe;
}

std::string NandFileName(const dsp::FileEntry& entry) {
    const CalendarDate date = DateFromJulianDay(entry.julianDay);
    // Hour, minute and second take 5, 6 and 6 bits: 0xE149 unpacks to 14:05:09. The masks allow
    // impossible values such as hour 31, which NandRecordingTime rejects.
    const unsigned hour = (entry.time >> 12) & 0x1F;
    const unsigned minute = (entry.time >> 6) & 0x3F;
    const unsigned second = entry.time & 0x3F;
    char text[64];
    // Number 10011 shows as 0012, so different entries can share a shown number.
    std::snprintf(text, sizeof text, "%04u_%04" PRId64 "%02d%02d_%02u%02u%02u",
                  entry.number % kShownNumberModulus, date.year, date.month, date.day, hour, minute,
                  second);
    std::string name = text;
    const std::string type = SafeFileType(entry.type);
    if (!type.empty())
        name += "." + type;
    return name;
}

} // namespace vadrel

#include <wx/string.h>

namespace vadrel {

bool NandRecordingTime(const wxString& name, std::time_t& when) {
    // 0012_20060921_140509.jpg: number, '_', 8 date digits, '_', 6 time digits.
    const std::string s(name.mb_str(wxConvLibc));
    if (s.size() < 20 || s[4] != '_' || s[13] != '_')
        return false;
    // With these columns known to be digits, std::stoi below cannot throw.
    for (size_t i : {5, 6, 7, 8, 9, 10, 11, 12, 14, 15, 16, 17, 18, 19})
        if (s[i] < '0' || s[i] > '9')
            return false;
    auto digits = [&s](size_t at, size_t count) { return std::stoi(s.substr(at, count)); };
    std::tm t{};
    t.tm_year = digits(5, 4) - 1900;
    t.tm_mon = digits(9, 2) - 1;
    t.tm_mday = digits(11, 2);
    t.tm_hour = digits(14, 2);
    t.tm_min = digits(16, 2);
    t.tm_sec = digits(18, 2);
    // Lets mktime work out whether daylight saving time applied on that date.
    t.tm_isdst = -1;
    if (t.tm_mon < 0 || t.tm_mon > 11 || t.tm_mday < 1 || t.tm_mday > 31 || t.tm_hour > 23 ||
        t.tm_min > 59 || t.tm_sec > 60)
        return false;
    when = std::mktime(&t);
    return when != static_cast<std::time_t>(-1);
}

} // namespace vadrel
