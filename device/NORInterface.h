// The configuration flash: a serial NOR flash on the device's SPI bus that
// holds the 96-byte parameter record. After the DSP's ready handshake the
// chip is identified, the configuration sector located, and the record read
// or erased and programmed there. No file operations.
#pragma once

#include "device/DeviceInterface.h"

#include <cstdint>

namespace vadrel {

struct DeviceConfig;

namespace nor {

// Command set (one byte each; the two chip families differ in erase only).
constexpr uint8_t kRead = 0x03;
constexpr uint8_t kWriteEnable = 0x06;
constexpr uint8_t kWriteDisable = 0x04;
constexpr uint8_t kPageProgram = 0x02;
constexpr uint8_t kReadStatus = 0x05;
constexpr uint8_t kReadJedecId = 0x9F;
constexpr uint8_t kReadSignature = 0xAB; // followed by three dummy bytes
constexpr uint8_t kErase4K = 0x20;
constexpr uint8_t kErase64K = 0xD8;
constexpr uint8_t kStatusWriteInProgress = 0x01;

constexpr uint32_t kConfigurationFloor = 0x20000; // the record's sector starts at or above
constexpr uint32_t kNoAddress = 0xFFFFFFFFu;
constexpr uint32_t kPageSize = 256; // page program wraps inside one page

// Status reads allowed while waiting for an erase or program to finish;
// each costs at least 10 ms, so this is more than ten seconds, several
// times the slowest sector erase of the supported chips.
constexpr int kCompletionPolls = 1000;
constexpr uint32_t kCompletionWaitMs = kCompletionPolls * 10; // 10 s

// Flash types: 0 none, 1..8 the supported chips.
constexpr int kNoFlash = 0;
constexpr int kFlashTypes = 8;

// One region of equal sectors (every supported chip has one).
struct SectorLayout {
    uint32_t sectorSize;
    uint32_t sectorCount;
    uint8_t eraseCommand;
};

// Type from the three JEDEC ID bytes, or kNoFlash.
int TypeFromJedecId(const uint8_t id[3]);
// Type from the electronic signature byte, or kNoFlash.
int TypeFromSignature(uint8_t signature);
// Layout of a type 1..8; a zero layout for anything else.
SectorLayout LayoutOf(int type);
// Start of the first sector at or above `address`, or kNoAddress.
uint32_t SectorBoundaryAtOrAbove(const SectorLayout& layout, uint32_t address);
// Configuration address of a type (kNoAddress for types 1, 2 and 6, whose
// 128 KiB or less end below kConfigurationFloor).
uint32_t ConfigurationAddressOf(int type);

} // namespace nor

// Results of ReadConfiguration.
constexpr int kConfigReadOk = 0;
constexpr int kConfigReadFailed = 1;
constexpr int kConfigChecksumError = 2;
constexpr int kConfigNotConnected = -1;

class NORInterface : public DeviceInterface {
public:
    NORInterface(ProgressSink* parent, int chipSelectLine, int dspSelectLine, int resetLine,
                 int readyLine, int spiClock, SpiLink* link, UserDialogs* dialogs = nullptr);
    ~NORInterface() override;

    int Connect() override;
    bool IsConnected() override;
    int GetFileList(const wxString& directory, wxArrayString& names, wxArrayString& sizes) override;
    int DownloadFile(const wxString& localDirectory, const wxString& fileName,
                     int overwriteMode) override;
    int DeleteFile(const wxString& directory, const wxString& fileName) override;
    void Disconnect(int resetRequest) override;
    wxString GetMemoryName() override;
    int64_t GetFreeMemory() override;
    int64_t GetMemorySize() override;
    void SetDisconnectAction(int action) override;

    // kConfigReadOk: the record was read, is intact and is now in `config`
    // (ParametersValid 1, ParametersChanged 0); kConfigReadFailed: the read
    // failed or the chip has no configuration sector; kConfigChecksumError:
    // `config` untouched; kConfigNotConnected.
    int ReadConfiguration(DeviceConfig& config);
    // 0: the record of `config` was written with a fresh checksum and
    // ParametersChanged cleared; -1: not connected, no configuration sector,
    // erase or programming failed.
    int WriteConfiguration(DeviceConfig& config);

    int GetFlashType() const { return flashType; }
    uint32_t GetConfigurationAddress() const { return configurationAddress; }

private:
    int Identify();
    int Select();
    int Deselect();
    int ReadBytes(uint32_t address, uint8_t* destination, uint32_t length);
    int ReadStatus(uint8_t& status);
    int WaitForCompletion();
    int EraseSector(uint32_t address);
    int Program(uint32_t address, const uint8_t* data, uint32_t length);

    uint32_t configurationAddress = nor::kNoAddress;
    int flashType = nor::kNoFlash;
    nor::SectorLayout layout{};
};

} // namespace vadrel
