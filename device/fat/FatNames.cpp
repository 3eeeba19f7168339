// Name rules of the FAT directory: classification, trimming, short names.
#include <cctype>
#include <cstring>

#include "device/fat/FatFile.h"

namespace vadrel {

namespace {

constexpr const char* kForbiddenChars = "\"*/:<>?\\|";
constexpr const char* kLongOnlyChars = "+,;=[]";
constexpr uint8_t kFirstPrintable = 32;
constexpr uint8_t kLastAscii = 127;
constexpr uint8_t kKanjiLeadEscape = 0x05;  // stands for 0xE5 as a first byte
constexpr size_t kShortBaseLength = 8;
constexpr size_t kShortExtLength = 3;
constexpr size_t kShortNameLimit = 11;     // 12 characters or more need a long name
constexpr size_t kShortExtLimit = 2;
constexpr char kReplacement = '_';

char ToUpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// One character of a short name: upper case, and '_' for what a short entry
// cannot hold.
char ShortChar(char c) {
    if (std::strchr(kLongOnlyChars, c) != nullptr) return kReplacement;
    return ToUpperAscii(c);
}

bool EqualsIgnoringCase(const char* a, const char* b) {
    for (; *a != 0 && *b != 0; ++a, ++b) {
        if (ToUpperAscii(*a) != ToUpperAscii(*b)) return false;
    }
    return *a == *b;
}

}  // namespace

int FatCheckName(const char* name) {
    const size_t length = std::strlen(name);
    if (length == 0 || length > kFatMaxLongName) return kFatNameInvalid;
    const auto first = static_cast<uint8_t>(name[0]);
    if (first < kFirstPrintable && first != kKanjiLeadEscape) return kFatNameInvalid;
    for (size_t i = 0; i < length; ++i) {
        const auto c = static_cast<uint8_t>(name[i]);
        if (c < kFirstPrintable || c > kLastAscii) return kFatNameInvalid;
        if (std::strchr(kForbiddenChars, name[i]) != nullptr) return kFatNameInvalid;
    }
    if (name[0] == '.' || length > kShortNameLimit) return kFatNameLong;
    const char* dot = std::strchr(name, '.');
    const size_t base = dot != nullptr ? static_cast<size_t>(dot - name) : length;
    if (base > kShortBaseLength) return kFatNameLong;
    if (dot != nullptr) {
        if (std::strlen(dot + 1) > kShortExtLimit) return kFatNameLong;
        if (std::strchr(dot + 1, '.') != nullptr) return kFatNameLong;
    }
    for (size_t i = 0; i < length; ++i) {
        // A space would be dropped from the short name, so the name could not
        // be found again without a long-name entry.
        if (std::strchr(kLongOnlyChars, name[i]) != nullptr || name[i] == ' ') return kFatNameLong;
    }
    return kFatNameShort;
}

bool FatNamesEqual(const char* a, const char* b) {
    return std::strlen(a) == std::strlen(b) && EqualsIgnoringCase(a, b);
}

void FatTrimName(char* name) {
    size_t start = 0;
    while (name[start] == ' ') ++start;
    size_t end = std::strlen(name);
    while (end > start && (name[end - 1] == ' ' || name[end - 1] == '.')) --end;
    std::memmove(name, name + start, end - start);
    name[end - start] = 0;
}

void FatMakeShortName(const char* longName, char* shortName) {
    std::memset(shortName, ' ', kShortNameLimit);
    const char* p = longName;
    while (*p == ' ' || *p == '.') ++p;
    size_t n = 0;
    for (; *p != 0 && *p != '.' && n < kShortBaseLength; ++p) {
        if (*p != ' ') shortName[n++] = ShortChar(*p);
    }
    const char* lastDot = std::strrchr(longName, '.');
    if (lastDot == nullptr || lastDot < p) return;
    n = 0;
    for (const char* e = lastDot + 1; *e != 0 && n < kShortExtLength; ++e) {
        if (*e != ' ') shortName[kShortBaseLength + n++] = ShortChar(*e);
    }
}

bool FatIsSafeLocalName(const char* name) {
    const size_t length = std::strlen(name);
    if (length == 0 || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return false;
    for (size_t i = 0; i < length; ++i) {
        const auto c = static_cast<uint8_t>(name[i]);
        if (c < kFirstPrintable || c == kLastAscii) return false;
        if (std::strchr(kForbiddenChars, name[i]) != nullptr) return false;
    }
    // Some systems drop trailing dots and spaces, which would turn "..." or
    // ". ." into the parent directory.
    if (name[length - 1] == '.' || name[length - 1] == ' ') return false;
    // Device names that some systems open instead of a file, with or without
    // an extension.
    static const char* const kDeviceNames[] = {"CON", "PRN", "AUX", "NUL", "COM1", "COM2", "COM3",
                                               "COM4", "COM5", "COM6", "COM7", "COM8", "COM9", "LPT1",
                                               "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8",
                                               "LPT9"};
    const char* dot = std::strchr(name, '.');
    const size_t base = dot != nullptr ? static_cast<size_t>(dot - name) : length;
    for (const char* device : kDeviceNames) {
        if (std::strlen(device) != base) continue;
        bool same = true;
        for (size_t i = 0; i < base; ++i) same = same && ToUpperAscii(name[i]) == device[i];
        if (same) return false;
    }
    return true;
}

}  // namespace vadrel
