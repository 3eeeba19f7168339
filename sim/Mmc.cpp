/*
 * Simulates an SPI-mode memory card byte by byte on top of a mapped disk image. Load must succeed
 * first, as it maps the image and derives the CSD from its size. Exchange then takes each output
 * byte from a queue and feeds the input byte to a small receiver, which gathers six-byte commands
 * or the block of a write. Commands change the card state and refill the queue; once that runs
 * dry, further stream blocks, busy bytes or idle bytes follow. Configured faults are applied along
 * the way, so error paths of a host can be exercised.
 */
#include "Mmc.h"

#include <algorithm>
#include <array>
#include <cstring>

#include <unistd.h>

namespace vadrel::sim {

namespace {

// Sets `width` bits ending at bit `low` of a big-endian 128-bit register.
void SetBits(std::vector<uint8_t>& reg, int high, int low, uint32_t value) {
    // Bit 127 is the top bit of byte 0 and bit 0 the lowest of byte 15. Bit 73, for example, lies
    // in byte 15 - 9 = 6 under mask 0x02. Clearing as well as setting lets a field be overwritten
    // later, as Load does with the structure version.
    for (int bit = low; bit <= high; ++bit) {
        int byte = 15 - bit / 8;
        uint8_t mask = static_cast<uint8_t>(1u << (bit % 8));
        if ((value >> (bit - low)) & 1u) {
            reg[static_cast<size_t>(byte)] |= mask;
        } else {
            reg[static_cast<size_t>(byte)] &= static_cast<uint8_t>(~mask);
        }
    }
}

} // namespace

// Bitwise CRC-7 with polynomial x^7 + x^3 + 1, starting from 0. The result fills bits 6 to 0; on
// the wire it is shifted up by one with a 1 as end bit. The frame 40 00 00 00 00 gives 0x4A, which
// is sent as 0x95.
uint8_t Crc7(const uint8_t* data, size_t n) {
    uint8_t crc = 0;
    for (size_t i = 0; i < n; ++i) {
        for (int bit = 7; bit >= 0; --bit) {
            uint8_t in = (data[i] >> bit) & 1u;
            uint8_t top = (crc >> 6) & 1u;
            crc = static_cast<uint8_t>((crc << 1) & 0x7F);
            if (in ^ top) {
                crc ^= 0x09;
            }
        }
    }
    return crc;
}

uint16_t Crc16(const uint8_t* data, size_t n) {
    // CRC-16/CCITT (polynomial 0x1021, initial 0) eight bytes at a time:
    // table k holds the CRC of a byte followed by k zero bytes.
    static const auto tables = [] {
        std::vector<std::array<uint16_t, 256>> t(8);
        for (unsigned i = 0; i < 256; ++i) {
            uint16_t c = static_cast<uint16_t>(i << 8);
            for (int k = 0; k < 8; ++k) {
                c = static_cast<uint16_t>((c & 0x8000) ? (c << 1) ^ 0x1021 : c << 1);
            }
            t[0][i] = c;
        }
        // Appending a zero byte to a message moves its CRC on by one table step, so each table
        // follows from the one before it.
        for (size_t k = 1; k < 8; ++k) {
            for (unsigned i = 0; i < 256; ++i) {
                uint16_t prev = t[k - 1][i];
                t[k][i] = static_cast<uint16_t>((prev << 8) ^ t[0][prev >> 8]);
            }
        }
        return t;
    }();
    uint16_t crc = 0;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const uint8_t* d = data + i;
        // The running CRC is 16 bits wide and so mixes into the first two bytes only. The first
        // byte has seven more behind it, hence table 7; the last has none, hence table 0.
        crc = static_cast<uint16_t>(tables[7][d[0] ^ (crc >> 8)] ^ tables[6][d[1] ^ (crc & 0xFF)] ^
                                    tables[5][d[2]] ^ tables[4][d[3]] ^ tables[3][d[4]] ^
                                    tables[2][d[5]] ^ tables[1][d[6]] ^ tables[0][d[7]]);
    }
    // The last n % 8 bytes go one at a time through table 0, which gives the same result as the
    // wide step.
    for (; i < n; ++i) {
        crc = static_cast<uint16_t>((crc << 8) ^ tables[0][((crc >> 8) ^ data[i]) & 0xFF]);
    }
    return crc;
}

