#include "platform/Files.h"

namespace vadrel {

namespace {

char32_t Upper(char32_t c) {
    return (c >= U'a' && c <= U'z') ? c - U'a' + U'A' : c;
}

// CON, PRN, AUX, NUL, COM1..COM9, LPT1..LPT9: names of devices in every
// folder, whatever follows the first dot.
bool IsDeviceName(const std::u32string& name) {
    std::u32string stem = name.substr(0, name.find(U'.'));
    while (!stem.empty() && stem.back() == U' ')
        stem.pop_back();
    for (char32_t& c : stem)
        c = Upper(c);
    if (stem == U"CON" || stem == U"PRN" || stem == U"AUX" || stem == U"NUL")
        return true;
    return stem.size() == 4 &&
           (stem.compare(0, 3, U"COM") == 0 || stem.compare(0, 3, U"LPT") == 0) &&
           stem[3] >= U'1' && stem[3] <= U'9';
}

} // namespace

bool WindowsStoresFileName(const std::u32string& name) {
    if (name.empty() || name.back() == U'.' || name.back() == U' ')
        return false;
    for (char32_t c : name)
        if (c < 0x20 || std::u32string(U"<>:\"/\\|?*").find(c) != std::u32string::npos)
            return false;
    return !IsDeviceName(name);
}

} // namespace vadrel
