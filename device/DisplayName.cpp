#include "device/DisplayName.h"

namespace vadrel {

namespace {

constexpr uint32_t kFirstPrintable = 0x20;
constexpr uint32_t kDelete = 0x7F;
constexpr uint32_t kC1First = 0x80;
constexpr uint32_t kC1Last = 0x9F;

// Characters that change how the text around them is shown without
// showing themselves: the bidirectional marks, embeddings, overrides and
// isolates (which can turn "gpj.exe" around into "exe.jpg"), zero-width
// characters, the line and paragraph separators and the byte order mark.
bool IsInvisibleFormat(uint32_t c) {
    return c == 0x00AD || c == 0x061C || c == 0x180E || (c >= 0x200B && c <= 0x200F) ||
           (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF ||
           (c >= 0xFFF9 && c <= 0xFFFB);
}

} // namespace

wxString DisplayName(const wxString& name) {
    wxString shown;
    shown.reserve(name.length());
    for (wxUniChar ch : name) {
        const auto c = static_cast<uint32_t>(ch.GetValue());
        if (c == '\\')
            shown += "\\\\";
        else if (c == '\n')
            shown += "\\n";
        else if (c == '\r')
            shown += "\\r";
        else if (c == '\t')
            shown += "\\t";
        else if (c < kFirstPrintable || c == kDelete)
            shown += wxString::Format("\\x%02X", c);
        else if ((c >= kC1First && c <= kC1Last) || IsInvisibleFormat(c))
            shown += wxString::Format("\\u%04X", c);
        else
            shown += ch;
    }
    return shown;
}

} // namespace vadrel
