// Run-time binding of the USB library, enumeration, open and close.
#include "link/SpiLink.h"

#include "link/Ftdi1Provider.h"
#include "platform/Module.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

namespace vadrel {

namespace {

// Binds one of two USB libraries to a link at run time and puts that library's operations behind
// link.ops, so that listing, opening and closing run the same way over either. Loading comes
// first: it fills the module, the operations and the version text, and unloading closes the
// channel before giving the module up. Listing turns the provider's channels into devices, one per
// chip, named so that name plus letter opens a channel. The state lives in the link passed in,
// except the provider choice, which is shared by the process.
constexpr uint32_t kVersionBuildMask = 0xFFFF00u; // major and minor; build byte off
constexpr char kChannelA = 'A';

// Atomic, so it can be set and read from different threads. It is consulted only when a link
// loads; a link already bound keeps its library.
std::atomic<LinkProvider> g_provider{LinkProvider::kAuto};

// "3.02.04" from the D2XX version word.
std::string D2xxVersionText(uint32_t version) {
    // Each part is one byte, so the longest text is "FF.FF.FF", which fits. The bytes are printed
    // in hexadecimal: 0x030204 gives "3.02.04".
    char text[16];
    std::snprintf(text, sizeof text, "%X.%02X.%02X", (version >> 16) & 0xFFu,
                  (version >> 8) & 0xFFu, version & 0xFFu);
    return text;
}

// Every entry point except FT_GetLibraryVersion (checked first) and
// FT_CyclePort (optional), in the table's order.
bool ResolveRequired(void* m, D2xxEntryPoints& ft) {
    // Stops at the first missing name and leaves the table partly filled; LinkLoadFrom then clears
    // it through LinkUnload.
    return ResolveEntry(m, "FT_Open", ft.FT_Open) && ResolveEntry(m, "FT_OpenEx", ft.FT_OpenEx) &&
           ResolveEntry(m, "FT_Close", ft.FT_Close) && ResolveEntry(m, "FT_Read", ft.FT_Read) &&
           ResolveEntry(m, "FT_Write", ft.FT_Write) &&
           ResolveEntry(m, "FT_SetBitMode", ft.FT_SetBitMode) &&
           ResolveEntry(m, "FT_SetTimeouts", ft.FT_SetTimeouts) &&
           ResolveEntry(m, "FT_Purge", ft.FT_Purge) &&
           ResolveEntry(m, "FT_GetQueueStatus", ft.FT_GetQueueStatus) &&
           ResolveEntry(m, "FT_SetLatencyTimer", ft.FT_SetLatencyTimer) &&
           ResolveEntry(m, "FT_SetUSBParameters", ft.FT_SetUSBParameters) &&
           ResolveEntry(m, "FT_ListDevices", ft.FT_ListDevices) &&
           ResolveEntry(m, "FT_ReadEE", ft.FT_ReadEE) &&
           ResolveEntry(m, "FT_WriteEE", ft.FT_WriteEE) &&
           ResolveEntry(m, "FT_EE_Program", ft.FT_EE_Program) &&
           ResolveEntry(m, "FT_EE_Read", ft.FT_EE_Read) &&
           ResolveEntry(m, "FT_EE_ReadEx", ft.FT_EE_ReadEx);
}

} // namespace

LinkIdentity LinkIdentityOf(uint16_t vendor, uint16_t product) {
    if (vendor != kLinkUsbVendor)
        return LinkIdentity::kOther;
    return product == kLinkRecorderProduct  ? LinkIdentity::kRecorder
           : product == kLinkFactoryProduct ? LinkIdentity::kFactory
                                            : LinkIdentity::kOther;
}

// Only the installed version loses its build byte, so `minimum` needs a zero low byte: 0x030204
// becomes 0x030200 and passes a minimum of 0x030200, but would fail one of 0x030201.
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
    // A failed LinkLoadFrom leaves link.library null, which both makes the second attempt possible
    // and turns into kLinkError here where no libftdi1 provider exists.
    if (LinkLoadFrom(link, kD2xxLibraryName) == kLinkOk || !kFtdi1Provided)
        return link.library ? kLinkOk : kLinkError;
    return LinkLoadFtdi1From(link, kFtdi1LibraryName);
}

