/*
 * Finds the running executable's path, loads its version resource and returns the FileVersion
 * string in UTF-8; a step that fails gives an empty string.
 */
#include "platform/ProgramVersion.h"

#include <windows.h>

#include <vector>

namespace vadrel {

std::string ProgramVersion() {
    wchar_t path[MAX_PATH + 1] = {};
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    // A length equal to the buffer size means that the path was cut off.
    if (length == 0 || length >= MAX_PATH)
        return std::string();
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path, &ignored);
    if (size == 0)
        return std::string();
    std::vector<char> block(size);
    void* text = nullptr;
    UINT textLength = 0;
    if (!GetFileVersionInfoW(path, 0, size, block.data()) ||
        !VerQueryValueW(block.data(), L"\\StringFileInfo\\040904E4\\FileVersion", &text,
                        &textLength) ||
        text == nullptr || textLength == 0)
        return std::string();
    const wchar_t* wide = static_cast<const wchar_t*>(text);
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    // The count includes the terminating zero: "1.2" needs 4 bytes and is cut back to 3 below,
    // while 1 means empty text and 0 a failure.
    if (bytes <= 1)
        return std::string();
    std::string version(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, &version[0], bytes, nullptr, nullptr);
    version.resize(static_cast<size_t>(bytes - 1));
    return version;
}

} // namespace vadrel
