// The command processor of one channel of the dual-channel chip: it takes
// the bytes the host writes, runs the MPSSE commands in them against the
// pins and the SPI bus, and queues the bytes the host is to read.
#pragma once

#include "Config.h"
#include "Trace.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace vadrel::sim {

using SimClock = std::chrono::steady_clock;

// MPSSE opcodes the engine understands (MSB-first byte transfers, GPIO,
// loop-back, clock divisor, send immediate).
constexpr uint8_t kOpOutBytesRising = 0x10;
constexpr uint8_t kOpOutBytesFalling = 0x11;
constexpr uint8_t kOpInBytesRising = 0x20;
constexpr uint8_t kOpInBytesFalling = 0x24;
constexpr uint8_t kOpInOutBytes1 = 0x31;
constexpr uint8_t kOpInOutBytes2 = 0x34;
constexpr uint8_t kOpSetLowByte = 0x80;
constexpr uint8_t kOpReadLowByte = 0x81;
constexpr uint8_t kOpSetHighByte = 0x82;
constexpr uint8_t kOpReadHighByte = 0x83;
constexpr uint8_t kOpLoopbackOn = 0x84;
constexpr uint8_t kOpLoopbackOff = 0x85;
constexpr uint8_t kOpClockDivisor = 0x86;
constexpr uint8_t kOpSendImmediate = 0x87;
constexpr uint8_t kBadCommand = 0xFA;

// The chip's base clock for the divisor: SK = 6 MHz / (divisor + 1).
constexpr double kMpsseBaseClockHz = 6000000.0;

// What the engine drives: the GPIO bytes and the SPI bus of its channel.
class PinBus {
public:
    virtual ~PinBus() = default;
    virtual void SetPins(bool highByte, uint8_t levels, uint8_t directions) = 0;
    virtual uint8_t ReadPins(bool highByte) = 0;
    // Full duplex like Slave::Exchange (mosi or miso may be null).
    virtual void Spi(const uint8_t* mosi, uint8_t* miso, size_t n) = 0;
};

// Bytes on their way to the host. In timed mode each batch becomes readable
// at its own instant: when the chip releases it (latency timer or send
// immediate). Each batch is also cut into pieces of one USB packet's data,
// each with the instant its last byte left the SPI wire, for the USB front
// that sends a full packet as soon as its data is there.
class RxQueue {
public:
    // Data bytes in one bulk IN packet of the recorder's chip (512 minus the
    // two status bytes).
    static constexpr size_t kPacketData = 510;
    uint8_t* Append(size_t n);
    void MarkReady(SimClock::time_point when);
    // The same, with the wire times of the batch's pieces: the batch of
    // `bytes` bytes (the last ones appended) started on the wire at
    // `wireStart`, each byte taking `perByte`, plus `usbLatency`.
    void MarkReady(SimClock::time_point when, SimClock::time_point wireStart,
                   SimClock::duration perByte, SimClock::duration usbLatency);
    // Everything held back until later than `when` goes at `when`.
    void Flush(SimClock::time_point when);
    size_t Available(SimClock::time_point now) const;
    size_t Pending() const { return data_.size() - head_; }
    // When the next batch that is not yet readable becomes readable.
    bool NextReady(SimClock::time_point now, SimClock::time_point& when) const;
    // Bytes the USB front may send at `now`: everything released, or more
    // where whole packets' worth have left the wire.
    size_t Deliverable(SimClock::time_point now) const;
    // When Deliverable may next grow (a release or a piece leaving the wire).
    bool NextDeliverable(SimClock::time_point now, SimClock::time_point& when) const;
    size_t Take(uint8_t* dest, size_t n);
    void Clear();
    bool timed = false;

private:
    std::vector<uint8_t> data_;
    size_t head_ = 0;
    struct Mark {
        size_t end;                  // end offset in data_
        SimClock::time_point ready;  // readable from
        SimClock::time_point onWire; // its last byte has crossed the wire and the USB
    };
    std::deque<Mark> marks_;
};

class Mpsse {
public:
    Mpsse(PinBus& bus, Trace& trace, std::string channel);

    void SetTimed(bool timed, uint32_t usbLatencyUs, uint32_t usbWriteUs);
    // Timed mode: when a write that starts now has crossed the USB.
    SimClock::time_point WriteDone(SimClock::time_point now) const {
        return timed_ ? now + writeTime_ : now;
    }
    void SetLatencyTimer(uint8_t milliseconds) {
        latencyTimer_ = std::chrono::milliseconds(milliseconds);
    }
    void SetMode(uint8_t mode); // 0 reset, 2 MPSSE; others accepted but not emulated
    bool Active() const { return mpsse_; }
    void Write(const uint8_t* data, size_t n);
    RxQueue& Rx() { return rx_; }
    void PurgeTx();
    // Late answers: the answer of a matching SPI read command (counted
    // among reads of at least `minLength` bytes) is held back and reaches
    // the receive queue only when the host writes next, i.e. after the host
    // has stopped waiting for it. A purge in between does not catch it: the
    // bytes are still on their way.
    void SetLateReads(const CallFault& fault, size_t minLength);
    double ClockHz() const { return kMpsseBaseClockHz / (divisor_ + 1); }

private:
    void Execute();
    void Payload(const uint8_t* data, size_t n);
    void ReadBytes(size_t n);
    // Timed mode: the bus is busy for n bytes at the current clock.
    SimClock::time_point Wire(size_t bytes);
    void Ready(SimClock::time_point wireDone, size_t bytes = 0);

    PinBus& bus_;
    Trace& trace_;
    std::string channel_;
    bool mpsse_ = false;
    bool loopback_ = false;
    uint16_t divisor_ = 0;
    bool timed_ = false;
    std::chrono::microseconds latency_{1000};
    std::chrono::microseconds writeTime_{1000};
    std::chrono::milliseconds latencyTimer_{16};
    SimClock::time_point wireFree_{};
    SimClock::time_point wireStart_{}; // where the last Wire() call started
    SimClock::time_point windowEnd_{}; // when the latency timer sends what is waiting

    uint8_t header_[3] = {};
    size_t headerLength_ = 0;
    size_t headerNeeded_ = 0;
    uint8_t payloadOp_ = 0;
    size_t payloadLeft_ = 0;
    RxQueue rx_;
    CallFault lateFault_;
    size_t lateMinLength_ = 1;
    uint64_t countedReads_ = 0;
    std::vector<uint8_t> held_;
};

} // namespace vadrel::sim
