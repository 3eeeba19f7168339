// A memory card in SPI mode (a MultiMediaCard, or an SD card of any kind),
// backed by a disk image file that is served as it is (with or without a
// partition table).
#pragma once

#include "Config.h"
#include "MappedFile.h"
#include "Slave.h"
#include "Trace.h"

#include <functional>
#include <string>
#include <vector>

namespace vadrel::sim {

// SPI-mode tokens and R1 bits.
constexpr uint8_t kMmcStartBlock = 0xFE;
constexpr uint8_t kMmcR1Idle = 0x01;
constexpr uint8_t kMmcR1IllegalCommand = 0x04;
constexpr uint8_t kMmcR1AddressError = 0x20;
constexpr uint8_t kMmcR1ParameterError = 0x40;
constexpr uint8_t kMmcDataAccepted = 0xE5;   // xxx0 010 1
constexpr uint8_t kMmcDataWriteError = 0xED; // xxx0 110 1
constexpr uint8_t kMmcDataCrcError = 0xEB;   // xxx0 101 1
constexpr uint8_t kMmcR1CommandCrcError = 0x08;
constexpr uint8_t kMmcBusy = 0x00;

// Command indices the card knows.
constexpr uint8_t kCmdGoIdle = 0;
constexpr uint8_t kCmdSendOpCond = 1;
constexpr uint8_t kCmdSendIfCond = 8;
constexpr uint8_t kCmdSendCsd = 9;
constexpr uint8_t kCmdSendCid = 10;
constexpr uint8_t kCmdStopTransmission = 12;
constexpr uint8_t kCmdSendStatus = 13;
constexpr uint8_t kCmdSetBlockLen = 16;
constexpr uint8_t kCmdReadSingle = 17;
constexpr uint8_t kCmdReadMultiple = 18;
constexpr uint8_t kCmdWriteBlock = 24;
constexpr uint8_t kCmdSdSendOpCond = 41;
constexpr uint8_t kCmdAppCommand = 55;
constexpr uint8_t kCmdReadOcr = 58;
constexpr uint8_t kCmdCrcOnOff = 59;

// The 16-byte CSD of a card of `bytes` capacity with the given access times.
std::vector<uint8_t> BuildCsd(uint64_t bytes, uint8_t taac, uint8_t nsac);
// The version 2 CSD of an SDHC or SDXC card of `bytes` capacity.
std::vector<uint8_t> BuildCsdV2(uint64_t bytes);
uint8_t Crc7(const uint8_t* data, size_t n);
uint16_t Crc16(const uint8_t* data, size_t n);

class Mmc : public Slave {
public:
    // `clockHz` tells the SPI clock now set (for the access time).
    Mmc(const DeviceSpec& spec, Trace& trace, std::function<double()> clockHz);
    bool Load(std::string& error);

    const char* Name() const override { return "MMC"; }
    void Select() override;
    void Deselect() override;
    void Exchange(const uint8_t* mosi, uint8_t* miso, size_t n) override;
    // The power goes: a block not yet received whole is not written; the
    // card waits for GO_IDLE_STATE again.
    void PowerDown();

private:
    enum class State { PowerUp, Idle, Ready };
    enum class Kind { Mmc, Sd1, Sd2, Sdhc, Sdxc };
    enum class Receive { Command, WriteToken, WriteData };

    void Input(uint8_t b);
    void Command();
    void Respond(uint8_t r1);
    void QueueBlock(uint64_t address, size_t length);
    // Appends `bytes` late by the configured number of bits (ones before and
    // after them).
    void QueueLate(const std::vector<uint8_t>& bytes);
    bool IsSd() const { return kind_ != Kind::Mmc; }
    bool BlockAddressed() const { return kind_ == Kind::Sdhc || kind_ == Kind::Sdxc; }
    // The byte address a read or write command names.
    uint64_t AddressOf(uint32_t arg) const { return BlockAddressed() ? uint64_t{arg} * 512 : arg; }
    // Idle bytes before a data start token: the read gap, or the access time
    // at the clock now set when that is longer.
    size_t AccessBytes() const;
    bool SdCommand(uint8_t index, uint32_t arg);
    void NextStreamBlock();
    void Serve(uint8_t* miso, size_t n);
    uint8_t ServeOne();
    void WriteReceived();
    // Whether the card sits in its slot (card_slot); taken out, it forgets
    // its state and starts from power-up when it is put back.
    bool InSlot();
    // Back to waiting for GO_IDLE_STATE, with nothing to send.
    void BackToPowerUp();

    const DeviceSpec& spec_;
    Trace& trace_;
    std::function<double()> clockHz_;
    Kind kind_ = Kind::Mmc;
    bool appCommand_ = false; // CMD55 came: the next command is an application command
    // Busy bytes still owed (after a write or STOP_TRANSMISSION): they
    // outlast a deselect, as the card keeps programming.
    uint64_t busyLeft_ = 0;
    MappedFile image_;
    std::vector<uint8_t> csd_;

    State state_ = State::PowerUp;
    Receive receive_ = Receive::Command;
    uint8_t frame_[6] = {};
    size_t frameLength_ = 0;
    uint32_t blockLength_ = 512;
    int goIdleAttempts_ = 0;
    int opCondAttempts_ = 0;

    // Output: pending bytes, then (while streaming) further blocks.
    std::vector<uint8_t> out_;
    size_t outPos_ = 0;
    bool streaming_ = false;
    uint64_t streamAddress_ = 0;
    bool busyForever_ = false;
    bool inSlot_ = true;

    // Block being written, and how many blocks the host sent so far.
    uint64_t writeAddress_ = 0;
    int blockWrites_ = 0;
    // CRC checking turned on by CRC_ON_OFF (off after GO_IDLE_STATE), and the
    // data blocks sent by read commands so far.
    bool crcOn_ = false;
    int blocksRead_ = 0;
    std::vector<uint8_t> writeData_;
};

} // namespace vadrel::sim
