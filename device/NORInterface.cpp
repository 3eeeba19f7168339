/*
 * Turns a chip's ID bytes into a type, the type into a sector layout and the layout into the
 * address of the parameter record, then reads or rewrites that record over SPI. Connect has to
 * succeed first: it sets the type, layout and address that the later transfers rely on without
 * asking the chip again. A rewrite erases the sector, waits, programs the record and waits again,
 * with both waits polling the status register. The file operations transfer nothing and report
 * success while connected.
 */
#include "device/NORInterface.h"

#include "device/DspProtocol.h"

#include "link/SpiLink.h"
#include "params/DeviceParameters.h"

#include <wx/log.h>

#include <algorithm>

namespace vadrel {

namespace nor {

namespace {

constexpr uint8_t kJedecManufacturer = 0xC2;
constexpr uint8_t kJedecMemoryType = 0x20;
constexpr uint8_t kJedecFirstCapacity = 0x10; // type 1; 0x11..0x14 are types 2..5
constexpr uint8_t kSignatureType6 = 0x10;
constexpr uint8_t kSignatureType7 = 0x12;
constexpr uint8_t kSignatureType8 = 0x13;

// Indexed by type, with the zero layout at index 0 for "no flash". Size times count gives the
// capacity: type 3 is 4096 * 64 = 256 KiB. The erase command must match the sector size, because
// EraseSector sends it as it stands.
constexpr SectorLayout kLayouts[kFlashTypes + 1] = {
    {0, 0, 0},
    {4096, 16, kErase4K},
    {4096, 32, kErase4K},
    {4096, 64, kErase4K},
    {4096, 128, kErase4K},
    {4096, 256, kErase4K},
    {65536, 2, kErase64K},
    {65536, 8, kErase64K},
    {65536, 16, kErase64K},
};

} // namespace

int TypeFromJedecId(const uint8_t id[3]) {
    if (id[0] != kJedecManufacturer || id[1] != kJedecMemoryType)
        return kNoFlash;
    // The capacity code selects the type: 0x12 gives 1 + (0x12 - 0x10) = 3. Codes outside
    // 0x10..0x14 are refused, so the result stays within 1..5.
    if (id[2] < kJedecFirstCapacity || id[2] > kJedecFirstCapacity + 4)
        return kNoFlash;
    return 1 + (id[2] - kJedecFirstCapacity);
}

// Signature values overlap the JEDEC capacity codes but mean other chips: 0x12 is type 7 here and
// type 3 there, so the two lookups can't be merged.
int TypeFromSignature(uint8_t signature) {
    switch (signature) {
    case kSignatureType6:
        return 6;
    case kSignatureType7:
        return 7;
    case kSignatureType8:
        return 8;
    default:
        return kNoFlash;
    }
}

SectorLayout LayoutOf(int type) {
    return type >= 1 && type <= kFlashTypes ? kLayouts[type] : kLayouts[0];
}

// Walks the sector starts upwards. With 4096-byte sectors, address 5000 gives 8192. Type 2 has its
// last start at 0x1F000, so a search from 0x20000 runs out and yields kNoAddress, as does a layout
// with no sectors.
uint32_t SectorBoundaryAtOrAbove(const SectorLayout& layout, uint32_t address) {
    uint64_t start = 0;
    for (uint32_t i = 0; i < layout.sectorCount; ++i, start += layout.sectorSize) {
        if (start >= address)
            return static_cast<uint32_t>(start);
    }
    return kNoAddress;
}

uint32_t ConfigurationAddressOf(int type) {
    return SectorBoundaryAtOrAbove(LayoutOf(type), kConfigurationFloor);
}

} // namespace nor

namespace {

uint16_t LineMask(int line) {
    return static_cast<uint16_t>(1u << line);
}

// Builds the four-byte frame of command and 24-bit address, high byte first: 0x020000 is sent as
// 02 00 00. Address bits above 24 are dropped.
void PutAddress(uint8_t* out, uint8_t command, uint32_t address) {
    out[0] = command;
    out[1] = static_cast<uint8_t>(address >> 16);
    out[2] = static_cast<uint8_t>(address >> 8);
    out[3] = static_cast<uint8_t>(address);
}

} // namespace

NORInterface::NORInterface(ProgressSink* parent, int chipSelectLine, int dspSelectLine,
                           int resetLine, int readyLine, int spiClock, SpiLink* link,
                           UserDialogs* dialogs)
    : DeviceInterface(parent, chipSelectLine, dspSelectLine, resetLine, readyLine, spiClock, link,
                      dialogs) {}

NORInterface::~NORInterface() {
    // The qualified call names the version that runs; virtual dispatch in a destructor would not
    // reach a derived class anyway.
    if (connected)
        NORInterface::Disconnect(0); // this class's release, without a reset pulse
}

int NORInterface::Connect() {
    wxLogDebug("NOR connect");
    if (!link)
        return kDeviceError;
    // Cleared before the first step that can fail, so a failed reconnect leaves the object
    // unconnected even if it was connected before.
    connected = false;
    wxLogDebug("Set baud rate");
    if (LinkSetClock(*link, spiClock) != kLinkOk)
        return kDeviceError;
    // The DSP lets go of the shared bus once it has seen its chip select low
    // and answered on the ready line.
    if (BorrowBusFromDsp() != kDeviceOk)
        return kDeviceError;

    flashType = Identify();
    wxLogDebug("NOR flash init; found flash: %d", flashType);
    if (flashType == nor::kNoFlash)
        return kDeviceError;
    layout = nor::LayoutOf(flashType);
    configurationAddress = nor::ConfigurationAddressOf(flashType);
    connected = true;
    return kDeviceOk;
}

int NORInterface::Select() {
    return LinkSetPins(*link, LineMask(chipSelectLine), false, true);
}

int NORInterface::Deselect() {
    return LinkSetPins(*link, LineMask(chipSelectLine), true, true);
}

// Tries the JEDEC ID first and the signature only when the ID was read but not recognised. A link
// failure ends the attempt with kNoFlash at once.
int NORInterface::Identify() {
    uint8_t id[3] = {};
    const uint8_t jedec = nor::kReadJedecId;
    bool ok = Select() == kLinkOk && LinkWrite(*link, &jedec, 1, true) == kLinkOk &&
              LinkRead(*link, id, 3) == kLinkOk;
    // Deselect stands first in the condition so that it runs even after a failed transfer;
    // otherwise the chip would stay selected on the shared bus.
    if (Deselect() != kLinkOk || !ok)
        return nor::kNoFlash;
    int type = nor::TypeFromJedecId(id);
    if (type != nor::kNoFlash)
        return type;

    // Older chips without a JEDEC ID answer the electronic signature.
    const uint8_t signatureCommand[4] = {nor::kReadSignature, 0, 0, 0};
    uint8_t signature = 0;
    ok = Select() == kLinkOk && LinkWrite(*link, signatureCommand, 4, true) == kLinkOk &&
         LinkRead(*link, &signature, 1) == kLinkOk;
    if (Deselect() != kLinkOk || !ok)
        return nor::kNoFlash;
    return nor::TypeFromSignature(signature);
}

int NORInterface::ReadBytes(uint32_t address, uint8_t* destination, uint32_t length) {
    uint8_t command[4];
    PutAddress(command, nor::kRead, address);
    bool ok = Select() == kLinkOk && LinkWrite(*link, command, 4, true) == kLinkOk &&
              LinkRead(*link, destination, length) == kLinkOk;
    return Deselect() == kLinkOk && ok ? kDeviceOk : kDeviceError;
}

int NORInterface::ReadStatus(uint8_t& status) {
    const uint8_t command = nor::kReadStatus;
    bool ok = Select() == kLinkOk && LinkWrite(*link, &command, 1, true) == kLinkOk &&
              LinkRead(*link, &status, 1) == kLinkOk;
    return Deselect() == kLinkOk && ok ? kDeviceOk : kDeviceError;
}

int NORInterface::WaitForCompletion() {
    // Each status read is a LinkRead of at least 10 ms: the wait is measured
    // on the link's clock and paced by the reads themselves.
    const LinkWaitResult waited = LinkWaitUntil(*link, nor::kCompletionWaitMs, 0, [this] {
        uint8_t status = 0;
        if (ReadStatus(status) != kDeviceOk)
            return LinkPoll::kFailed;
        return (status & nor::kStatusWriteInProgress) ? LinkPoll::kAgain : LinkPoll::kDone;
    });
    if (waited == LinkWaitResult::kTimedOut)
        wxLogDebug("NOR flash busy too long");
    return waited == LinkWaitResult::kDone ? kDeviceOk : kDeviceError;
}

// Works on the sector holding the address, using the erase command of the layout found by Connect.
int NORInterface::EraseSector(uint32_t address) {
    const uint8_t enable = nor::kWriteEnable;
    uint8_t command[4];
    PutAddress(command, layout.eraseCommand, address);
    // Write enable needs a select cycle of its own: the chip takes it when chip select rises, and
    // ignores an erase that comes without it.
    bool ok = Select() == kLinkOk && LinkWrite(*link, &enable, 1, true) == kLinkOk;
    if (Deselect() != kLinkOk || !ok)
        return kDeviceError;
    ok = Select() == kLinkOk && LinkWrite(*link, command, 4, true) == kLinkOk;
    if (Deselect() != kLinkOk || !ok)
        return kDeviceError;
    return WaitForCompletion();
}

// Programming can only turn 1 bits into 0, so the target range must have been erased before.
int NORInterface::Program(uint32_t address, const uint8_t* data, uint32_t length) {
    const uint16_t cs = LineMask(chipSelectLine);
    const uint8_t enable = nor::kWriteEnable;
    // Each piece needs its own write enable, since the chip clears that state after every program,
    // and must finish before the next starts. Address 250 with length 20 gives pieces of 256 - 250
    // = 6 and then 14 bytes. A length of 0 sends nothing and succeeds.
    while (length > 0) {
        // A page program wraps around inside its 256-byte page, so no piece
        // may cross a page end (and therefore never a sector end).
        uint32_t piece = std::min(length, nor::kPageSize - address % nor::kPageSize);
        uint8_t command[4];
        PutAddress(command, nor::kPageProgram, address);
        // Write enable and program in one USB write.
        bool ok = LinkSetPins(*link, cs, false, false) == kLinkOk &&
                  LinkWrite(*link, &enable, 1, false) == kLinkOk &&
                  LinkSetPins(*link, cs, true, false) == kLinkOk &&
                  LinkSetPins(*link, cs, false, false) == kLinkOk &&
                  LinkWrite(*link, command, 4, false) == kLinkOk &&
                  LinkWrite(*link, data, piece, false) == kLinkOk;
        if (Deselect() != kLinkOk || !ok || WaitForCompletion() != kDeviceOk)
            return kDeviceError;
        address += piece;
        data += piece;
        length -= piece;
    }
    return kDeviceOk;
}

int NORInterface::ReadConfiguration(DeviceConfig& config) {
    if (!connected)
        return kConfigNotConnected;
    wxLogDebug("NOR flash read configuration");
    if (configurationAddress == nor::kNoAddress) {
        wxLogDebug("NOR flash without configuration sector");
        return kConfigReadFailed;
    }
    // The record is read into a local buffer and checked there, so `config` changes only once the
    // data has proved intact.
    uint8_t record[kParameterBytes];
    if (ReadBytes(configurationAddress, record, kParameterBytes) != kDeviceOk) {
        wxLogDebug("configuration read error");
        return kConfigReadFailed;
    }
    if (!ParameterBytesIntact(record)) {
        wxLogDebug("configuration checksum error");
        return kConfigChecksumError;
    }
    wxLogDebug("copy configuration");
    ParametersFromBytes(record, config.parameters);
    config.ParametersValid = 1;
    config.ParametersChanged = 0;
    return kConfigReadOk;
}

int NORInterface::WriteConfiguration(DeviceConfig& config) {
    if (!connected)
        return kDeviceError;
    if (configurationAddress == nor::kNoAddress) {
        wxLogDebug("NOR flash without configuration sector");
        return kDeviceError;
    }
    wxLogDebug("copy configuration");
    // The checksum is renewed in a copy, leaving the caller's parameters as they were.
    DeviceParameters sealed = config.parameters;
    SealParameters(sealed);
    uint8_t record[kParameterBytes];
    ParametersToBytes(sealed, record);
    // The record is complete in memory before the erase, because the erase removes the stored one.
    if (EraseSector(configurationAddress) != kDeviceOk) {
        wxLogDebug("NOR flash erase error");
        return kDeviceError;
    }
    if (Program(configurationAddress, record, kParameterBytes) != kDeviceOk) {
        wxLogDebug("NOR flash write error");
        return kDeviceError;
    }
    // Reached only after both steps succeeded; on an error the changed mark keeps its value.
    config.ParametersChanged = 0;
    wxLogDebug("NOR flash configuration write ok");
    return kDeviceOk;
}

bool NORInterface::IsConnected() {
    return connected;
}

// Leaves both lists as the caller passed them, so kDeviceOk here does not mean that they were
// filled.
int NORInterface::GetFileList(const wxString&, wxArrayString&, wxArrayString&) {
    if (!connected)
        return kDeviceError;
    wxLogDebug("Get names for NOR flash not possible");
    return kDeviceOk;
}

int NORInterface::DownloadFile(const wxString&, const wxString&, int) {
    if (!connected)
        return kDeviceError;
    wxLogDebug("file download for NOR flash not possible");
    return kDeviceOk;
}

int NORInterface::DeleteFile(const wxString&, const wxString&) {
    if (!connected)
        return kDeviceError;
    wxLogDebug("delete for NOR flash not possible");
    return kDeviceOk;
}

void NORInterface::Disconnect(int resetRequest) {
    wxLogDebug("NOR disconnect");
    if (!link)
        return;
    // Runs whether or not Connect succeeded, as long as there is a link. The type and
    // configuration address stay readable afterwards; `connected` is what bars further transfers.
    ReleaseLines(resetRequest);
    connected = false;
}

wxString NORInterface::GetMemoryName() {
    return "Nor Flash";
}

int64_t NORInterface::GetFreeMemory() {
    return 0;
}

int64_t NORInterface::GetMemorySize() {
    return 0;
}

// The action is dropped, as Disconnect here works from its reset request alone.
void NORInterface::SetDisconnectAction(int) {}

} // namespace vadrel
