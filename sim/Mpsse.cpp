/*
 * Simulates the serial engine of a USB bridge chip: it parses the host's command stream, drives
 * pins and SPI transfers on the bus, and queues the answers. Write collects a header, which may be
 * split over several writes, then runs it or passes its payload on. Answers are appended to
 * RxQueue at once; in timed mode marks record when they may be read. For that, Wire reserves time
 * on the SPI line and Ready turns the result into a mark, so Append, Wire and Ready have to run in
 * this order.
 */
#include "Mpsse.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace vadrel::sim {

// Returns room for n bytes, which the caller fills before the next Append, as that may move the
// buffer. Marks hold positions in the buffer, so they shift along with the data: after 600 of 1000
// bytes are read, a mark at 900 becomes 300.
uint8_t* RxQueue::Append(size_t n) {
    // Drop what the host has read once it is most of the buffer.
    if (head_ > 0 && head_ >= data_.size() / 2) {
        data_.erase(data_.begin(), data_.begin() + static_cast<long>(head_));
        for (auto& mark : marks_) {
            mark.end -= head_;
        }
        head_ = 0;
    }
    size_t at = data_.size();
    data_.resize(at + n);
    return data_.data() + at;
}

void RxQueue::MarkReady(SimClock::time_point when) {
    if (timed) {
        marks_.push_back({data_.size(), when, when});
    }
}

void RxQueue::MarkReady(SimClock::time_point when, SimClock::time_point wireStart,
                        SimClock::duration perByte, SimClock::duration usbLatency) {
    if (!timed) {
        return;
    }
    // Starts where the last mark ends, so that only bytes not yet marked are covered.
    const size_t from = marks_.empty() ? head_ : std::max(head_, marks_.back().end);
    const size_t end = data_.size();
    for (size_t at = from; at < end;) {
        const size_t piece = std::min(kPacketData, end - at);
        at += piece;
        // A piece is on the wire once its last byte has been clocked and has crossed the USB. The
        // time is capped so that it never falls after the release of the whole answer.
        const auto onWire = wireStart + perByte * static_cast<long>(at - from) + usbLatency;
        marks_.push_back({at, when, std::min(onWire, when)});
    }
}

// Only moves times forward to the given moment; marks that are due earlier keep theirs.
void RxQueue::Flush(SimClock::time_point when) {
    for (auto& mark : marks_) {
        if (mark.ready > when) {
            mark.ready = when;
        }
        if (mark.onWire > when) {
            mark.onWire = when;
        }
    }
}

size_t RxQueue::Available(SimClock::time_point now) const {
    if (!timed) {
        return data_.size() - head_;
    }
    size_t end = head_;
    for (const auto& mark : marks_) {
        // Stops at the first mark that is not due, since bytes leave in order and a later one
        // cannot overtake it.
        if (mark.ready > now) {
            break;
        }
        end = std::max(end, mark.end);
    }
    return end - head_;
}

size_t RxQueue::Deliverable(SimClock::time_point now) const {
    const size_t released = Available(now);
    if (!timed) {
        return released;
    }
    size_t end = head_;
    for (const auto& mark : marks_) {
        if (mark.onWire > now) {
            break;
        }
        end = std::max(end, mark.end);
    }
    // Ahead of the release only whole packets count, so the wired bytes are rounded down. If a
    // packet held 100 bytes, 250 on the wire would count as 200.
    const size_t wired = (end - head_) / kPacketData * kPacketData;
    return std::max(released, wired);
}

bool RxQueue::NextReady(SimClock::time_point now, SimClock::time_point& when) const {
    for (const auto& mark : marks_) {
        if (mark.ready > now) {
            when = mark.ready;
            return true;
        }
    }
    return false;
}

bool RxQueue::NextDeliverable(SimClock::time_point now, SimClock::time_point& when) const {
    bool found = NextReady(now, when);
    for (const auto& mark : marks_) {
        if (mark.onWire > now) {
            // Takes the earlier of the next release and the next piece on the wire; when stays
            // untouched if there is neither.
            if (!found || mark.onWire < when) {
                when = mark.onWire;
            }
            return true;
        }
    }
    return found;
}

