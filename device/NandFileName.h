// Names of the files in the built-in memory, built from their file-name
// entries: number, date, time and type, e.g. 0012_20060921_140509.jpg.
//
// The name is later used as a local file name, so everything in it that
// comes from the device is treated as data: the type field is read for at
// most three bytes, and any byte of it that is not a plain ASCII letter or
// digit (a path separator, a dot, a control byte, ...) is replaced by '_'.
#pragma once

#include "device/DspProtocol.h"

#include <cstdint>
#include <string>

namespace vadrel {

struct CalendarDate {
    int64_t year;
    int month; // 1..12
    int day;   // 1..31
};

// The Gregorian date of a Julian Day Number: the civil day that begins at
// midnight and contains that Julian Day's noon.
CalendarDate DateFromJulianDay(uint32_t julianDay);

// The type as it may appear in a local file name (see above); empty when the
// field is empty.
std::string SafeFileType(const char (&type)[dsp::kEntryTypeSize]);

// "%04d_" of the number modulo 9999, the date "%04d%02d%02d", "_", the time
// "%02d%02d%02d", and "." plus the safe type (no dot when the type is empty).
std::string NandFileName(const dsp::FileEntry& entry);

} // namespace vadrel

#include <ctime>

class wxString;

namespace vadrel {

// The recording time a listed name carries ("NNNN_YYYYMMDD_HHMMSS.type"),
// as the device's local time; false when the name has no such date.
bool NandRecordingTime(const wxString& name, std::time_t& when);

} // namespace vadrel