std::vector<uint8_t> BuildCsd(uint64_t bytes, uint8_t taac, uint8_t nsac) {
    std::vector<uint8_t> csd(16, 0);
    // Capacity = (C_SIZE + 1) * 2^(C_SIZE_MULT + 2) * 512.
    uint64_t blocks = bytes / 512;
    uint32_t mult = 0;
    // Picks the smallest multiplier at which the unit count fits the 12-bit C_SIZE field. A 64 MiB
    // image has 131072 blocks: mult stops at 3, as 4096 << 5 is just enough, which gives 4096
    // units and a C_SIZE of 4095.
    while (mult < 7 && blocks > (uint64_t(4096) << (mult + 2))) {
        ++mult;
    }
    // The shift rounds down, so a partial unit at the end of the image is not reported. With mult
    // at its limit of 7 the count is capped at 4096 units, which is 1 GiB.
    uint64_t units = blocks >> (mult + 2);
    uint32_t cSize = units == 0 ? 0 : static_cast<uint32_t>(std::min<uint64_t>(units, 4096) - 1);
    SetBits(csd, 127, 126, 2); // CSD structure 1.2
    SetBits(csd, 125, 122, 3); // system specification 3.x
    SetBits(csd, 119, 112, taac);
    SetBits(csd, 111, 104, nsac);
    SetBits(csd, 103, 96, 0x2A); // 20 Mbit/s
    SetBits(csd, 95, 84, 0x0F5); // command classes 0, 2, 4, 5, 6, 7
    SetBits(csd, 83, 80, 9);     // read block length 512
    SetBits(csd, 79, 79, 1);     // partial block reads
    SetBits(csd, 73, 62, cSize);
    SetBits(csd, 61, 59, 4);
    SetBits(csd, 58, 56, 4);
    SetBits(csd, 55, 53, 4);
    SetBits(csd, 52, 50, 4);
    SetBits(csd, 49, 47, mult);
    SetBits(csd, 46, 42, 31); // erase group size
    SetBits(csd, 28, 26, 2);  // write speed factor
    SetBits(csd, 25, 22, 9);  // write block length 512
    SetBits(csd, 0, 0, 1);
    // The checksum covers the first 15 bytes, so it has to come after every field is set.
    csd[15] = static_cast<uint8_t>((Crc7(csd.data(), 15) << 1) | 1);
    return csd;
}

std::vector<uint8_t> BuildCsdV2(uint64_t bytes) {
    std::vector<uint8_t> csd(16, 0);
    // Capacity = (C_SIZE + 1) * 512 KiB.
    const uint64_t units = bytes / (512 * 1024);
    SetBits(csd, 127, 126, 1);    // CSD structure 2.0
    SetBits(csd, 119, 112, 0x0E); // TAAC 1 ms, fixed
    SetBits(csd, 103, 96, 0x32);  // 25 MHz
    SetBits(csd, 95, 84, 0x5B5);  // command classes
    SetBits(csd, 83, 80, 9);      // read block length 512
    // The field stores the count less one: 4 GiB is 8192 units and gives 8191. An image below one
    // unit also gives 0 instead of wrapping round.
    SetBits(csd, 69, 48, static_cast<uint32_t>(units == 0 ? 0 : units - 1));
    SetBits(csd, 46, 46, 1);   // erase block enable
    SetBits(csd, 45, 39, 127); // sector size
    SetBits(csd, 28, 26, 2);
    SetBits(csd, 25, 22, 9);
    SetBits(csd, 0, 0, 1);
    csd[15] = static_cast<uint8_t>((Crc7(csd.data(), 15) << 1) | 1);
    return csd;
}

Mmc::Mmc(const DeviceSpec& spec, Trace& trace, std::function<double()> clockHz)
    : spec_(spec), trace_(trace), clockHz_(std::move(clockHz)) {}

