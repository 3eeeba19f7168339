#include "params/ConfigFile.h"

#include <wx/file.h>
#include <wx/log.h>
#include <wx/textfile.h>

#include <string>

namespace vadrel {

namespace {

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

constexpr uint32_t kAllKeysSeen = (1u << kConfigKeyCount) - 1;

const char kLineEnd[] = "\r\n"; // the files are DOS text files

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

int32_t& ConfigField(DeviceParameters& p, int index) {
    return p.*kKeys[index].field;
}

int32_t ConfigField(const DeviceParameters& p, int index) {
    return p.*kKeys[index].field;
}

bool ConfigKeyIsHex(int index) {
    return kKeys[index].hex;
}

wxArrayString ConfigLines(const DeviceParameters& p) {
    wxArrayString lines;
    for (int i = 0; i < kConfigKeyCount; ++i) {
        const int32_t value = ConfigField(p, i);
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

uint32_t ParseConfigValue(const wxString& text) {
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
    if (it != end && *it == '0') {
        base = 8;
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
        magnitude = magnitude * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
        if (magnitude > 0xFFFFFFFFu) {
            overflow = true;
            magnitude = 0xFFFFFFFFu; // keeps the accumulator from wrapping
        }
    }
    if (overflow)
        return 0xFFFFFFFFu;
    const uint32_t value = static_cast<uint32_t>(magnitude);
    return negative ? 0u - value : value;
}

int ParseConfigLines(const wxArrayString& lines, DeviceParameters& out, uint32_t* seenMask) {
    DeviceParameters record = out;
    uint32_t seen = 0;
    for (const wxString& line : lines) {
        for (int i = 0; i < kConfigKeyCount; ++i) {
            if (line.Find(kKeys[i].key) == wxNOT_FOUND)
                continue;
            // AfterFirst gives an empty text when the line has no "=".
            const int32_t value = static_cast<int32_t>(ParseConfigValue(line.AfterFirst('=')));
            record.*kKeys[i].field = value;
            wxLogDebug("%s = %d", kKeys[i].key, static_cast<int>(value));
            seen |= 1u << i;
            break;
        }
    }
    if (seenMask)
        *seenMask = seen;
    if (seen != kAllKeysSeen)
        return kConfigMissingKey;
    out = record;
    return kConfigOk;
}

int ParseConfigText(const wxString& text, DeviceParameters& out, uint32_t* seenMask) {
    wxArrayString lines;
    wxString line;
    for (wxString::const_iterator it = text.begin(); it != text.end(); ++it) {
        if (*it == '\r' || *it == '\n') {
            lines.Add(line);
            line.clear();
            wxString::const_iterator next = it + 1;
            if (*it == '\r' && next != text.end() && *next == '\n')
                it = next;
        } else {
            line += *it;
        }
    }
    if (!line.empty())
        lines.Add(line);
    return ParseConfigLines(lines, out, seenMask);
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

int LoadConfigText(const wxString& path, DeviceParameters& out, uint32_t* seenMask) {
    wxArrayString lines;
    {
        wxLogNull quiet; // failures are returned to the caller
        wxTextFile file;
        if (!wxFile::Exists(path) || !file.Open(path, wxConvAuto()))
            return kConfigCannotOpen;
        for (size_t i = 0; i < file.GetLineCount(); ++i)
            lines.Add(file.GetLine(i));
        file.Close();
    }
    const int result = ParseConfigLines(lines, out, seenMask);
    wxLogDebug("load configuration from file reday");
    return result;
}

} // namespace vadrel
