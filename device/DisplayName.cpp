#include "device/DisplayName.h"

namespace vadrel {

namespace {

constexpr uint32_t kFirstPrintable = 0x20;
constexpr uint32_t kDelete = 0x7F;
constexpr uint32_t kC1First = 0x80;
constexpr uint32_t kC1Last = 0x9F;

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
        else if (c >= kC1First && c <= kC1Last)
            shown += wxString::Format("\\u%04X", c);
        else
            shown += ch;
    }
    return shown;
}

} // namespace vadrel