bool Mmc::Load(std::string& error) {
    if (!image_.OpenExisting(spec_.cardImage, error)) {
        return false;
    }
    const std::string& k = spec_.cardKind;
    // A kind that matches none of the four SD names is treated as a MultiMediaCard.
    kind_ = k == "sd1"    ? Kind::Sd1
            : k == "sd2"  ? Kind::Sd2
            : k == "sdhc" ? Kind::Sdhc
            : k == "sdxc" ? Kind::Sdxc
                          : Kind::Mmc;
    if (BlockAddressed()) {
        csd_ = BuildCsdV2(image_.Size());
    } else {
        csd_ = BuildCsd(image_.Size(), static_cast<uint8_t>(spec_.cardTaac),
                        static_cast<uint8_t>(spec_.cardNsac));
        if (IsSd()) {
            // BuildCsd writes the MultiMediaCard structure version. Changing it makes the stored
            // CRC7 stale, so the last byte is computed again.
            SetBits(csd_, 127, 126, 0); // SD CSD version 1.0
            csd_[15] = static_cast<uint8_t>((Crc7(csd_.data(), 15) << 1) | 1);
        }
    }
    return true;
}

size_t Mmc::AccessBytes() const {
    const double hz = clockHz_ ? clockHz_() : 6000000.0;
    // Microseconds times bits per second, over 8 bits and a million, gives byte times: 100 us at 6
    // MHz is 75 bytes. The fraction is cut off. Without a clock callback 6 MHz is assumed.
    const auto timed = static_cast<size_t>(spec_.cardAccessUs * hz / 8000000.0);
    return std::max(static_cast<size_t>(spec_.cardReadGap), timed);
}

void Mmc::QueueLate(const std::vector<uint8_t>& bytes) {
    const int k = spec_.cardTokenLateBits;
    if (k == 0) {
        out_.insert(out_.end(), bytes.begin(), bytes.end());
        return;
    }
    // Each output byte joins the low k bits of the previous byte to the high bits of this one, so
    // k must lie between 1 and 7. With k = 3 and ones as idle bits, 0xFE leaves as 0xFF 0xDF. The
    // result is one byte longer than the input, as the last k bits need a byte of their own.
    uint8_t carry = kIdleByte;
    for (uint8_t b : bytes) {
        out_.push_back(static_cast<uint8_t>(carry << (8 - k) | b >> k));
        carry = b;
    }
    out_.push_back(static_cast<uint8_t>(carry << (8 - k) | kIdleByte >> k));
}

// The counts of blocks read and written are kept, so a fault set for a given block number counts
// across power cycles and card changes.
void Mmc::BackToPowerUp() {
    state_ = State::PowerUp;
    out_.clear();
    outPos_ = 0;
    streaming_ = false;
    busyForever_ = false;
    busyLeft_ = 0;
    appCommand_ = false;
    goIdleAttempts_ = 0;
    opCondAttempts_ = 0;
}

void Mmc::PowerDown() {
    BackToPowerUp();
    receive_ = Receive::Command;
    frameLength_ = 0;
    blockLength_ = 512;
    crcOn_ = false;
    // Drops a partly received block; the image is touched only once a block is complete.
    writeData_.clear();
    trace_.Line("MMC powered down");
}

bool Mmc::InSlot() {
    // Without a slot path the card is always in. Otherwise the existence of that path decides, and
    // since only Select asks, a change takes effect at the next selection.
    const bool in = spec_.cardSlot.empty() || access(spec_.cardSlot.c_str(), F_OK) == 0;
    if (in != inSlot_) {
        trace_.Line("%s", in ? "MMC card put into its slot" : "MMC card taken out of its slot");
        inSlot_ = in;
        BackToPowerUp();
    }
    return in;
}

void Mmc::Select() {
    InSlot();
    frameLength_ = 0;
    receive_ = Receive::Command;
}

void Mmc::Deselect() {
    // The card stops driving its output; a data stream ends. A card busy
    // programming stays busy.
    out_.clear();
    outPos_ = 0;
    streaming_ = false;
    // A half-received command or block is forgotten here, so the next selection starts at a frame
    // boundary.
    frameLength_ = 0;
    receive_ = Receive::Command;
}

