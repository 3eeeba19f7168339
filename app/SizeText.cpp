/*
 * Formats byte counts for the file list and the memory line, works out the share of memory in use,
 * and parses numbers typed or stored as text.
 */
#include "app/SizeText.h"

#include <cerrno>
#include <cstdlib>

namespace vadrel {

namespace {

constexpr double kKiB = 1024.0;
constexpr double kMiB = 1048576.0;
constexpr double kGiB = 1073741824.0;

wxString MemoryText(int64_t x, const char* tail) {
    if (x > 1073741824)
        return wxString::Format("%.1f GByte%s", x / kGiB, tail);
    if (x > 1048576)
        return wxString::Format("%.1f MByte%s", x / kMiB, tail);
    return wxString::Format("%.1f kByte%s", x / kKiB, tail);
}

} // namespace

wxString FileSizeText(int64_t x) {
    if (x > 1073741824)
        return wxString::Format("%.1f GB", x / kGiB);
    if (x > 1048576)
        return wxString::Format("%.1f MB", x / kMiB);
    if (x <= 1024)
        return wxString::Format("%lld B", static_cast<long long>(x));
    return wxString::Format("%.1f kB", x / kKiB);
}

wxString AvailableText(int64_t bytes) {
    return MemoryText(bytes, ", ");
}

wxString FreeText(int64_t bytes) {
    return MemoryText(bytes, "");
}

int UsedPercent(int64_t total, int64_t free) {
    if (total < 1)
        return 0;
    if (total < 100)
        return static_cast<int>(100 - (free * 100) / total);
    // Dividing the total first avoids a large product: 1000 bytes with 250 free give 100 - 250 /
    // 10 = 75.
    return static_cast<int>(100 - free / (total / 100));
}

int32_t ParseSizeText(const wxString& text, bool* whole) {
    // Holds the converted text; start and end point into it.
    const wxScopedCharBuffer utf8 = text.utf8_str();
    const char* start = utf8.data();
    char* end = nullptr;
    // strtol sets errno on a range error but never clears it, so an older error would spoil the
    // check below.
    errno = 0;
    const long value = std::strtol(start, &end, 10);
    // "12 kB" yields 12 with whole false.
    if (whole != nullptr)
        *whole = end != start && *end == '\0' && errno == 0;
    return static_cast<int32_t>(value);
}

} // namespace vadrel