LinkResult LinkLoadFtdi1From(SpiLink& link, const char* libraryName) {
    if (link.library)
        return kLinkOk;
    if (!kFtdi1Provided)
        return kLinkError;
    void* module = LoadModule(libraryName);
    if (!module)
        return kLinkError;
    std::string version;
    if (!Ftdi1Acquire(module, version)) {
        // Unloaded directly, since link.library is not set yet and LinkUnload would return without
        // doing anything.
        UnloadModule(module);
        return kLinkError;
    }
    // Library and provider are recorded before the version check, because LinkUnload needs both to
    // release the acquisition and the module when the version is refused.
    link.library = module;
    link.provider = LinkProvider::kLibftdi;
    link.libraryVersion = version;
    link.ops = Ftdi1LinkOps();
    link.ft = D2xxEntryPoints{};
    if (!LinkVersionAccepted(Ftdi1VersionWord(), kFtdi1MinVersion)) {
        LinkUnload(link);
        return kLinkError;
    }
    return kLinkOk;
}

void LinkSetProvider(LinkProvider provider) {
    g_provider.store(provider);
}

LinkProvider LinkGetProvider() {
    return g_provider.load();
}

// The match is exact, case included, and `provider` is left untouched when nothing matches.
// Comparing with LinkProviderName keeps the two directions in step.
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
        return kLinkOk; // already bound; the entry points stay valid
    void* module = LoadModule(libraryName);
    if (!module)
        return kLinkError;
    // Set before anything is resolved, so that the failure path below can undo everything with
    // LinkUnload.
    link.library = module;

    uint32_t version = 0;
    // The order matters: the version call must be resolved before it is made, and an unaccepted
    // version ends the chain before the other entry points are looked up.
    bool ok = ResolveEntry(module, "FT_GetLibraryVersion", link.ft.FT_GetLibraryVersion) &&
              link.ft.FT_GetLibraryVersion(&version) == kFtOk && LinkVersionAccepted(version) &&
              ResolveRequired(module, link.ft);
    if (!ok) {
        LinkUnload(link);
        return kLinkError;
    }
    ResolveEntry(module, "FT_CyclePort", link.ft.FT_CyclePort);
    // The two calls are kept as a pair: if either is missing both are cleared, so finding one set
    // means the other is too.
    if (!ResolveEntry(module, "FT_CreateDeviceInfoList", link.ft.FT_CreateDeviceInfoList) ||
        !ResolveEntry(module, "FT_GetDeviceInfoDetail", link.ft.FT_GetDeviceInfoDetail)) {
        link.ft.FT_CreateDeviceInfoList = nullptr;
        link.ft.FT_GetDeviceInfoDetail = nullptr;
    }
    link.ops = D2xxLinkOps();
    link.provider = LinkProvider::kD2xx;
    link.libraryVersion = D2xxVersionText(version);
    return kLinkOk;
}

// Does nothing without a module, so entry points placed in link.ft without one stay as they are.
void LinkUnload(SpiLink& link) {
    if (!link.library)
        return;
    // A handle must not outlive the library that issued it.
    LinkClose(link);
    // Must follow LinkClose, which still calls through the shared libftdi1 table that the last
    // release empties, and must precede the unloading of the module.
    if (link.provider == LinkProvider::kLibftdi)
        Ftdi1Release();
    UnloadModule(link.library);
    link.library = nullptr;
    link.ft = D2xxEntryPoints{};
    link.ops = D2xxLinkOps();
    link.provider = LinkProvider::kD2xx;
    link.libraryVersion.clear();
    link.direction = 0;
}

bool LinkIsLoaded(const SpiLink& link) {
    // Either sign is enough: a libftdi1 link has a module but an empty D2XX table, while a table
    // filled without a module counts as loaded too.
    return link.library != nullptr || link.ft.FT_ListDevices;
}

