// Configuration files: the device parameter record on disk.
//
// Two forms exist:
//   - text (.cfg): one "Key=value" line per field, 23 lines in a fixed key
//     order, CR LF line ends. The checksum word is not written; the device
//     name is not part of the file.
//   - raw (.bin): the 96 stored bytes of the record, checksum word included.
//     The program writes this form for inspection but never reads it.
//
// The pure functions work on text and bytes; the file wrappers open, read or
// write and close within one call and return a ConfigFileResult, so a front
// end can tell the user about a file that could not be written or read.
#pragma once

#include "params/DeviceParameters.h"

#include <wx/arrstr.h>
#include <wx/string.h>

#include <cstdint>
#include <vector>

namespace vadrel {

// Result codes of the file operations.
enum ConfigFileResult : int {
    kConfigOk = 0,
    kConfigCannotOpen = -1,  // the file could not be opened or created
    kConfigCannotWrite = -2, // writing or committing the file failed
    kConfigMissingKey = -3,  // a text file lacks at least one of the 23 keys
    kConfigNotANumber = -4,  // a key's value is not a whole 32-bit number
    kConfigTooLarge = -5,    // the file is larger than any configuration file
};

// A configuration file is a few hundred bytes; anything larger than this is
// not one and is refused before it is read.
constexpr size_t kConfigFileMaxBytes = 16 * 1024;

// The line that made a text refused with kConfigNotANumber.
struct ConfigProblem {
    int line = 0;  // 1-based
    int key = -1;  // the key index the line was taken for
    wxString text; // the line as read
};

constexpr int kConfigKeyCount = kParameterFields;

// Key i (0..22) in text-file order: "ImageSize" first,
// "DateTimeVerticalPosition" last.
const char* ConfigKey(int index);

// The field of key i.
int32_t& ConfigField(DeviceParameters& p, int index);
int32_t ConfigField(const DeviceParameters& p, int index);

// True for the four keys written as "0x%X" (FileSplitMinMax,
// VisibleComponents1, VisibleComponents2, DateTimeColor).
bool ConfigKeyIsHex(int index);

// The 23 lines "Key=value" in key order, without line ends.
wxArrayString ConfigLines(const DeviceParameters& p);

// The whole text form: the 23 lines, each ended by CR LF.
wxString ConfigText(const DeviceParameters& p);

// Reads a value the way the text form is read back: leading white space is
// skipped, an optional sign follows, then "0x"/"0X" selects hexadecimal, a
// leading 0 octal, anything else decimal. Conversion stops at the first
// character that is not a digit of the base; the rest is ignored (a value
// that does not convert at all reads as 0). A minus sign gives the 32-bit
// two's complement; a magnitude beyond 32 bits reads as 0xFFFFFFFF.
uint32_t ParseConfigValue(const wxString& text);

// The strict form used for files: the whole text must be one number as
// above (blanks allowed before and after), whose magnitude fits 32 bits.
// False for anything else; `value` is then untouched.
bool ParseConfigNumber(const wxString& text, uint32_t& value);

// Whether field `index` of `p` holds a value the settings dialog can produce
// (the bit masks take any value). Other values are not refused on load,
// files from other installations may rely on them, but they are pointed
// out before they are written.
bool ConfigValueInDialogRange(const DeviceParameters& p, int index);
// The keys of `p` outside the dialog's ranges, in key order.
std::vector<int> ConfigKeysOutsideDialogRanges(const DeviceParameters& p);
// One line per such key: "JpegQuality=95 (the settings allow 5 to 90)".
wxString ConfigRangeReport(const DeviceParameters& p, const std::vector<int>& keys);

// The refusal of a kConfigNotANumber text in words, naming the line and key.
wxString ConfigProblemText(const ConfigProblem& problem);

// Scans lines for keys and fills `out`. For each line the keys are tried in
// key order and the first one occurring anywhere in the line (case-sensitive)
// takes the value after the line's first "="; a later line with the same key
// overwrites the earlier value; lines without a key are ignored.
// The value must be a number (ParseConfigNumber): a line with a key whose
// value is not one makes the result kConfigNotANumber, and `problem` (when
// given) names the first such line. Otherwise the result is kConfigOk when
// all 23 keys were seen, else kConfigMissingKey; `out` is changed only on
// kConfigOk. When `seenMask` is given it receives bit i set for every key i
// seen. The checksum word of `out` is left as it was.
int ParseConfigLines(const wxArrayString& lines, DeviceParameters& out,
                     uint32_t* seenMask = nullptr, ConfigProblem* problem = nullptr);

// The same on a whole text; lines may end in CR LF, LF or CR.
int ParseConfigText(const wxString& text, DeviceParameters& out, uint32_t* seenMask = nullptr,
                    ConfigProblem* problem = nullptr);

// Writes the text form to `path`, replacing any file of that name only when
// the new one was written completely.
int SaveConfigText(const wxString& path, const DeviceParameters& p);

// Writes the 96-byte raw form of `p` exactly as it is (checksum included) to
// `path`, replacing any file of that name only when written completely.
int SaveConfigRaw(const wxString& path, const DeviceParameters& p);

// Reads a text configuration file. kConfigCannotOpen when it cannot be
// opened or read, kConfigTooLarge beyond kConfigFileMaxBytes, otherwise as
// ParseConfigText (`out` untouched unless kConfigOk).
int LoadConfigText(const wxString& path, DeviceParameters& out, uint32_t* seenMask = nullptr,
                   ConfigProblem* problem = nullptr);

} // namespace vadrel
