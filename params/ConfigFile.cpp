/*
 * Converts a DeviceParameters record to and from "key=value" text, and writes it to disk as that
 * text or as raw bytes. One table, kKeys, ties each key to a record field, and an index into it is
 * how callers name a setting. Loading runs from LoadConfigText through ParseConfigText to
 * ParseConfigLines, which hands over a record once every key was found with a readable number.
 * Saving builds the whole buffer first and passes it to WriteWhole. Dialog ranges are a separate
 * check that loading does not make, so a loaded record can hold values outside them.
 */
#include "params/ConfigFile.h"

#include <wx/convauto.h>
#include <wx/file.h>
#include <wx/intl.h>
#include <wx/log.h>

#include <string>

namespace vadrel {

namespace {

// Binds a key to its field by member pointer, so reading, writing and range checks work from one
// index without a switch. `hex` affects only how the value is written; the reader goes by the
// number's own prefix.
struct KeyEntry {
    const char* key;
    int32_t DeviceParameters::*field;
    bool hex;
};

// Text-file order. The reader tries the keys in this order on every line and
// takes the first that occurs, so the order is part of the file format.
const KeyEntry kKeys[kConfigKeyCount] = {
    {"ImageSize", &DeviceParameters::ImageSize, false},
    {"FrameRate", &DeviceParameters::FrameRate, false},
    {"Destmemory", &DeviceParameters::Destmemory, false},
    {"OneLedMode", &DeviceParameters::OneLedMode, false},
    {"AutoStopTime", &DeviceParameters::AutoStopTime, false},
    {"FileSplitTime", &DeviceParameters::FileSplitTime, false},
    {"FileSplitMinMax", &DeviceParameters::FileSplitMinMax, true},
    {"JpegQuality", &DeviceParameters::JpegQuality, false},
    {"LedLowMem", &DeviceParameters::LedLowMem, false},
    {"LowMemUnit", &DeviceParameters::LowMemUnit, false},
    {"Brightness", &DeviceParameters::Brightness, false},
    {"Saturation", &DeviceParameters::Saturation, false},
    {"Contrast", &DeviceParameters::Contrast, false},
    {"Hue", &DeviceParameters::Hue, false},
    {"VisibleComponents1", &DeviceParameters::VisibleComponents1, true},
    {"VisibleComponents2", &DeviceParameters::VisibleComponents2, true},
    {"CounterResetMode", &DeviceParameters::CounterResetMode, false},
    {"AutoSetTime", &DeviceParameters::AutoSetTime, false},
    {"DateTimeOverlay", &DeviceParameters::DateTimeOverlay, false},
    {"DateTimeFormat", &DeviceParameters::DateTimeFormat, false},
    {"DateTimeColor", &DeviceParameters::DateTimeColor, true},
    {"DateTimeHorizontalPosition", &DeviceParameters::DateTimeHorizontalPosition, false},
    {"DateTimeVerticalPosition", &DeviceParameters::DateTimeVerticalPosition, false},
};

// One bit per key: 23 keys give 0x7FFFFF. The shift is on a 32-bit value, so this and the seen
// mask hold for at most 31 keys.
constexpr uint32_t kAllKeysSeen = (1u << kConfigKeyCount) - 1;

const char kLineEnd[] = "\r\n"; // the files are DOS text files

// Gives letters past 'f' their value too (g is 16, z is 35) and anything else 99. Callers must
// compare the result with their base; a value at or above it ends the number.
int DigitValue(wxUniChar c) {
    if (c >= '0' && c <= '9')
        return static_cast<int>(c.GetValue() - '0');
    if (c >= 'a' && c <= 'z')
        return static_cast<int>(c.GetValue() - 'a') + 10;
    if (c >= 'A' && c <= 'Z')
        return static_cast<int>(c.GetValue() - 'A') + 10;
    return 99;
}

bool IsBlank(wxUniChar c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Writes a finished buffer through a temporary file next to `path`, so an
// existing file is replaced only by a complete new one.
// The caller reports failures through the result; the toolkit's own error
// messages are kept out of the user's way.
int WriteWhole(const wxString& path, const void* data, size_t size) {
    int result = kConfigOk;
    {
        // Declared before the temporary file, so it is destroyed after it and also silences
        // messages from discarding the file. The block ends before the debug line below, which
        // would otherwise be silenced as well.
        wxLogNull quiet;
        wxTempFile file;
        if (!file.Open(path))
            result = kConfigCannotOpen;
        else if (!file.Write(data, size) || !file.Commit())
            result = kConfigCannotWrite; // the temporary file is discarded
    }
    if (result != kConfigOk)
        return result;
    wxLogDebug("configuration saved");
    return kConfigOk;
}

} // namespace

const char* ConfigKey(int index) {
    return kKeys[index].key;
}

// Returns a reference into `p`, valid as long as `p` is. The index is not checked here or in the
// other accessors: it must be 0 to kConfigKeyCount - 1.
int32_t& ConfigField(DeviceParameters& p, int index) {
    return p.*kKeys[index].field;
}

int32_t ConfigField(const DeviceParameters& p, int index) {
    return p.*kKeys[index].field;
}

bool ConfigKeyIsHex(int index) {
    return kKeys[index].hex;
}

// Line i belongs to key i, which ConfigRangeReport relies on when it picks lines by key index.
wxArrayString ConfigLines(const DeviceParameters& p) {
    wxArrayString lines;
    for (int i = 0; i < kConfigKeyCount; ++i) {
        const int32_t value = ConfigField(p, i);
        // The cast to unsigned prints a negative field as its 32-bit pattern: -1 becomes
        // 0xFFFFFFFF, which the reader turns back into -1.
        if (kKeys[i].hex)
            lines.Add(wxString::Format("%s=0x%X", kKeys[i].key, static_cast<unsigned>(value)));
        else
            lines.Add(wxString::Format("%s=%d", kKeys[i].key, static_cast<int>(value)));
    }
    return lines;
}

wxString ConfigText(const DeviceParameters& p) {
    wxString text;
    for (const wxString& line : ConfigLines(p))
        text << line << kLineEnd;
    return text;
}

namespace {

// Reads a number from the start of `text` (after blanks). `complete` tells
// whether only blanks follow it and at least one digit was read; `fits`
// whether its magnitude fits 32 bits.
uint32_t ScanNumber(const wxString& text, bool& complete, bool& fits) {
    // The number follows C's prefix rules: 0x is hexadecimal, another leading 0 is octal, the rest
    // decimal. So "010" is 8, while "08" reads the 0, stops at the 8 and is not complete.
    wxString::const_iterator it = text.begin();
    const wxString::const_iterator end = text.end();
    while (it != end && IsBlank(*it))
        ++it;
    bool negative = false;
    if (it != end && (*it == '-' || *it == '+')) {
        negative = *it == '-';
        ++it;
    }
    int base = 10;
    bool digits = false;
    if (it != end && *it == '0') {
        base = 8;
        // The 0 itself is not skipped here, so the loop below counts it as a digit and a lone "0"
        // is a complete number.
        wxString::const_iterator next = it + 1;
        if (next != end && (*next == 'x' || *next == 'X')) {
            wxString::const_iterator digit = next + 1;
            // "0x" without a hex digit behind it is just the number 0.
            if (digit != end && DigitValue(*digit) < 16) {
                base = 16;
                it = digit;
            }
        }
    }
    uint64_t magnitude = 0;
    bool overflow = false;
    for (; it != end; ++it) {
        const int digit = DigitValue(*it);
        if (digit >= base)
            break;
        digits = true;
        magnitude = magnitude * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
        // The accumulator is at most 0xFFFFFFFF before each step, so multiplying by 16 and adding
        // a digit stays well inside 64 bits. The flag stays set while the remaining digits are
        // consumed, so `complete` is still judged on the whole text.
        if (magnitude > 0xFFFFFFFFu) {
            overflow = true;
            magnitude = 0xFFFFFFFFu; // keeps the accumulator from wrapping
        }
    }
    while (it != end && IsBlank(*it))
        ++it;
    complete = digits && it == end;
    fits = !overflow;
    if (overflow)
        return 0xFFFFFFFFu;
    const uint32_t value = static_cast<uint32_t>(magnitude);
    // Negation wraps modulo 2^32: "-5" gives 0xFFFFFFFB, which the cast to int32_t in
    // ParseConfigLines makes -5 again.
    return negative ? 0u - value : value;
}

// Both ends are inclusive.
struct DialogRange {
    int64_t low;
    int64_t high;
};

// The range the settings dialog gives field `index` of `p`; false for the
// bit masks, which take any value.
bool DialogRangeOf(const DeviceParameters& p, int index, DialogRange& range) {
    constexpr int64_t kBytesPerMByte = 1048576;
    const int32_t DeviceParameters::*field = kKeys[index].field;
    if (field == &DeviceParameters::VisibleComponents1 ||
        field == &DeviceParameters::VisibleComponents2)
        return false;
    // This range comes from the record itself: FileSplitMinMax holds the minimum in its upper 16
    // bits, signed, and the maximum in its lower 16. 0x0001003C allows 1 to 60.
    if (field == &DeviceParameters::FileSplitTime) {
        const auto split = static_cast<uint32_t>(p.FileSplitMinMax);
        range = {static_cast<int16_t>(split >> 16), static_cast<int64_t>(split & 0xFFFFu)};
        return true;
    }
    // The limit depends on LowMemUnit: 100 when it is 0, otherwise 100 * 1048576 = 104857600.
    if (field == &DeviceParameters::LedLowMem) {
        range = {0, p.LowMemUnit != 0 ? 100 * kBytesPerMByte : 100};
        return true;
    }
    // Looked up by field, so its order need not match kKeys. A field without an entry falls
    // through to false, which ConfigValueInDialogRange takes as "any value allowed"; a new key
    // that has limits needs a row here.
    static const struct {
        int32_t DeviceParameters::*field;
        DialogRange range;
    } kRanges[] = {
        {&DeviceParameters::ImageSize, {0, 3}},
        {&DeviceParameters::FrameRate, {0, 5}},
        {&DeviceParameters::Destmemory, {0, 1}},
        {&DeviceParameters::OneLedMode, {0, 1}},
        {&DeviceParameters::AutoStopTime, {0, 30}},
        {&DeviceParameters::JpegQuality, {5, 90}},
        {&DeviceParameters::LowMemUnit, {0, 1}},
        {&DeviceParameters::Brightness, {-127, 127}},
        {&DeviceParameters::Saturation, {0, 255}},
        {&DeviceParameters::Contrast, {0, 255}},
        {&DeviceParameters::Hue, {-127, 127}},
        {&DeviceParameters::CounterResetMode, {0, 1}},
        {&DeviceParameters::AutoSetTime, {0, 1}},
        {&DeviceParameters::DateTimeOverlay, {0, 1}},
        {&DeviceParameters::DateTimeFormat, {0, 11}},
        {&DeviceParameters::DateTimeColor, {0, 0xFFFFFF}},
        {&DeviceParameters::DateTimeHorizontalPosition, {0, 1000}},
        {&DeviceParameters::DateTimeVerticalPosition, {0, 1000}},
    };
    for (const auto& r : kRanges)
        if (r.field == field) {
            range = r.range;
            return true;
        }
    return false;
}

// The file split range: a minimum of 0 to 59 below a maximum of 1 to 60.
bool SplitRangeInDialogRange(int32_t fileSplitMinMax) {
    // Unpacked as in DialogRangeOf. 0x003B003C (59 and 60) passes, 0x003C003C fails because the
    // two are equal, and 0xFFFF003C fails because its minimum is -1.
    const auto split = static_cast<uint32_t>(fileSplitMinMax);
    const int low = static_cast<int16_t>(split >> 16);
    const int high = static_cast<int>(split & 0xFFFFu);
    return low >= 0 && low <= 59 && high >= 1 && high <= 60 && low < high;
}

} // namespace

// The lenient reading: it returns whatever number starts the text, so "12abc" gives 12, text
// without a number gives 0 and one too large gives 0xFFFFFFFF.
uint32_t ParseConfigValue(const wxString& text) {
    bool complete = false, fits = false;
    return ScanNumber(text, complete, fits);
}

// The strict reading: the text must be one number with nothing but blanks around it. On failure
// `value` is left untouched, which ParseConfigLines relies on for its 0.
bool ParseConfigNumber(const wxString& text, uint32_t& value) {
    bool complete = false, fits = false;
    const uint32_t scanned = ScanNumber(text, complete, fits);
    if (!complete || !fits)
        return false;
    value = scanned;
    return true;
}

bool ConfigValueInDialogRange(const DeviceParameters& p, int index) {
    // Packs two numbers, so no single low and high can describe it; it must be handled before
    // DialogRangeOf, which has no range for it.
    if (kKeys[index].field == &DeviceParameters::FileSplitMinMax)
        return SplitRangeInDialogRange(p.FileSplitMinMax);
    DialogRange range{};
    if (!DialogRangeOf(p, index, range))
        return true;
    const int64_t value = p.*kKeys[index].field;
    return value >= range.low && value <= range.high;
}

// Judges the record as a whole: changing FileSplitMinMax or LowMemUnit can change the verdict on
// FileSplitTime or LedLowMem, so check again after any edit. The indexes come out in key order.
std::vector<int> ConfigKeysOutsideDialogRanges(const DeviceParameters& p) {
    std::vector<int> keys;
    for (int i = 0; i < kConfigKeyCount; ++i)
        if (!ConfigValueInDialogRange(p, i))
            keys.push_back(i);
    return keys;
}

// Meant for the keys ConfigKeysOutsideDialogRanges returns for the same `p`. A bit mask's index
// would leave the allowed part empty. Line breaks go between entries, with none at the end.
wxString ConfigRangeReport(const DeviceParameters& p, const std::vector<int>& keys) {
    const wxArrayString lines = ConfigLines(p);
    wxString report;
    for (int i : keys) {
        wxString allowed;
        DialogRange range{};
        if (kKeys[i].field == &DeviceParameters::FileSplitMinMax)
            allowed = _("a minimum of 0 to 59 below a maximum of 1 to 60");
        else if (DialogRangeOf(p, i, range))
            allowed = wxString::Format(_("%lld to %lld"), static_cast<long long>(range.low),
                                       static_cast<long long>(range.high));
        if (!report.empty())
            report << "\n";
        report << wxString::Format(_("%s (the settings allow %s)"), lines[static_cast<size_t>(i)],
                                   allowed);
    }
    return report;
}

wxString ConfigProblemText(const ConfigProblem& problem) {
    wxString shown = problem.text;
    // A NUL in the line would end the text early when it is formatted as a string, so it is shown
    // as a visible \0.
    shown.Replace(wxString(wxUniChar(0)), "\\0");
    return wxString::Format(_("Line %d: the value of %s is not a number: %s"), problem.line,
                            problem.key >= 0 ? ConfigKey(problem.key) : "?", shown);
}

int ParseConfigLines(const wxArrayString& lines, DeviceParameters& out, uint32_t* seenMask,
                     ConfigProblem* problem) {
    // Works on a copy, so `out` changes only on success and a failed load leaves the caller's
    // settings as they were.
    DeviceParameters record = out;
    uint32_t seen = 0;
    bool refused = false;
    for (size_t n = 0; n < lines.size(); ++n) {
        const wxString& line = lines[n];
        for (int i = 0; i < kConfigKeyCount; ++i) {
            // The key may stand anywhere in the line and case matters. Lines that contain no key
            // are skipped without an error.
            if (line.Find(kKeys[i].key) == wxNOT_FOUND)
                continue;
            // A value is a whole number or the file is refused: text taken
            // for 0, or a number cut short by what follows it, would be
            // written to the device as if the user had meant it. (AfterFirst
            // gives an empty text when the line has no "=".)
            uint32_t value = 0;
            // The parse comes first in the condition so that it runs for every matched line;
            // `refused` only keeps a later bad value from replacing the first one reported.
            if (!ParseConfigNumber(line.AfterFirst('='), value) && !refused) {
                refused = true;
                if (problem) {
                    problem->line = static_cast<int>(n) + 1;
                    problem->key = i;
                    problem->text = line;
                }
            }
            // A key that occurs twice keeps its last value. After a refused number this stores 0,
            // but that record is never handed out.
            record.*kKeys[i].field = static_cast<int32_t>(value);
            wxLogDebug("%s = %d", kKeys[i].key, static_cast<int>(value));
            seen |= 1u << i;
            break;
        }
    }
    // Reading went on past a bad value, so the mask covers the whole input, including keys whose
    // value was refused. It is set on failure too, and a bad number is reported ahead of a missing
    // key.
    if (seenMask)
        *seenMask = seen;
    if (refused)
        return kConfigNotANumber;
    if (seen != kAllKeysSeen)
        return kConfigMissingKey;
    out = record;
    return kConfigOk;
}

int ParseConfigText(const wxString& text, DeviceParameters& out, uint32_t* seenMask,
                    ConfigProblem* problem) {
    wxArrayString lines;
    wxString line;
    for (wxString::const_iterator it = text.begin(); it != text.end(); ++it) {
        if (*it == '\r' || *it == '\n') {
            lines.Add(line);
            line.clear();
            wxString::const_iterator next = it + 1;
            // CR LF counts as one line end; a lone CR or a lone LF ends a line as well.
            if (*it == '\r' && next != text.end() && *next == '\n')
                it = next;
        } else {
            line += *it;
        }
    }
    // A last line without a line end still counts.
    if (!line.empty())
        lines.Add(line);
    return ParseConfigLines(lines, out, seenMask, problem);
}

int SaveConfigText(const wxString& path, const DeviceParameters& p) {
    const std::string bytes = ConfigText(p).ToStdString(); // plain ASCII
    return WriteWhole(path, bytes.data(), bytes.size());
}

int SaveConfigRaw(const wxString& path, const DeviceParameters& p) {
    uint8_t bytes[kParameterBytes];
    ParametersToBytes(p, bytes);
    return WriteWhole(path, bytes, sizeof bytes);
}

int LoadConfigText(const wxString& path, DeviceParameters& out, uint32_t* seenMask,
                   ConfigProblem* problem) {
    std::string bytes;
    {
        wxLogNull quiet; // failures are returned to the caller
        if (!wxFile::Exists(path))
            return kConfigCannotOpen;
        wxFile file;
        if (!file.Open(path))
            return kConfigCannotOpen;
        // Read at most one byte beyond the limit: a file that grows while it
        // is read is refused all the same, and a huge one is never loaded.
        bytes.resize(kConfigFileMaxBytes + 1);
        size_t total = 0;
        // A read may return fewer bytes than asked for, so it repeats until the end of the file or
        // a full buffer. A full buffer means the file is over the limit; one of exactly
        // kConfigFileMaxBytes is accepted.
        while (total < bytes.size()) {
            const ssize_t got = file.Read(&bytes[total], bytes.size() - total);
            if (got == wxInvalidOffset)
                return kConfigCannotOpen;
            if (got == 0)
                break;
            total += static_cast<size_t>(got);
        }
        if (total > kConfigFileMaxBytes)
            return kConfigTooLarge;
        bytes.resize(total);
    }
    // The encoding is detected from a byte order mark if there is one. An empty file gives empty
    // text and ends as kConfigMissingKey.
    const wxString text(bytes.data(), wxConvAuto(), bytes.size());
    const int result = ParseConfigText(text, out, seenMask, problem);
    wxLogDebug("load configuration from file reday");
    return result;
}

} // namespace vadrel