namespace {

// The listed channel `index`, or false.
bool ListedAt(SpiLink& link, int index, LinkListedChannel& channel) {
    // The channels are listed afresh on each call, so an index taken from an earlier listing may
    // name another channel once a device has come or gone.
    std::vector<LinkListedChannel> channels;
    if (!LinkIsLoaded(link) || index < 0 || !link.ops.list(link, channels) ||
        static_cast<size_t>(index) >= channels.size() ||
        !channels[static_cast<size_t>(index)].described)
        return false;
    channel = channels[static_cast<size_t>(index)];
    return true;
}

// `buffer` must hold kLinkDescriptionBufferSize bytes; longer text is cut to leave room for the
// closing zero.
void CopyListed(const std::string& text, char* buffer) {
    const size_t n = std::min(text.size(), kLinkDescriptionBufferSize - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

} // namespace

// Counts channels, not chips: a recorder listed by the libftdi1 provider adds two. The size limit
// keeps the cast to int from going negative.
int LinkCountDevices(SpiLink& link) {
    std::vector<LinkListedChannel> channels;
    if (!LinkIsLoaded(link) || !link.ops.list(link, channels) || channels.size() > 0x7FFFFFFFu)
        return kLinkError;
    return static_cast<int>(channels.size());
}

LinkResult LinkGetChannelText(SpiLink& link, int index, LinkChannelText what, char* buffer) {
    LinkListedChannel channel;
    if (!ListedAt(link, index, channel))
        return kLinkError;
    CopyListed(what == LinkChannelText::kSerial ? channel.serial : channel.description, buffer);
    return kLinkOk;
}

// Loads a library if none is bound. An empty result can mean no device, no library or a failed
// listing.
std::vector<LinkDevice> LinkListDevices(SpiLink& link) {
    std::vector<LinkDevice> devices;
    if (!LinkIsLoaded(link) && LinkLoad(link) != kLinkOk)
        return devices;
    std::vector<LinkListedChannel> channels;
    if (!link.ops.list(link, channels))
        return devices;
    bool pairOpen = false; // an unreadable recorder's channel A was the last one listed
    for (size_t i = 0; i < channels.size(); ++i) {
        const LinkListedChannel& c = channels[i];
        const bool known = c.identity == LinkIdentity::kRecorder;
        // Other chips, the chip maker's default identity among them, are
        // not devices of ours whatever their description says.
        if (!known && c.identity != LinkIdentity::kUnknown) {
            pairOpen = false;
            continue;
        }
        if (known && !c.readable) {
            // Without its strings only the identity and the channel tell;
            // where the library does not say which channel it is, a chip's
            // channels come one after the other, A first.
            const bool first = c.channel != 0 ? c.channel == kChannelA : !pairOpen;
            pairOpen = first && c.channel == 0;
            if (first)
                devices.push_back({static_cast<int>(i), std::string(), std::string(), true, false});
            continue;
        }
        pairOpen = false;
        std::string description = c.description.substr(0, kLinkDescriptionBufferSize - 1);
        // Channel A of a dual-channel chip carries all traffic; channel B and
        // other chips of the maker are not devices of ours.
        if (!c.described || description.empty() || description.back() != kChannelA)
            continue;
        // The name is the description without its letter; a separator
        // before the letter (a blank) stays part of the name, as the
        // channels are opened by name plus letter.
        std::string serial = c.serial.substr(0, kLinkDescriptionBufferSize - 1);
        if (!serial.empty() && serial.back() == kChannelA)
            serial.pop_back();
        description.pop_back();
        // The index stored is the position in the channel listing, as LinkGetChannelText expects,
        // not the position in `devices`. Description "Unit A" with serial "123A" becomes name
        // "Unit " and serial "123".
        devices.push_back({static_cast<int>(i), description, serial, known, true});
    }
    return devices;
}

std::string LinkChannelDescription(const std::string& deviceName, char channel) {
    return deviceName + channel;
}

namespace {

LinkResult OpenBy(SpiLink& link, const char* text, LinkOpenBy by) {
    // A refused call returns before the resets below, so an open channel keeps its handle, failure
    // and gone mark.
    if (!LinkIsLoaded(link) || link.handle || !text)
        return kLinkError;
    link.failure = LinkFailure::kNone;
    link.gone = false;
    if (!link.ops.open(link, text, by) || !link.handle) {
        link.handle = nullptr;
        // Guarantees that a failed attempt leaves a cause, even when the provider named none.
        if (link.failure == LinkFailure::kNone)
            link.failure = LinkFailure::kOther;
        return kLinkError;
    }
    link.commandLength = 0;
    return kLinkOk;
}

} // namespace

LinkResult LinkOpen(SpiLink& link, const char* description) {
    return OpenBy(link, description, LinkOpenBy::kDescription);
}

LinkResult LinkOpenBySerial(SpiLink& link, const char* serial) {
    return OpenBy(link, serial, LinkOpenBy::kSerial);
}

// Leaves link.gone as it is, so LinkIsGone still tells of a lost device after the close; the next
// attempt to open clears it.
void LinkClose(SpiLink& link) {
    if (!link.handle)
        return;
    // The channel is given up whatever the library answers.
    link.ops.close(link);
    link.handle = nullptr;
    link.commandLength = 0;
}

bool LinkIsOpen(const SpiLink& link) {
    return link.handle != nullptr;
}

bool LinkIsGone(const SpiLink& link) {
    return link.gone;
}

// With no open channel there is nothing to lose, so the answer is true even if `gone` is still
// set. Once a device is marked gone it is not asked again, and a provider without a presence check
// counts as present.
bool LinkStillPresent(SpiLink& link) {
    if (!link.handle)
        return true;
    if (link.gone)
        return false;
    return !link.ops.present || link.ops.present(link);
}

} // namespace vadrel