size_t RxQueue::Take(uint8_t* dest, size_t n) {
    // Limits the count to what is queued but does not look at the marks, so the caller has to ask
    // Available or Deliverable first.
    n = std::min(n, data_.size() - head_);
    if (n == 0) {
        return 0;
    }
    std::memcpy(dest, data_.data() + head_, n);
    head_ += n;
    // A mark that is only partly read stays, as it still times the rest. Append relies on no mark
    // lying behind head_.
    while (!marks_.empty() && marks_.front().end <= head_) {
        marks_.pop_front();
    }
    if (head_ == data_.size()) {
        data_.clear();
        head_ = 0;
        marks_.clear();
    }
    return n;
}

void RxQueue::Clear() {
    data_.clear();
    head_ = 0;
    marks_.clear();
}

Mpsse::Mpsse(PinBus& bus, Trace& trace, std::string channel)
    : bus_(bus), trace_(trace), channel_(std::move(channel)) {}

void Mpsse::SetTimed(bool timed, uint32_t usbLatencyUs, uint32_t usbWriteUs) {
    timed_ = timed;
    // The queue has its own flag and has to agree with this one, or bytes would be marked but not
    // held back, or the reverse.
    rx_.timed = timed;
    latency_ = std::chrono::microseconds(usbLatencyUs);
    writeTime_ = std::chrono::microseconds(usbWriteUs);
}

void Mpsse::SetMode(uint8_t mode) {
    // Any mode change resets the command processor and the pins: a reset
    // or a new mode starts with every line an input.
    mpsse_ = mode == 0x02;
    loopback_ = false;
    divisor_ = 0;
    headerLength_ = 0;
    payloadLeft_ = 0;
    bus_.SetPins(false, 0, 0);
    bus_.SetPins(true, 0, 0);
}

void Mpsse::PurgeTx() {
    // The next byte written is taken as an opcode again, even if a command or its payload was cut
    // short.
    headerLength_ = 0;
    payloadLeft_ = 0;
}

SimClock::time_point Mpsse::Wire(size_t bytes) {
    if (!timed_) {
        return {};
    }
    auto now = SimClock::now();
    // Transfers queue up behind each other: one starts now or when the line becomes free,
    // whichever is later. At 1 MHz, 100 bytes take 800 us. With 0 bytes the result is the time at
    // which all earlier transfers are done.
    auto start = std::max(now, wireFree_);
    wireStart_ = start;
    auto duration = std::chrono::duration<double>(static_cast<double>(bytes) * 8.0 / ClockHz());
    wireFree_ = start + std::chrono::duration_cast<SimClock::duration>(duration);
    return wireFree_;
}

void Mpsse::Ready(SimClock::time_point wireDone, size_t bytes) {
    if (!timed_) {
        return;
    }
    // The chip keeps answers until its latency timer runs out (or a send
    // immediate comes); everything that collects meanwhile travels together.
    // A whole packet's worth leaves at once (the USB front sees that).
    if (wireDone >= windowEnd_) {
        windowEnd_ = wireDone + latencyTimer_;
    }
    // wireStart_ is the start of the latest Wire call, so no other transfer may come between the
    // two.
    const auto perByte =
        bytes > 0 ? (wireDone - wireStart_) / static_cast<long>(bytes) : SimClock::duration{};
    rx_.MarkReady(windowEnd_ + latency_, bytes > 0 ? wireStart_ : wireDone, perByte, latency_);
}

void Mpsse::SetLateReads(const CallFault& fault, size_t minLength) {
    lateFault_ = fault;
    lateMinLength_ = std::max<size_t>(minLength, 1);
}

void Mpsse::Write(const uint8_t* data, size_t n) {
    if (!held_.empty()) {
        // The late answer arrives just as the host's next command does.
        std::memcpy(rx_.Append(held_.size()), held_.data(), held_.size());
        Ready(Wire(0));
        trace_.Line("%s late answer of %zu bytes arrives", channel_.c_str(), held_.size());
        held_.clear();
    }
    if (!mpsse_) {
        return; // outside MPSSE mode the bytes leave on the serial line
    }
    if (timed_) {
        // The commands reach the chip once the write has crossed the USB.
        wireFree_ = std::max(wireFree_, WriteDone(SimClock::now()));
    }
    size_t i = 0;
    while (i < n) {
        // Payload may spread over many writes; payloadLeft_ carries the rest over, and no byte is
        // read as an opcode until it reaches 0.
        if (payloadLeft_ > 0) {
            size_t k = std::min(payloadLeft_, n - i);
            Payload(data + i, k);
            payloadLeft_ -= k;
            i += k;
            continue;
        }
        if (headerLength_ == 0) {
            uint8_t op = data[i];
            switch (op) {
            case kOpOutBytesRising:
            case kOpOutBytesFalling:
            case kOpInBytesRising:
            case kOpInBytesFalling:
            case kOpInOutBytes1:
            case kOpInOutBytes2:
            case kOpSetLowByte:
            case kOpSetHighByte:
            case kOpClockDivisor:
                // An opcode and two parameter bytes. Anything else is a single byte, so an unknown
                // opcode uses up just itself and parsing resumes at the next byte.
                headerNeeded_ = 3;
                break;
            default:
                headerNeeded_ = 1;
                break;
            }
        }
        while (headerLength_ < headerNeeded_ && i < n) {
            header_[headerLength_++] = data[i++];
        }
        if (headerLength_ < headerNeeded_) {
            break; // the rest of the command comes with the next write
        }
        headerLength_ = 0;
        Execute();
    }
}

