// The link-provider interface: what a USB library must do for the link.
// Two providers implement it, the chip maker's D2XX library
// (D2xxProvider.cpp) and the open libftdi1 (Ftdi1Provider.cpp); SpiLink
// builds everything else (the MPSSE engine, the waits, the echo
// synchronisation) on these operations alone, so nothing above link/ knows
// which library is in use.
//
// The interface is a table of functions, one per operation, each taking the
// link first. A test may replace single entries (to record or fail writes
// and reads) and call the replaced one from its own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vadrel {

struct SpiLink;

// What the library tells of a chip's identity (its device descriptor's
// vendor and product id), read without opening the chip.
enum class LinkIdentity {
    kRecorder, // 0403:7C35, the identity the program writes into the EEPROM
    kFactory,  // 0403:6010, the chip maker's default: any adapter of the family
    kOther,    // some other chip
    kUnknown,  // the library cannot tell (an old D2XX release)
};

// One channel as the library lists it.
struct LinkListedChannel {
    std::string description; // the product description plus the channel letter
    std::string serial;      // the serial number plus the channel letter; may be empty
    bool described = true;   // false: the library could not tell this channel's description
    LinkIdentity identity = LinkIdentity::kUnknown;
    // False when the chip's strings could not be read (no permission for
    // the device): description and serial are then empty.
    bool readable = true;
    // 'A' or 'B' where the library knows the channel without its strings;
    // 0 when only the description's last letter tells.
    char channel = 0;
    // True when the library says the channel is open (by any process).
    bool opened = false;
};

enum class LinkOpenBy { kDescription, kSerial };

// What a re-enumeration did.
enum class LinkReenumerated {
    kDone,      // the device left the bus and came back: it is listed anew
    kUnchanged, // the device was reset and still shows what it showed
    kFailed,    // the library cannot do it, or the device refused
};

// Why an operation failed, for the user (kNone while nothing failed).
enum class LinkFailure {
    kNone,
    kNotFound,   // no such device or channel
    kInUse,      // another program holds the channel
    kPermission, // the USB device may not be opened by this user
    kUnplugged,  // the device went away
    kOther,
};

struct LinkOps {
    // Every channel the library can see, in its list order. False when the
    // library cannot list (`channels` is then empty). Listing opens no chip
    // that is not a recorder by its identity.
    bool (*list)(SpiLink& link, std::vector<LinkListedChannel>& channels);

    // Opens the channel whose description or serial number is `text`
    // exactly, into link.handle. Fails while a channel is open on the link;
    // on failure nothing is left open and link.failure tells why.
    bool (*open)(SpiLink& link, const char* text, LinkOpenBy by);

    // Gives the open channel up: empties both buffers, leaves MPSSE mode,
    // closes and frees everything the channel took. Results are not
    // examined; link.handle is null afterwards.
    void (*close)(SpiLink& link);

    // Prepares a freshly opened channel for MPSSE: latency timer, transfer
    // sizes, bit mode reset then MPSSE.
    bool (*prepare)(SpiLink& link);

    // Sets the channel's read and write time-outs (100 ms each): `read`
    // waits that long.
    bool (*timeouts)(SpiLink& link);

    // Writes all `length` bytes, in order, in one request of the library;
    // false when any byte was not written.
    bool (*write)(SpiLink& link, const uint8_t* bytes, uint32_t length);

    // Takes up to `max` bytes of what the chip has sent so far into
    // `destination`, `got` how many (0 when nothing has come). It does not
    // wait for more than the library's one look: the D2XX library answers
    // from its queue at once; libftdi1 asks the chip, which answers with
    // whatever it has within its latency timer, and keeps collecting while
    // the chip sends full packets.
    bool (*take)(SpiLink& link, uint8_t* destination, uint32_t max, uint32_t& got);

    // Reads exactly `length` bytes, waiting for them up to the channel's
    // read time-out (see `timeouts`); `got` is how many came.
    bool (*read)(SpiLink& link, uint8_t* destination, uint32_t length, uint32_t& got);

    // Empties the buffer of bytes on their way to the host (`received`)
    // and/or of bytes sent to the chip and not yet carried out (`sent`).
    bool (*purge)(SpiLink& link, bool received, bool sent);

    // The product description stored in the chip's EEPROM.
    bool (*readName)(SpiLink& link, std::string& name);

    // Programs the product description into the EEPROM, changing nothing
    // else the chip shows; the channel stays as it was prepared.
    bool (*programName)(SpiLink& link, const char* name);

    // Makes the device leave the bus and come back with its EEPROM's
    // contents (a new name shows in the listing only then). After kDone
    // the channel is gone and must be closed.
    LinkReenumerated (*reenumerate)(SpiLink& link);

    // Asks the USB device of the open channel whether it is still there,
    // without any traffic to the chip's pins (a status request); marks the
    // link gone when it is not. True while it is there. May be null (then
    // the device is taken to be there).
    bool (*present)(SpiLink& link);
};

// The identity a device descriptor's vendor and product id stand for.
LinkIdentity LinkIdentityOf(uint16_t vendor, uint16_t product);
constexpr uint16_t kLinkUsbVendor = 0x0403;
constexpr uint16_t kLinkRecorderProduct = 0x7C35;
constexpr uint16_t kLinkFactoryProduct = 0x6010; // the dual-channel chip's default

// The providers' tables.
const LinkOps& D2xxLinkOps();
const LinkOps& Ftdi1LinkOps();

// The reason for the user, in words; empty for kNone.
const char* LinkFailureText(LinkFailure failure);

} // namespace vadrel