void Mmc::Respond(uint8_t r1) {
    // A command answer replaces whatever the card was sending, after the
    // configured number of idle bytes (Ncr).
    out_.assign(static_cast<size_t>(spec_.cardNcr), kIdleByte);
    // Data that belongs to an answer is appended after this call; anything queued before it is
    // lost.
    outPos_ = 0;
    out_.push_back(r1);
}

void Mmc::QueueBlock(uint64_t address, size_t length) {
    out_.insert(out_.end(), AccessBytes(), kIdleByte);
    const size_t tokenAt = out_.size();
    out_.push_back(kMmcStartBlock);
    // Positions are kept as indexes because the resize may move the buffer. The two extra bytes
    // hold the CRC.
    size_t at = out_.size();
    out_.resize(at + length + 2);
    uint64_t size = image_.Size();
    // A block may run past the end of the image. With 100 bytes left and a length of 512, 100 are
    // copied and 412 are zeros, and the CRC covers both.
    size_t inside =
        address < size ? static_cast<size_t>(std::min<uint64_t>(length, size - address)) : 0;
    if (inside > 0) {
        std::memcpy(&out_[at], image_.Data() + address, inside);
    }
    std::memset(&out_[at + inside], 0, length - inside);
    uint16_t crc = Crc16(&out_[at], length);
    out_[at + length] = static_cast<uint8_t>(crc >> 8);
    out_[at + length + 1] = static_cast<uint8_t>(crc);
    // Fault: a bit flips on the wire, behind the CRC.
    if (++blocksRead_ == spec_.cardReadFlip) {
        out_[at + length / 2] ^= 0x08;
        trace_.Line("MMC  bit flipped in read block %d at 0x%llX", blocksRead_,
                    static_cast<unsigned long long>(address));
    }
    if (spec_.cardTokenLateBits != 0) {
        // The token and its block come late by a few bits.
        const std::vector<uint8_t> block(out_.begin() + static_cast<std::ptrdiff_t>(tokenAt),
                                         out_.end());
        out_.resize(tokenAt);
        QueueLate(block);
    }
}

void Mmc::NextStreamBlock() {
    // Called once everything queued has been served.
    out_.clear();
    outPos_ = 0;
    if (streamAddress_ >= image_.Size()) {
        streaming_ = false; // past the end: no more tokens
        return;
    }
    // Blocks are queued one at a time, so each gets the access time of the clock set at that
    // moment.
    QueueBlock(streamAddress_, 512);
    streamAddress_ += 512;
}

// Fills n bytes in a fixed order: queued output, the next stream block, counted busy bytes, then
// endless busy or idle. A null miso still uses up the bytes, so the card moves on just as if they
// had been read.
void Mmc::Serve(uint8_t* miso, size_t n) {
    size_t done = 0;
    while (done < n) {
        if (outPos_ == out_.size()) {
            if (streaming_) {
                NextStreamBlock();
                // The next pass finds either a fresh block or streaming_ off, so the loop cannot
                // spin.
                continue;
            }
            if (busyLeft_ > 0) {
                // Still programming: the data line stays low.
                const size_t k = static_cast<size_t>(std::min<uint64_t>(busyLeft_, n - done));
                if (miso != nullptr) {
                    std::memset(miso + done, kMmcBusy, k);
                }
                // Busy time is counted in bytes clocked, and starts only after the queued answer
                // has gone out.
                busyLeft_ -= k;
                done += k;
                continue;
            }
            if (miso != nullptr) {
                std::memset(miso + done, busyForever_ ? kMmcBusy : kIdleByte, n - done);
            }
            return;
        }
        size_t k = std::min(n - done, out_.size() - outPos_);
        if (miso != nullptr) {
            std::memcpy(miso + done, out_.data() + outPos_, k);
        }
        outPos_ += k;
        done += k;
    }
}

uint8_t Mmc::ServeOne() {
    uint8_t b = kIdleByte;
    Serve(&b, 1);
    return b;
}

