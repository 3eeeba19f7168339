// The DSP as an SPI slave: it answers the PC's commands from its built-in
// memory, signals on the ready line that it has let go of the bus, and
// records pictures and clips when the PC releases it.
#pragma once

#include "Config.h"
#include "DspMemory.h"
#include "Slave.h"
#include "Trace.h"

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vadrel::sim {

// Command groups and reply bytes of the DSP protocol.
constexpr uint8_t kDspStartToken = 'K';
constexpr uint8_t kDspWait = 'w';
constexpr uint8_t kDspReady = 'r';
constexpr size_t kDspNameEntrySize = 20;
constexpr size_t kDspNameBlockSize = 512;
constexpr size_t kDspEntriesPerBlock = 16;
constexpr size_t kDspFileHeaderSize = 20;

enum class DspAction : uint8_t { None = 0, Picture = 1, Clip = 2 };

class Dsp : public Slave {
public:
    // counterReset tells, at an erase, whether the device's parameters ask
    // for the file counter to start again.
    Dsp(const DeviceSpec& spec, Trace& trace, std::function<bool()> counterReset);
    bool Load(std::string& error);

    const char* Name() const override { return "DSP"; }
    void Select() override;
    void Deselect() override;
    void Exchange(const uint8_t* mosi, uint8_t* miso, size_t n) override;

    // Reset line held low (true) or released.
    void SetReset(bool asserted);
    // The PC reads the ready line: one poll of a handshake.
    bool PollReady();
    bool Ready() const { return ready_; }
    // The power goes: everything but the stored files and the clock is
    // forgotten (a clip being recorded is lost); the next power-up starts
    // with the ready handshake.
    void PowerDown();

    const DspMemory& Memory() const { return memory_; }

private:
    // One piece of the reply stream: literal bytes, a view of a stored file,
    // or a run of one byte (possibly endless).
    struct Segment {
        std::vector<uint8_t> bytes;
        std::shared_ptr<const std::vector<uint8_t>> file;
        uint8_t fill = 0;
        size_t count = 0; // bytes of this segment
        bool endless = false;
        bool repeat = false; // starts over once served (an endless list)
        size_t pos = 0;
    };

    void CommandByte(uint8_t b);
    void Execute();
    void Abort();
    void Serve(uint8_t* miso, size_t n);
    uint8_t ServeOne();
    void Busy(int count);
    void Literal(std::vector<uint8_t> bytes);
    void Literal(const char* text);
    void FileData(std::shared_ptr<const std::vector<uint8_t>> data);
    void Endless(uint8_t b);
    bool TokenWithheld(const std::string& command) const;

    void ReplyVersion();
    void ReplyNames();
    void Erase();
    void SetClock(uint32_t dayNumber, uint32_t timeWord);
    void Release(uint8_t action);
    void ReplyFile(uint32_t number);
    DspFile Recording(const std::string& source, const char* type, bool clip);
    void Now(uint32_t& dayNumber, uint32_t& seconds) const;

    const DeviceSpec& spec_;
    Trace& trace_;
    std::function<bool()> counterReset_;
    DspMemory memory_;

    bool inReset_ = false;
    bool ready_ = false;
    bool requested_ = false;
    int pollsSinceRequest_ = 0;
    bool clipRecording_ = false;
    int wrongHeadersLeft_ = 0;

    uint8_t command_[12] = {};
    size_t commandLength_ = 0;
    size_t commandNeeded_ = 0;
    std::deque<Segment> reply_;

    // The clock: a day number and second of day at a host instant.
    uint32_t clockDay_ = 0;
    uint32_t clockSeconds_ = 0;
    std::chrono::steady_clock::time_point clockSetAt_;
};

} // namespace vadrel::sim
