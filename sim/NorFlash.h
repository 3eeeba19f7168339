// The configuration flash: a serial NOR chip of one of the supported types,
// backed by a file (or by memory when none is named).
#pragma once

#include "Config.h"
#include "MappedFile.h"
#include "Slave.h"
#include "Trace.h"

#include <string>
#include <vector>

namespace vadrel::sim {

// Serial NOR command set.
constexpr uint8_t kNorRead = 0x03;
constexpr uint8_t kNorWriteEnable = 0x06;
constexpr uint8_t kNorWriteDisable = 0x04;
constexpr uint8_t kNorPageProgram = 0x02;
constexpr uint8_t kNorSectorErase = 0x20;
constexpr uint8_t kNorBlockErase = 0xD8;
constexpr uint8_t kNorChipErase = 0xC7;
constexpr uint8_t kNorReadStatus = 0x05;
constexpr uint8_t kNorJedecId = 0x9F;
constexpr uint8_t kNorSignature = 0xAB;
constexpr uint8_t kNorStatusBusy = 0x01;
constexpr uint8_t kNorStatusWriteEnabled = 0x02;
constexpr uint32_t kNorPageSize = 256;

// The parameter record the device keeps at the first sector boundary at or
// above 128 KiB.
constexpr uint32_t kRecordAddress = 0x20000;
constexpr size_t kRecordWords = 24;
constexpr size_t kRecordSize = kRecordWords * 4;

struct NorChip {
    int type;
    bool jedec;          // answers the JEDEC query (else only the signature)
    uint8_t id[3];       // JEDEC manufacturer, memory type, capacity
    uint8_t signature;   // electronic signature
    uint32_t sectorSize; // erase unit of the type's erase command
    uint32_t sectors;
    uint32_t Size() const { return sectorSize * sectors; }
};
const NorChip& NorChipOfType(int type);

// The device's factory record: default parameters with a valid checksum.
std::vector<uint8_t> DefaultRecord(int destMemory);

class NorFlash : public Slave {
public:
    NorFlash(const DeviceSpec& spec, Trace& trace);
    bool Load(std::string& error);

    const char* Name() const override { return "NOR"; }
    void Select() override;
    void Deselect() override;
    void Exchange(const uint8_t* mosi, uint8_t* miso, size_t n) override;

    const NorChip& Chip() const { return chip_; }
    const uint8_t* Contents() const { return data_; }
    // The record word at index (0..23), if the chip has a record address.
    bool RecordWord(size_t index, uint32_t& value) const;
    // The power goes: a command whose chip select has not risen is not
    // carried out; write enable and the busy state are gone.
    void PowerDown();

private:
    uint8_t Byte(uint8_t in);
    void Finish();
    void StartBusy(const char* what);

    const DeviceSpec& spec_;
    Trace& trace_;
    const NorChip& chip_;
    MappedFile file_;
    std::vector<uint8_t> memory_;
    uint8_t* data_ = nullptr;

    bool selected_ = false;
    std::vector<uint8_t> frame_; // command, address and program data of this selection
    size_t count_ = 0;           // bytes clocked in this selection
    uint8_t lastStatus_ = 0;
    uint32_t readAddress_ = 0;
    bool writeEnabled_ = false;
    int busyPollsLeft_ = 0;
};

} // namespace vadrel::sim