void Mmc::Exchange(const uint8_t* mosi, uint8_t* miso, size_t n) {
    if (!inSlot_) {
        // An empty slot: nothing drives the data line, it idles high.
        if (miso != nullptr) {
            std::memset(miso, kIdleByte, n);
        }
        return;
    }
    // The shortcut holds only while the receiver is between commands: idle input would be ignored
    // there. Halfway through a frame or a write, the idle bytes are input and must go through the
    // loop below.
    if (mosi == nullptr && frameLength_ == 0 && receive_ == Receive::Command) {
        Serve(miso, n); // plain read: the fast path of block transfers
        return;
    }
    for (size_t i = 0; i < n; ++i) {
        // The output byte is fetched before the input byte is processed, because both cross the
        // wire at the same time. An answer can therefore start no earlier than the byte after the
        // command's last one.
        uint8_t out = ServeOne();
        Input(mosi != nullptr ? mosi[i] : kIdleByte);
        if (miso != nullptr) {
            miso[i] = out;
        }
    }
}

void Mmc::Input(uint8_t b) {
    switch (receive_) {
    case Receive::WriteToken:
        // Bytes before the start token are skipped, and commands are not recognised while a block
        // is awaited.
        if (b == kMmcStartBlock) {
            receive_ = Receive::WriteData;
            writeData_.clear();
        }
        return;
    case Receive::WriteData:
        writeData_.push_back(b);
        // The block is followed by two CRC bytes, so a 512-byte block is complete at 514.
        if (writeData_.size() == blockLength_ + 2) {
            WriteReceived();
        }
        return;
    case Receive::Command:
        break;
    }
    if (frameLength_ == 0 && (b & 0xC0) != 0x40) {
        return; // between commands: a start bit 0 and transmission bit 1 begin one
    }
    frame_[frameLength_++] = b;
    if (frameLength_ == 6) {
        // Reset before the call, so the next byte starts a new frame whatever the command does.
        frameLength_ = 0;
        Command();
    }
}

