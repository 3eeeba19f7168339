// Run-time binding of the D2XX library, enumeration, open and close.
#include "link/SpiLink.h"

#include "link/Ftdi1Provider.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <atomic>
#include <cstdio>
#include <cstring>

namespace vadrel {

namespace {

constexpr uint32_t kVersionBuildMask = 0xFFFF00u;  // major and minor; build byte off
constexpr char kChannelA = 'A';

std::atomic<LinkProvider> g_provider{LinkProvider::kAuto};

// "3.02.04" from the D2XX version word.
std::string D2xxVersionText(uint32_t version) {
    char text[16];
    std::snprintf(text, sizeof text, "%X.%02X.%02X", (version >> 16) & 0xFFu, (version >> 8) & 0xFFu,
                  version & 0xFFu);
    return text;
}

void* OpenModule(const char* name) {
#ifdef _WIN32
    return reinterpret_cast<void*>(LoadLibraryA(name));
#else
    return dlopen(name, RTLD_NOW | RTLD_LOCAL);
#endif
}

void CloseModule(void* module) {
#ifdef _WIN32
    FreeLibrary(reinterpret_cast<HMODULE>(module));
#else
    dlclose(module);
#endif
}

template <typename Fn>
bool Resolve(void* module, const char* name, Fn& out) {
#ifdef _WIN32
    // Through the generic function type: the system hands out every entry
    // point as one type, whatever its parameters.
    out = reinterpret_cast<Fn>(
        reinterpret_cast<void (*)()>(GetProcAddress(reinterpret_cast<HMODULE>(module), name)));
#else
    out = reinterpret_cast<Fn>(dlsym(module, name));
#endif
    return out != nullptr;
}

// Every entry point except FT_GetLibraryVersion (checked first) and
// FT_CyclePort (optional), in the table's order.
bool ResolveRequired(void* m, D2xxEntryPoints& ft) {
    return Resolve(m, "FT_Open", ft.FT_Open) && Resolve(m, "FT_OpenEx", ft.FT_OpenEx) &&
           Resolve(m, "FT_Close", ft.FT_Close) && Resolve(m, "FT_Read", ft.FT_Read) &&
           Resolve(m, "FT_Write", ft.FT_Write) && Resolve(m, "FT_SetBitMode", ft.FT_SetBitMode) &&
           Resolve(m, "FT_SetTimeouts", ft.FT_SetTimeouts) && Resolve(m, "FT_Purge", ft.FT_Purge) &&
           Resolve(m, "FT_GetQueueStatus", ft.FT_GetQueueStatus) &&
           Resolve(m, "FT_SetLatencyTimer", ft.FT_SetLatencyTimer) &&
           Resolve(m, "FT_SetUSBParameters", ft.FT_SetUSBParameters) &&
           Resolve(m, "FT_ListDevices", ft.FT_ListDevices) && Resolve(m, "FT_ReadEE", ft.FT_ReadEE) &&
           Resolve(m, "FT_WriteEE", ft.FT_WriteEE) && Resolve(m, "FT_EE_Program", ft.FT_EE_Program) &&
           Resolve(m, "FT_EE_Read", ft.FT_EE_Read) && Resolve(m, "FT_EE_ReadEx", ft.FT_EE_ReadEx);
}

} // namespace

bool LinkVersionAccepted(uint32_t version, uint32_t minimum) {
    return (version & kVersionBuildMask) >= minimum;
}

LinkResult LinkLoad(SpiLink& link) {
    switch (g_provider.load()) {
    case LinkProvider::kD2xx:
        return LinkLoadFrom(link, kD2xxLibraryName);
    case LinkProvider::kLibftdi:
        return LinkLoadFtdi1From(link, kFtdi1LibraryName);
    case LinkProvider::kAuto:
        break;
    }
    if (LinkLoadFrom(link, kD2xxLibraryName) == kLinkOk || !kFtdi1Provided)
        return link.library ? kLinkOk : kLinkError;
    return LinkLoadFtdi1From(link, kFtdi1LibraryName);
}

LinkResult LinkLoadFtdi1From(SpiLink& link, const char* libraryName) {
    if (link.library)
        return kLinkOk;
    if (!kFtdi1Provided)
        return kLinkError;
    void* module = OpenModule(libraryName);
    if (!module)
        return kLinkError;
    std::string version;
    if (!Ftdi1Acquire(module, version)) {
        CloseModule(module);
        return kLinkError;
    }
    link.library = module;
    link.provider = LinkProvider::kLibftdi;
    link.libraryVersion = version;
    link.ft = Ftdi1D2xxTable();
    uint32_t word = 0;
    if (link.ft.FT_GetLibraryVersion(&word) != kFtOk || !LinkVersionAccepted(word, kFtdi1MinVersion)) {
        LinkUnload(link);
        return kLinkError;
    }
    return kLinkOk;
}

void LinkSetProvider(LinkProvider provider) { g_provider.store(provider); }

LinkProvider LinkGetProvider() { return g_provider.load(); }

bool LinkParseProvider(const std::string& text, LinkProvider& provider) {
    for (LinkProvider p : {LinkProvider::kAuto, LinkProvider::kD2xx, LinkProvider::kLibftdi})
        if (text == LinkProviderName(p)) {
            provider = p;
            return true;
        }
    return false;
}

const char* LinkProviderName(LinkProvider provider) {
    switch (provider) {
    case LinkProvider::kD2xx:
        return "d2xx";
    case LinkProvider::kLibftdi:
        return "libftdi";
    case LinkProvider::kAuto:
        break;
    }
    return "auto";
}

std::string LinkLibraryDescription(const SpiLink& link) {
    if (!link.library)
        return std::string();
    return (link.provider == LinkProvider::kLibftdi ? "libftdi1 " : "D2XX ") + link.libraryVersion;
}

LinkResult LinkLoadFrom(SpiLink& link, const char* libraryName) {
    if (link.library)
        return kLinkOk;  // already bound; the entry points stay valid
    void* module = OpenModule(libraryName);
    if (!module)
        return kLinkError;
    link.library = module;

    uint32_t version = 0;
    bool ok = Resolve(module, "FT_GetLibraryVersion", link.ft.FT_GetLibraryVersion) &&
              link.ft.FT_GetLibraryVersion(&version) == kFtOk && LinkVersionAccepted(version) &&
              ResolveRequired(module, link.ft);
    if (!ok) {
        LinkUnload(link);
        return kLinkError;
    }
    Resolve(module, "FT_CyclePort", link.ft.FT_CyclePort);
    link.provider = LinkProvider::kD2xx;
    link.libraryVersion = D2xxVersionText(version);
    return kLinkOk;
}

void LinkUnload(SpiLink& link) {
    if (!link.library)
        return;
    // A handle must not outlive the library that issued it.
    LinkClose(link);
    if (link.provider == LinkProvider::kLibftdi)
        Ftdi1Release();
    CloseModule(link.library);
    link.library = nullptr;
    link.ft = D2xxEntryPoints{};
    link.provider = LinkProvider::kD2xx;
    link.libraryVersion.clear();
    link.direction = 0;
}

bool LinkIsLoaded(const SpiLink& link) { return link.library != nullptr || link.ft.FT_ListDevices; }

int LinkCountDevices(SpiLink& link) {
    if (!link.ft.FT_ListDevices)
        return kLinkError;
    uint32_t count = 0;
    if (link.ft.FT_ListDevices(&count, nullptr, kFtListNumberOnly) != kFtOk)
        return kLinkError;
    return count > 0x7FFFFFFFu ? kLinkError : static_cast<int>(count);
}

LinkResult LinkGetDescription(SpiLink& link, int index, char* buffer) {
    if (!link.ft.FT_ListDevices || index < 0)
        return kLinkError;
    // The driver writes a description of up to 64 bytes; a scratch buffer
    // with room to spare keeps a longer answer from reaching the caller's.
    char scratch[256] = {};
    void* byIndex = reinterpret_cast<void*>(static_cast<uintptr_t>(index));
    if (link.ft.FT_ListDevices(byIndex, scratch, kFtListByIndex | kFtOpenByDescription) != kFtOk)
        return kLinkError;
    scratch[kLinkDescriptionBufferSize - 1] = '\0';
    std::strcpy(buffer, scratch);
    return kLinkOk;
}

std::vector<LinkDevice> LinkListDevices(SpiLink& link) {
    std::vector<LinkDevice> devices;
    if (!LinkIsLoaded(link) && LinkLoad(link) != kLinkOk)
        return devices;
    int count = LinkCountDevices(link);
    for (int i = 0; i < count; ++i) {
        char description[kLinkDescriptionBufferSize];
        if (LinkGetDescription(link, i, description) != kLinkOk)
            continue;
        size_t length = std::strlen(description);
        // Channel A of a dual-channel chip carries all traffic; channel B and
        // other chips of the maker are not devices of ours.
        if (length == 0 || description[length - 1] != kChannelA)
            continue;
        // The name is the description without its letter; a separator
        // before the letter (a blank) stays part of the name, as the
        // channels are opened by name plus letter.
        char serial[kLinkDescriptionBufferSize];
        std::string serialText;
        if (LinkGetSerial(link, i, serial) == kLinkOk) {
            serialText = serial;
            if (!serialText.empty() && serialText.back() == kChannelA)
                serialText.pop_back();
        }
        devices.push_back({i, std::string(description, length - 1), serialText});
    }
    return devices;
}

std::string LinkChannelDescription(const std::string& deviceName, char channel) {
    return deviceName + channel;
}

namespace {

LinkResult OpenBy(SpiLink& link, const char* text, uint32_t by) {
    if (!link.ft.FT_OpenEx || link.handle || !text)
        return kLinkError;
    FtHandle handle = nullptr;
    if (link.ft.FT_OpenEx(const_cast<char*>(text), by, &handle) != kFtOk || !handle)
        return kLinkError;
    link.handle = handle;
    link.commandLength = 0;
    return kLinkOk;
}

} // namespace

LinkResult LinkOpen(SpiLink& link, const char* description) {
    return OpenBy(link, description, kFtOpenByDescription);
}

LinkResult LinkOpenBySerial(SpiLink& link, const char* serial) {
    return OpenBy(link, serial, kFtOpenBySerialNumber);
}

LinkResult LinkGetSerial(SpiLink& link, int index, char* buffer) {
    if (!link.ft.FT_ListDevices || index < 0)
        return kLinkError;
    char scratch[256] = {};
    void* byIndex = reinterpret_cast<void*>(static_cast<uintptr_t>(index));
    if (link.ft.FT_ListDevices(byIndex, scratch, kFtListByIndex | kFtOpenBySerialNumber) != kFtOk)
        return kLinkError;
    scratch[kLinkDescriptionBufferSize - 1] = '\0';
    std::strcpy(buffer, scratch);
    return kLinkOk;
}

void LinkClose(SpiLink& link) {
    if (!link.handle)
        return;
    // Results are not examined: the channel is given up either way.
    link.ft.FT_Purge(link.handle, kFtPurgeRxTx);
    link.ft.FT_SetBitMode(link.handle, 0, kFtBitModeMpsse);
    link.ft.FT_SetBitMode(link.handle, 0, kFtBitModeReset);
    link.ft.FT_Close(link.handle);
    link.handle = nullptr;
    link.commandLength = 0;
}

bool LinkIsOpen(const SpiLink& link) { return link.handle != nullptr; }

} // namespace vadrel
