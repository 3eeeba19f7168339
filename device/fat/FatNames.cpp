// Name rules of the FAT directory: classification, trimming, short names.
#include <cctype>
#include <cstring>

#include "device/fat/FatFile.h"
#include "device/fat/FatInternal.h"

namespace vadrel {

namespace {

// Checks, compares, trims and converts file names, which are held as UTF-8 except for the 11-byte
// short form and the UTF-16 units. FatCheckName tells whether a name is invalid, fits a short
// entry alone or needs a long-name entry; FatMakeShortName then fills the short form without
// rejecting anything, so the check belongs before it. DecodeUtf8 is the one strict decoder behind
// the check, the local-name test and the conversion to UTF-16. No state is kept between calls:
// results go into buffers the caller owns.
constexpr const char* kForbiddenChars = "\"*/:<>?\\|";
// Valid in a name, but FatCheckName answers kFatNameLong for them and ShortChar turns them into
// '_'.
constexpr const char* kLongOnlyChars = "+,;=[]";
constexpr uint8_t kFirstPrintable = 32;
constexpr uint8_t kLastAscii = 127;
constexpr uint8_t kKanjiLeadEscape = 0x05; // stands for 0xE5 as a first byte
constexpr size_t kShortBaseLength = 8;
constexpr size_t kShortExtLength = 3;
// Also the size of the short-name field that FatMakeShortName fills: 8 base bytes plus 3 extension
// bytes.
constexpr size_t kShortNameLimit = 11; // 12 characters or more need a long name
constexpr size_t kShortExtLimit = 2;
constexpr char kReplacement = '_';

constexpr uint32_t kReplacementCharacter = 0xFFFD;
constexpr uint32_t kSurrogateFirst = 0xD800;
// Splits the surrogate range: units below it open a pair, units from here to kSurrogateLast close
// one.
constexpr uint32_t kLowSurrogateFirst = 0xDC00;
constexpr uint32_t kSurrogateLast = 0xDFFF;
constexpr uint32_t kLastCodePoint = 0x10FFFF;
constexpr uint32_t kFirstSupplementary = 0x10000;
constexpr uint32_t kC1First = 0x80;
constexpr uint32_t kC1Last = 0x9F;

// Code page 850, bytes 0x80 to 0xFF.
constexpr uint16_t kCp850High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00F8, 0x00A3, 0x00D8, 0x00D7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x00AE, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x00C1, 0x00C2, 0x00C0, 0x00A9, 0x2563, 0x2551, 0x2557,
    0x255D, 0x00A2, 0x00A5, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x00E3, 0x00C3,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x00A4, 0x00F0, 0x00D0, 0x00CA, 0x00CB,
    0x00C8, 0x0131, 0x00CD, 0x00CE, 0x00CF, 0x2518, 0x250C, 0x2588, 0x2584, 0x00A6, 0x00CC, 0x2580,
    0x00D3, 0x00DF, 0x00D4, 0x00D2, 0x00F5, 0x00D5, 0x00B5, 0x00FE, 0x00DE, 0x00DA, 0x00DB, 0x00D9,
    0x00FD, 0x00DD, 0x00AF, 0x00B4, 0x00AD, 0x00B1, 0x2017, 0x00BE, 0x00B6, 0x00A7, 0x00F7, 0x00B8,
    0x00B0, 0x00A8, 0x00B7, 0x00B9, 0x00B3, 0x00B2, 0x25A0, 0x00A0,
};

bool IsSurrogate(uint32_t c) {
    return c >= kSurrogateFirst && c <= kSurrogateLast;
}

// Decodes one UTF-8 character from `p`; the number of bytes it takes, or 0
// for a malformed, overlong or surrogate sequence.
size_t DecodeUtf8(const uint8_t* p, uint32_t* code) {
    // The lead byte gives the length, the first payload bits and the smallest code point that
    // needs this length. E2 82 AC starts with c = 2 and ends as 0x20AC.
    const uint8_t lead = p[0];
    size_t length = 0;
    uint32_t c = 0;
    uint32_t minimum = 0;
    if (lead < 0x80) {
        *code = lead;
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2, c = lead & 0x1Fu, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, c = lead & 0x0Fu, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, c = lead & 0x07u, minimum = kFirstSupplementary;
    } else {
        // Reached by a stray continuation byte (0x80 to 0xBF) and by 0xF8 and above.
        return 0;
    }
    for (size_t i = 1; i < length; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return 0; // also stops at the terminating 0
        c = c << 6 | (p[i] & 0x3Fu);
    }
    // The minimum catches overlong forms: C0 80 decodes to 0, below 0x80, so a zero cannot be
    // hidden inside a name.
    if (c < minimum || c > kLastCodePoint || IsSurrogate(c))
        return 0;
    *code = c;
    return length;
}

// Appends the UTF-8 form of `c` if it fits before `end` (which keeps room
// for the terminator); false when it does not.
bool AppendUtf8(uint32_t c, char** out, const char* end) {
    // Expects a code point up to 0x10FFFF that is no surrogate, which FatUtf16ToUtf8 ensures.
    // U+00E9 becomes C3 A9.
    uint8_t bytes[4];
    size_t n = 0;
    if (c < 0x80) {
        bytes[n++] = static_cast<uint8_t>(c);
    } else if (c < 0x800) {
        bytes[n++] = static_cast<uint8_t>(0xC0 | c >> 6);
        bytes[n++] = static_cast<uint8_t>(0x80 | (c & 0x3F));
    } else if (c < kFirstSupplementary) {
        bytes[n++] = static_cast<uint8_t>(0xE0 | c >> 12);
        bytes[n++] = static_cast<uint8_t>(0x80 | (c >> 6 & 0x3F));
        bytes[n++] = static_cast<uint8_t>(0x80 | (c & 0x3F));
    } else {
        bytes[n++] = static_cast<uint8_t>(0xF0 | c >> 18);
        bytes[n++] = static_cast<uint8_t>(0x80 | (c >> 12 & 0x3F));
        bytes[n++] = static_cast<uint8_t>(0x80 | (c >> 6 & 0x3F));
        bytes[n++] = static_cast<uint8_t>(0x80 | (c & 0x3F));
    }
    // Tested before the copy, so a character is written whole or not at all and *out stays put on
    // failure.
    if (static_cast<size_t>(end - *out) < n)
        return false;
    std::memcpy(*out, bytes, n);
    *out += n;
    return true;
}

// Only a to z change. Bytes of multi-byte characters pass through, so names differing in the case
// of an accented letter count as different.
char ToUpperAscii(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// One character of a short name: upper case, and '_' for what a short entry
// cannot hold.
char ShortChar(char c) {
    // `c` must not be 0: strchr would find the string's terminator and the result would be '_'.
    // Both callers stop at the end of the name first.
    if (std::strchr(kLongOnlyChars, c) != nullptr || static_cast<uint8_t>(c) > kLastAscii)
        return kReplacement;
    return ToUpperAscii(c);
}

// A UTF-8 continuation byte: the character's lead byte stood for it already.
bool IsContinuation(char c) {
    return (static_cast<uint8_t>(c) & 0xC0) == 0x80;
}

bool EqualsIgnoringCase(const char* a, const char* b) {
    for (; *a != 0 && *b != 0; ++a, ++b) {
        if (ToUpperAscii(*a) != ToUpperAscii(*b))
            return false;
    }
    // At least one string has ended here, so this is true only if both have: "ab" against "abc"
    // compares 0 with 'c'.
    return *a == *b;
}

} // namespace

// The tests run from invalid to long to short, so kFatNameShort is what remains when no rule
// objects. Lower-case letters do not force a long name here.
int FatCheckName(const char* name) {
    const size_t length = std::strlen(name);
    if (length == 0)
        return kFatNameInvalid;
    const auto first = static_cast<uint8_t>(name[0]);
    if (first < kFirstPrintable && first != kKanjiLeadEscape)
        return kFatNameInvalid;
    bool beyondAscii = false;
    for (size_t i = 0; i < length; ++i) {
        const auto c = static_cast<uint8_t>(name[i]);
        if (c < kFirstPrintable || c == kLastAscii)
            return kFatNameInvalid;
        if (std::strchr(kForbiddenChars, name[i]) != nullptr)
            return kFatNameInvalid;
        beyondAscii = beyondAscii || c > kLastAscii;
    }
    // The units are thrown away; the conversion only proves that the UTF-8 is well formed and fits
    // kFatMaxLongName, counted in UTF-16 units and not bytes.
    uint16_t units[kFatMaxLongName];
    if (FatUtf8ToUtf16(name, units, kFatMaxLongName) < 0)
        return kFatNameInvalid;
    // Past this line the name is pure ASCII, so byte counts below are character counts.
    if (beyondAscii || name[0] == '.' || length > kShortNameLimit)
        return kFatNameLong;
    const char* dot = std::strchr(name, '.');
    const size_t base = dot != nullptr ? static_cast<size_t>(dot - name) : length;
    if (base > kShortBaseLength)
        return kFatNameLong;
    if (dot != nullptr) {
        if (std::strlen(dot + 1) > kShortExtLimit)
            return kFatNameLong;
        if (std::strchr(dot + 1, '.') != nullptr)
            return kFatNameLong;
    }
    for (size_t i = 0; i < length; ++i) {
        // A space would be dropped from the short name, so the name could not
        // be found again without a long-name entry.
        if (std::strchr(kLongOnlyChars, name[i]) != nullptr || name[i] == ' ')
            return kFatNameLong;
    }
    return kFatNameShort;
}

bool FatNamesEqual(const char* a, const char* b) {
    return std::strlen(a) == std::strlen(b) && EqualsIgnoringCase(a, b);
}

// Works in place. Leading dots stay, trailing dots and spaces go: " .a. ." becomes ".a", while
// "..." becomes empty, so callers must expect an empty result.
void FatTrimName(char* name) {
    size_t start = 0;
    while (name[start] == ' ')
        ++start;
    size_t end = std::strlen(name);
    while (end > start && (name[end - 1] == ' ' || name[end - 1] == '.'))
        --end;
    // Source and target overlap when leading spaces are dropped, hence memmove.
    std::memmove(name, name + start, end - start);
    name[end - start] = 0;
}

// Writes exactly 11 bytes, padded with spaces and without a terminator. The base ends at the first
// dot after the leading ones and the extension starts after the last: "my.notes.text" gives "MY"
// and "TEX". The result need not be unique, since "longname1" and "longname2" both give
// "LONGNAME". A name of only dots and spaces leaves the field blank.
void FatMakeShortName(const char* longName, char* shortName) {
    std::memset(shortName, ' ', kShortNameLimit);
    const char* p = longName;
    while (*p == ' ' || *p == '.')
        ++p;
    size_t n = 0;
    for (; *p != 0 && *p != '.' && n < kShortBaseLength; ++p) {
        // A multi-byte character yields one '_' from its lead byte and takes one place, not
        // several.
        if (*p != ' ' && !IsContinuation(*p))
            shortName[n++] = ShortChar(*p);
    }
    while (IsContinuation(*p))
        ++p;
    const char* lastDot = std::strrchr(longName, '.');
    // A last dot before `p` is one of the skipped leading dots, so ".profile" gives base "PROFILE"
    // and no extension.
    if (lastDot == nullptr || lastDot < p)
        return;
    n = 0;
    for (const char* e = lastDot + 1; *e != 0 && n < kShortExtLength; ++e) {
        if (*e != ' ' && !IsContinuation(*e))
            shortName[kShortBaseLength + n++] = ShortChar(*e);
    }
}

// Stricter than FatCheckName about dots, C1 controls and device names, but it sets no length
// limit.
bool FatIsSafeLocalName(const char* name) {
    const size_t length = std::strlen(name);
    if (length == 0 || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
        return false;
    for (size_t i = 0; i < length; ++i) {
        const auto c = static_cast<uint8_t>(name[i]);
        if (c < kFirstPrintable || c == kLastAscii)
            return false;
        if (std::strchr(kForbiddenChars, name[i]) != nullptr)
            return false;
        // C1 control characters (U+0080 to U+009F) drive terminals as well.
        uint32_t code = 0;
        // Decoding at a continuation byte returns 0, so a character is judged once, at its lead
        // byte. C2 85 decodes to 0x85 and is refused.
        if (c > kLastAscii && DecodeUtf8(reinterpret_cast<const uint8_t*>(name + i), &code) != 0 &&
            code >= kC1First && code <= kC1Last) {
            return false;
        }
    }
    // Some systems drop trailing dots and spaces, which would turn "..." or
    // ". ." into the parent directory.
    if (name[length - 1] == '.' || name[length - 1] == ' ')
        return false;
    // Device names that some systems open instead of a file, with or without
    // an extension.
    static const char* const kDeviceNames[] = {
        "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
        "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};
    // Only the part before the first dot counts: "nul.tar.gz" is refused as NUL, "console" passes
    // because its length differs.
    const char* dot = std::strchr(name, '.');
    const size_t base = dot != nullptr ? static_cast<size_t>(dot - name) : length;
    for (const char* device : kDeviceNames) {
        if (std::strlen(device) != base)
            continue;
        bool same = true;
        for (size_t i = 0; i < base; ++i)
            same = same && ToUpperAscii(name[i]) == device[i];
        if (same)
            return false;
    }
    return true;
}

// Reads exactly `count` units and does not stop at a zero unit. With outSize above 0 the output is
// always terminated; text that does not fit is cut at a character boundary.
void FatUtf16ToUtf8(const uint16_t* units, uint32_t count, char* out, uint32_t outSize) {
    if (outSize == 0)
        return;
    char* at = out;
    const char* end = out + outSize - 1;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t c = units[i];
        if (c >= kSurrogateFirst && c < kLowSurrogateFirst && i + 1 < count &&
            units[i + 1] >= kLowSurrogateFirst && units[i + 1] <= kSurrogateLast) {
            // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The ++i consumes the
            // second unit.
            c = kFirstSupplementary + ((c - kSurrogateFirst) << 10) +
                (units[++i] - kLowSurrogateFirst);
        } else if (IsSurrogate(c)) {
            c = kReplacementCharacter;
        }
        if (!AppendUtf8(c, &at, end))
            break;
    }
    *at = 0;
}

// Returns the number of units written, without adding a terminator, or -1 for malformed UTF-8 or
// too little room. After -1 the buffer may hold a partial result.
int FatUtf8ToUtf16(const char* name, uint16_t* units, uint32_t maxUnits) {
    const auto* p = reinterpret_cast<const uint8_t*>(name);
    uint32_t n = 0;
    while (*p != 0) {
        uint32_t c = 0;
        const size_t length = DecodeUtf8(p, &c);
        if (length == 0)
            return -1;
        p += length;
        if (c >= kFirstSupplementary) {
            // Both halves must fit, so a pair is never split at the end of the buffer.
            if (n + 2 > maxUnits)
                return -1;
            c -= kFirstSupplementary;
            // The reverse of the pairing above: 0x1F600 less 0x10000 is 0xF600, giving D83D from
            // the upper ten bits and DE00 from the lower ten.
            units[n++] = static_cast<uint16_t>(kSurrogateFirst + (c >> 10));
            units[n++] = static_cast<uint16_t>(kLowSurrogateFirst + (c & 0x3FF));
        } else {
            if (n + 1 > maxUnits)
                return -1;
            units[n++] = static_cast<uint16_t>(c);
        }
    }
    return static_cast<int>(n);
}

namespace fat_internal {

uint16_t Cp850ToUnicode(uint8_t c) {
    // The table starts at byte 0x80, so 0x82 reads index 2, U+00E9.
    return c <= kLastAscii ? c : kCp850High[c - kLastAscii - 1];
}

} // namespace fat_internal

} // namespace vadrel