void Mmc::Command() {
    uint8_t index = frame_[0] & 0x3F;
    uint32_t arg = (uint32_t(frame_[1]) << 24) | (uint32_t(frame_[2]) << 16) |
                   (uint32_t(frame_[3]) << 8) | frame_[4];
    trace_.Line("MMC> CMD%u arg 0x%X", index, arg);
    // The last frame byte is compared whole, end bit included. The check comes before any state
    // changes, so a damaged command has no effect beyond its error answer.
    if (crcOn_ && frame_[5] != static_cast<uint8_t>(Crc7(frame_, 5) << 1 | 1)) {
        trace_.Line("MMC  command CRC error");
        Respond(kMmcR1CommandCrcError | (state_ == State::Idle ? kMmcR1Idle : 0));
        return;
    }

    // The busy phase begins once the queue is empty. A command in that phase gets no answer and
    // leaves the state as it was, even if it is GO_IDLE_STATE.
    if (busyLeft_ > 0 && outPos_ == out_.size()) {
        trace_.Line("MMC  busy: command ignored");
        return;
    }
    // The flag is used up by the very next command, so a CMD41 counts as an application command
    // only directly after CMD55.
    const bool appCommand = appCommand_;
    appCommand_ = false;
    if (index == kCmdGoIdle) {
        // Fault: the card answers only one attempt in k.
        ++goIdleAttempts_;
        // With a setting of 3, the first two attempts stay silent and the third is answered; the
        // count then starts over.
        if (spec_.cardCmd0Attempt == kNever || goIdleAttempts_ < spec_.cardCmd0Attempt) {
            trace_.Line("MMC  no answer to CMD0 (attempt %d)", goIdleAttempts_);
            return;
        }
        goIdleAttempts_ = 0;
        opCondAttempts_ = 0;
        busyForever_ = false;
        streaming_ = false;
        crcOn_ = false;
        state_ = State::Idle;
        blockLength_ = 512;
        Respond(kMmcR1Idle);
        return;
    }
    if (state_ == State::PowerUp) {
        return; // not in SPI mode yet: the card does not answer
    }
    uint8_t idle = state_ == State::Idle ? kMmcR1Idle : 0;
    if (index == kCmdSdSendOpCond && appCommand && IsSd()) {
        // ACMD41: a high-capacity card leaves idle state only for a host
        // that says it takes one (HCS).
        ++opCondAttempts_;
        const bool hcs = (arg & 0x40000000) != 0;
        // The attempt count must exceed the configured polls: with 2, the third request is the
        // first that can make the card ready. A card that is already ready stays so and answers 0.
        if (state_ == State::Idle && !spec_.cardOpCondNever &&
            opCondAttempts_ > spec_.cardOpCondPolls && (hcs || !BlockAddressed())) {
            state_ = State::Ready;
        }
        Respond(state_ == State::Idle ? kMmcR1Idle : 0);
        return;
    }
    // These commands must be tried before the idle check below, since a host uses them to identify
    // a card that has not yet left idle state.
    if (SdCommand(index, arg))
        return;
    if (index == kCmdSendOpCond && BlockAddressed()) {
        Respond(idle | kMmcR1IllegalCommand); // high-capacity cards refuse CMD1
        return;
    }
    if (index == kCmdSendOpCond) {
        ++opCondAttempts_;
        if (state_ == State::Idle && !spec_.cardOpCondNever &&
            opCondAttempts_ > spec_.cardOpCondPolls) {
            state_ = State::Ready;
        }
        Respond(state_ == State::Idle ? kMmcR1Idle : 0);
        return;
    }
    if (index == kCmdCrcOnOff) {
        crcOn_ = (arg & 1) != 0;
        trace_.Line("MMC  CRC checking %s", crcOn_ ? "on" : "off");
        Respond(idle);
        return;
    }
    // From here on a command needs a ready card.
    if (state_ == State::Idle) {
        Respond(kMmcR1Idle | kMmcR1IllegalCommand);
        return;
    }
    switch (index) {
    case kCmdSendCsd:
        Respond(0);
        out_.insert(out_.end(), static_cast<size_t>(spec_.cardReadGap), kIdleByte);
        {
            std::vector<uint8_t> block(1, kMmcStartBlock);
            block.insert(block.end(), csd_.begin(), csd_.end());
            uint16_t crc = Crc16(csd_.data(), csd_.size());
            block.push_back(static_cast<uint8_t>(crc >> 8));
            block.push_back(static_cast<uint8_t>(crc));
            QueueLate(block);
        }
        return;
    case kCmdStopTransmission:
        // One stuff byte, then R1 (R1b: the busy time follows, and outlasts
        // a deselect).
        streaming_ = false;
        // Replacing the queue cuts off the block in progress at once, so the host sees the stuff
        // byte next.
        out_.assign(1, kIdleByte);
        outPos_ = 0;
        out_.insert(out_.end(), static_cast<size_t>(spec_.cardNcr), kIdleByte);
        out_.push_back(0);
        busyLeft_ = static_cast<uint64_t>(spec_.cardStopBusy);
        return;
    case kCmdSendStatus:
        Respond(0);
        out_.push_back(0);
        return;
    case kCmdSetBlockLen:
        // The length applies to single reads and to writes; streamed blocks are 512 bytes
        // regardless.
        if (arg == 0 || arg > 512) {
            Respond(kMmcR1ParameterError);
            return;
        }
        blockLength_ = arg;
        Respond(0);
        return;
    case kCmdReadSingle:
        // Only the start has to lie inside the image, as QueueBlock pads the rest.
        if (AddressOf(arg) >= image_.Size()) {
            Respond(kMmcR1ParameterError);
            return;
        }
        Respond(0);
        QueueBlock(AddressOf(arg), blockLength_);
        return;
    case kCmdReadMultiple:
        if (AddressOf(arg) >= image_.Size()) {
            Respond(kMmcR1ParameterError);
            return;
        }
        Respond(0);
        // No data is queued yet: Serve fetches the first block after the answer has been read.
        streaming_ = true;
        streamAddress_ = AddressOf(arg);
        return;
    case kCmdWriteBlock:
        // The whole block has to fit, because WriteReceived copies it without another bounds
        // check. The sum is done in 64 bits so that a high address cannot wrap.
        if (AddressOf(arg) + uint64_t(blockLength_) > image_.Size()) {
            Respond(kMmcR1ParameterError);
            return;
        }
        Respond(0);
        writeAddress_ = AddressOf(arg);
        receive_ = Receive::WriteToken;
        return;
    default:
        Respond(kMmcR1IllegalCommand);
        return;
    }
}