void Mpsse::Execute() {
    uint8_t op = header_[0];
    // The field holds the length less one, low byte first: FF 01 means 512 bytes. For one-byte
    // commands the two parameters are left over from before and the value goes unused.
    size_t length = (size_t(header_[1]) | (size_t(header_[2]) << 8)) + 1;
    switch (op) {
    case kOpOutBytesRising:
    case kOpOutBytesFalling:
    case kOpInOutBytes1:
    case kOpInOutBytes2:
        payloadOp_ = op;
        payloadLeft_ = length;
        return;
    case kOpInBytesRising:
    case kOpInBytesFalling:
        ReadBytes(length);
        return;
    case kOpSetLowByte:
    case kOpSetHighByte:
        bus_.SetPins(op == kOpSetHighByte, header_[1], header_[2]);
        return;
    case kOpReadLowByte:
    case kOpReadHighByte: {
        uint8_t value = bus_.ReadPins(op == kOpReadHighByte);
        *rx_.Append(1) = value;
        Ready(Wire(0));
        return;
    }
    case kOpLoopbackOn:
    case kOpLoopbackOff:
        loopback_ = op == kOpLoopbackOn;
        return;
    case kOpClockDivisor:
        divisor_ = static_cast<uint16_t>(header_[1] | (header_[2] << 8));
        trace_.Line("%s clock %.0f Hz (divisor %u)", channel_.c_str(), ClockHz(), divisor_);
        return;
    case kOpSendImmediate:
        if (timed_) {
            // Releases the collected answers once the line is done with the work before this
            // command, and closes the window so that the next answer opens its own.
            rx_.Flush(std::max(SimClock::now(), wireFree_) + latency_);
            windowEnd_ = {};
        }
        return;
    default: {
        // Unknown opcode: the chip answers with the bad-command byte and
        // the opcode, which hosts use to synchronise with the processor.
        uint8_t* out = rx_.Append(2);
        out[0] = kBadCommand;
        out[1] = op;
        Ready(Wire(0));
        trace_.Line("%s bad command 0x%02X", channel_.c_str(), op);
        return;
    }
    }
}

// May run several times for one command, once for each part that arrives. Writes without reading
// use up line time but queue no answer.
void Mpsse::Payload(const uint8_t* data, size_t n) {
    if (payloadOp_ == kOpOutBytesRising || payloadOp_ == kOpOutBytesFalling) {
        if (loopback_) {
            Wire(n);
            return;
        }
        bus_.Spi(data, nullptr, n);
        Wire(n);
        return;
    }
    uint8_t* in = rx_.Append(n);
    if (loopback_) {
        std::memcpy(in, data, n);
    } else {
        bus_.Spi(data, in, n);
    }
    Ready(Wire(n), n);
}

void Mpsse::ReadBytes(size_t n) {
    // Reads below the minimum length are not counted, as the length is tested first.
    if (n >= lateMinLength_ && lateFault_.Hits(++countedReads_)) {
        size_t at = held_.size();
        held_.resize(at + n);
        // The slave is clocked as usual, so it moves on; the bytes wait in held_ until the next
        // Write queues them.
        bus_.Spi(nullptr, held_.data() + at, n);
        Wire(n);
        trace_.Line("%s read of %zu bytes: answer held back (late)", channel_.c_str(), n);
        return;
    }
    uint8_t* in = rx_.Append(n);
    if (loopback_) {
        std::memset(in, 0xFF, n); // the data line idles high
    } else {
        bus_.Spi(nullptr, in, n);
    }
    Ready(Wire(n), n);
}

} // namespace vadrel::sim
