// Texts for file sizes and memory amounts shown in the main window.
#pragma once

#include <wx/string.h>

#include <cstdint>

namespace vadrel {

// A file size in the list: "%d B" up to 1024 bytes, then kB, MB, GB with one
// decimal. Thresholds are strict: exactly 2^20 bytes is still kB.
wxString FileSizeText(int64_t bytes);

// The memory line's parts: never bytes, so 512 bytes read "0.5 kByte".
wxString AvailableText(int64_t bytes); // ends with ", "
wxString FreeText(int64_t bytes);

// Percentage of the memory in use. Totals below 1 byte give 0; totals of 1
// to 99 bytes are computed exactly instead of dividing by zero.
int UsedPercent(int64_t total, int64_t free);

// Reads a size text as a base-10 number from its start (white space, sign,
// digits). `whole` tells whether the entire text was a valid number.
int32_t ParseSizeText(const wxString& text, bool* whole);

} // namespace vadrel