void Mmc::WriteReceived() {
    // Set before the early returns below, so the card takes commands again after a refused block
    // too.
    receive_ = Receive::Command;
    ++blockWrites_;
    // Fault: a bit flips on the wire, behind the host's CRC.
    if (blockWrites_ == spec_.cardWriteFlip) {
        writeData_[blockLength_ / 3] ^= 0x20;
        trace_.Line("MMC  bit flipped in written block %d at 0x%llX", blockWrites_,
                    static_cast<unsigned long long>(writeAddress_));
    }
    const uint16_t sentCrc =
        static_cast<uint16_t>(writeData_[blockLength_] << 8 | writeData_[blockLength_ + 1]);
    if (crcOn_ && Crc16(writeData_.data(), blockLength_) != sentCrc) {
        trace_.Line("MMC  block of %u bytes at 0x%llX refused: CRC error", blockLength_,
                    static_cast<unsigned long long>(writeAddress_));
        out_.clear();
        outPos_ = 0;
        QueueLate({kMmcDataCrcError});
        return;
    }
    // Blocks refused for their CRC count as well. With a setting of 5, the fifth block and all
    // later ones fail.
    const bool failing = spec_.cardWriteFailFrom > 0 && blockWrites_ >= spec_.cardWriteFailFrom;
    // A read-only view must not be written to, as the copy would fault, so such an image refuses
    // the block.
    bool refuse = spec_.cardRefuseWrite || failing || !image_.Writable();
    if (!refuse) {
        std::memcpy(image_.Data() + writeAddress_, writeData_.data(), blockLength_);
    }
    trace_.Line("MMC  block of %u bytes at 0x%llX %s", blockLength_,
                static_cast<unsigned long long>(writeAddress_), refuse ? "refused" : "written");
    out_.clear();
    outPos_ = 0;
    QueueLate({refuse ? kMmcDataWriteError : kMmcDataAccepted});
    if (spec_.cardBusyForever) {
        busyForever_ = true;
        return;
    }
    if (!refuse) {
        busyLeft_ = static_cast<uint64_t>(spec_.cardWriteBusy);
    }
}

// Returns true once the command has been answered, even with an error, and false to let Command
// carry on with it.
bool Mmc::SdCommand(uint8_t index, uint32_t arg) {
    const uint8_t idle = state_ == State::Idle ? kMmcR1Idle : 0;
    switch (index) {
    case kCmdSendIfCond:
        if (kind_ == Kind::Mmc || kind_ == Kind::Sd1) {
            Respond(idle | kMmcR1IllegalCommand);
            return true;
        }
        Respond(idle);
        out_.push_back(0);
        out_.push_back(0);
        // Echoes the voltage nibble and the check pattern: argument 0x1AA comes back as 00 00 01
        // AA.
        out_.push_back(static_cast<uint8_t>((arg >> 8) & 0x0F));
        out_.push_back(static_cast<uint8_t>(arg));
        return true;
    case kCmdAppCommand:
        if (!IsSd()) {
            Respond(idle | kMmcR1IllegalCommand);
            return true;
        }
        appCommand_ = true;
        Respond(idle);
        return true;
    case kCmdSdSendOpCond: // without APP_CMD before it
        Respond(idle | kMmcR1IllegalCommand);
        return true;
    case kCmdReadOcr: {
        if (!IsSd()) {
            Respond(idle | kMmcR1IllegalCommand);
            return true;
        }
        Respond(idle);
        const bool up = state_ == State::Ready;
        // Bit 7 reports that power-up is done, and bit 6, set only together with it, block
        // addressing. A ready SDHC card sends C0 FF 80 00, an idle one 00 FF 80 00.
        out_.push_back(static_cast<uint8_t>((up ? 0x80 : 0) | (up && BlockAddressed() ? 0x40 : 0)));
        out_.push_back(0xFF);
        out_.push_back(0x80);
        out_.push_back(0x00);
        return true;
    }
    default:
        return false;
    }
}

} // namespace vadrel::sim
