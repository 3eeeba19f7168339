/*
 * Runs the MMC driver against an in-memory card and returns a message for the first broken
 * promise. One Input feeds the card's answers as well as the choice of operations, so its bytes
 * are used up in the order things happen. The driver reaches FuzzCard through static callbacks;
 * each byte it clocks goes through Clock, which hands out one queued answer byte and gives the
 * sent byte to Take, which gathers command frames for Command and data blocks for EndWrite. After
 * an operation, the result is compared with what At says the card holds. A hang aborts in place
 * instead of returning a message.
 */
#include "card/fuzz/CardFuzzEntry.h"

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <vector>

#include "device/card/MmcCard.h"

namespace vadrel::test {

namespace {

// 256 blocks. Operations go up to 512 KiB past the partition base, so some land outside; At and
// `beyond` answer for those.
constexpr uint32_t kMemoryBytes = 128 << 10;
// Far beyond what any run of bounded waits clocks: more means a hang.
constexpr uint64_t kMaxClockedBytes = 64ull << 20;
// A receive of zero bytes, or a failing one, clocks nothing, so the byte bound alone would not
// stop a loop of them.
constexpr uint64_t kMaxReceives = 4000000;
constexpr uint64_t kMaxSleptMs = 200000;

// Has to be shared by reference: a copy would keep its own position and hand out the same bytes
// again. The data stays the caller's.
class Input {
public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    // The next input byte; `fallback` (the well-behaved answer) once used up.
    uint8_t Next(uint8_t fallback) { return pos_ < size_ ? data_[pos_++] : fallback; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

// Aborts because the callbacks that notice a hang are called from inside the driver; returning
// would only resume its loop.
[[noreturn]] void Hang(const char* what) {
    std::fprintf(stderr, "card fuzz: %s\n", what);
    std::abort();
}

class FuzzCard {
public:
    explicit FuzzCard(Input& input) : in(input), memory(kMemoryBytes) {
        // The block number has to be mixed in: 512 * 11 is a multiple of 256, so without it all
        // blocks would be equal. With it, block 0 starts with 0 and block 1 with 5, and a block
        // read from the wrong place shows.
        for (uint32_t i = 0; i < kMemoryBytes; ++i)
            memory[i] = static_cast<uint8_t>(i * 11 + (i >> 9) * 5);
        // The partition table in sector 0.
        switch (in.Next(0) % 4) {
        case 0:
            for (int i = 446; i < 510; ++i)
                memory[i] = 0;
            break;
        // One partition entry: start sector 1 to 64 at offset 8, sector count at offset 12. With
        // the input used up it starts at sector 1 and has 101 sectors.
        case 1:
            for (int i = 446; i < 510; ++i)
                memory[i] = 0;
            memory[446 + 8] = static_cast<uint8_t>(1 + in.Next(0) % 64);
            memory[446 + 12] = static_cast<uint8_t>(1 + in.Next(100));
            memory[446 + 13] = static_cast<uint8_t>(in.Next(0) % 8);
            break;
        case 2:
            for (int i = 446; i < 510; ++i)
                memory[i] = in.Next(0);
            break;
        default:
            break;
        }
        // A value of 10 fails the 30th receive call. Only that one call fails; later ones work
        // again.
        const uint8_t fail = in.Next(0);
        failReceiveAt = fail == 0 ? 0 : uint64_t{fail} * 3;
    }

    Input& in;
    std::vector<uint8_t> memory;
    std::map<uint64_t, uint8_t> beyond; // bytes written past the memory
    bool selected = false;
    uint64_t clocked = 0;
    uint64_t receiveCalls = 0;
    uint64_t failReceiveAt = 0; // this receive call fails (0: none)
    uint64_t sleptMs = 0;
    // The last block write: whether the card stored it and left busy state.
    bool writeStored = false;
    bool badWriteCrc = false; // a block arrived with a CRC16 that does not match it

    // Serves both the blocks sent to the driver and the checks afterwards, so the two cannot
    // disagree. Bytes past the memory that were never written read as 0.
    uint8_t At(uint64_t address) const {
        if (address < memory.size())
            return memory[address];
        auto it = beyond.find(address);
        return it != beyond.end() ? it->second : 0;
    }

    static int Receive(void* link, uint8_t* destination, uint32_t count) {
        auto* card = static_cast<FuzzCard*>(link);
        if (++card->receiveCalls > kMaxReceives)
            Hang("too many receives");
        // Fails before clocking, so the card does not advance and the destination stays untouched.
        if (card->receiveCalls == card->failReceiveAt)
            return -1;
        for (uint32_t i = 0; i < count; ++i)
            destination[i] = card->Clock(0xFF);
        return 0;
    }
    // The bus runs both ways at once: answer bytes that are queued while the driver sends are
    // taken out and lost.
    static int Send(void* link, const uint8_t* bytes, uint32_t count, int) {
        auto* card = static_cast<FuzzCard*>(link);
        for (uint32_t i = 0; i < count; ++i)
            card->Clock(bytes[i]);
        return 0;
    }
    static int SetPins(void* link, uint16_t, int level, int) {
        auto* card = static_cast<FuzzCard*>(link);
        card->selected = level == 0;
        // Releasing the card drops queued answers, a half-received frame and a running multi-block
        // read. A write's busy state survives and does not count down until the card is selected
        // again.
        if (!card->selected) {
            card->out.clear();
            card->frameLength = 0;
            if (card->mode == Mode::MultiRead)
                card->mode = Mode::Command;
        }
        return 0;
    }
    static int SetClock(void*, uint32_t) { return 0; }
    static void Sleep(void* link, uint32_t milliseconds) {
        auto* card = static_cast<FuzzCard*>(link);
        card->sleptMs += milliseconds;
        if (card->sleptMs > kMaxSleptMs)
            Hang("slept too long");
    }

private:
    enum class Mode { Command, MultiRead, WriteWaitToken, WriteData, WriteBusy };
    Mode mode = Mode::Command;
    std::deque<uint8_t> out;
    uint8_t frame[6] = {};
    int frameLength = 0;
    uint32_t blockLength = 512;
    uint64_t readAddress = 0;
    uint64_t writeAddress = 0;
    std::vector<uint8_t> writeData;
    // Counted in bytes clocked while selected, not in time.
    uint32_t busyLeft = 0;
    bool busyForever = false;

    uint8_t Clock(uint8_t mosi) {
        if (++clocked > kMaxClockedBytes)
            Hang("too many bytes clocked");
        if (!selected)
            return 0xFF;
        uint8_t result = 0xFF;
        // Queued bytes go first, so a data response is seen before the busy bytes that follow it.
        // A multi-block read queues its next block only when the queue runs dry, and so goes on
        // until it is stopped or meets an error token.
        if (!out.empty()) {
            result = out.front();
            out.pop_front();
        } else if (mode == Mode::MultiRead) {
            PushBlock(readAddress, 512);
            readAddress += 512;
            if (!out.empty()) {
                result = out.front();
                out.pop_front();
            }
        } else if (mode == Mode::WriteBusy) {
            // Busy reads as 0x00. The first byte after it reads 0xFF and sets writeStored, so the
            // flag proves that the driver waited to the end: with busyLeft at 64, the 65th byte
            // sets it.
            if (busyForever || busyLeft > 0) {
                if (busyLeft > 0)
                    --busyLeft;
                result = 0x00;
            } else {
                mode = Mode::Command;
                writeStored = true;
            }
        }
        // Taken last, so an answer starts at the earliest with the byte after the command's last
        // one.
        Take(mosi);
        return result;
    }

    // R1 after a fuzzed delay: mostly the well-behaved value.
    uint8_t PushR1(uint8_t expected) {
        // The filler bytes keep their top bit set, so none can pass for an R1. Delays 8 and 9
        // queue no R1 at all.
        const uint32_t delay = in.Next(0) % 10;
        for (uint32_t i = 0; i < delay; ++i)
            out.push_back(static_cast<uint8_t>(in.Next(0xFF) | 0x80));
        const uint8_t pick = in.Next(0);
        const uint8_t r1 = pick < 0xE0 ? expected : static_cast<uint8_t>(pick & 0x7F);
        if (delay < 8)
            out.push_back(r1); // nine or more busy bytes: no answer
        // Callers go on only when this is 0. The altered values are 0x60 to 0x7F, so a command
        // answered wrongly or not at all has no further effect.
        return delay < 8 ? r1 : 0xFF;
    }

    // Access gap, then a start token and the block, or an error token.
    bool PushToken() {
        const uint8_t pick = in.Next(0);
        // Normally 0 to 7 bytes; picks 0xC0 to 0xEF take a gap of up to 65535 from the input, and
        // 0xF0 upwards ends in an error token.
        uint32_t gap = pick % 8;
        if (pick >= 0xC0 && pick < 0xF0)
            gap = in.Next(0) | uint32_t{in.Next(0)} << 8;
        for (uint32_t i = 0; i < gap; ++i)
            out.push_back(0xFF);
        if (pick >= 0xF0) {
            uint8_t error = static_cast<uint8_t>(in.Next(1) & 0x1F);
            out.push_back(error == 0 ? 1 : error);
            return false;
        }
        out.push_back(0xFE);
        return true;
    }

    void PushBlock(uint64_t address, uint32_t length) {
        if (!PushToken()) {
            mode = Mode::Command; // no more blocks after an error token
            return;
        }
        std::vector<uint8_t> block(length);
        for (uint32_t i = 0; i < length; ++i)
            block[i] = At(address + i);
        uint16_t crc = MmcCrc16(block.data(), length);
        // Mostly a good block; else a bit flipped on the wire after the CRC
        // was computed, or a CRC of the input's choice.
        const uint8_t pick = in.Next(0);
        // Pick 0xE3 flips bit 3 of one byte while the CRC stays that of the unflipped block.
        if (pick >= 0xE0 && pick < 0xF0) {
            block[in.Next(0) % length] ^= static_cast<uint8_t>(1u << (pick & 7));
        } else if (pick >= 0xF0) {
            // The data is left intact here, so a chosen CRC that happens to match still goes with
            // the right bytes.
            crc = static_cast<uint16_t>(in.Next(0) << 8 | in.Next(0));
        }
        for (uint8_t b : block)
            out.push_back(b);
        out.push_back(static_cast<uint8_t>(crc >> 8));
        out.push_back(static_cast<uint8_t>(crc));
    }

    void PushCsd() {
        if (!PushToken())
            return;
        uint8_t csd[16] = {};
        if (in.Next(0) < 0xC0) {
            // Writes a field by its CSD bit numbers, where bit 127 is the top bit of csd[0]: bits
            // 83 to 80 land in the low half of csd[5]. With the input used up, the fields give 512
            // * 4 * 512 bytes, 1 MiB.
            auto set = [&csd](int high, int low, uint32_t value) {
                for (int bit = low; bit <= high; ++bit) {
                    uint8_t& byte = csd[15 - bit / 8];
                    const uint8_t mask = static_cast<uint8_t>(1u << (bit % 8));
                    byte = static_cast<uint8_t>(((value >> (bit - low)) & 1u) ? byte | mask
                                                                              : byte & ~mask);
                }
            };
            set(127, 126, 2);
            set(119, 112, in.Next(0x26));
            set(111, 104, in.Next(0));
            set(83, 80, 9 + in.Next(0) % 3);
            set(73, 62, in.Next(0xFF) | uint32_t{in.Next(1)} << 8);
            set(49, 47, in.Next(0) % 8);
            // Has to follow the last field, since the CRC7 covers the 15 bytes before it. The
            // lowest bit is the end bit.
            csd[15] = static_cast<uint8_t>(MmcCrc7(csd, 15) << 1 | 1);
        } else {
            for (auto& b : csd)
                b = in.Next(0);
        }
        for (uint8_t b : csd)
            out.push_back(b);
        out.push_back(in.Next(0));
        out.push_back(in.Next(0));
    }

    void Take(uint8_t mosi) {
        // The write modes swallow each byte, so block data that looks like a command starts no
        // frame. During a multi-block read and while busy, frames are still gathered, which is how
        // command 12 gets through.
        switch (mode) {
        case Mode::WriteWaitToken:
            if (mosi == 0xFE) {
                mode = Mode::WriteData;
                writeData.clear();
            }
            return;
        case Mode::WriteData:
            writeData.push_back(mosi);
            if (writeData.size() == blockLength + 2)
                EndWrite();
            return;
        default:
            break;
        }
        // A frame starts with the bits 01, as in 0x51 for command 17. Only the first byte is
        // tested, because argument bytes may hold anything; the 0xFF sent while receiving is
        // skipped here.
        if (frameLength == 0 && (mosi & 0xC0) != 0x40)
            return;
        frame[frameLength++] = mosi;
        if (frameLength < 6)
            return;
        frameLength = 0;
        const uint8_t index = frame[0] & 0x3F;
        const uint32_t arg = uint32_t{frame[1]} << 24 | uint32_t{frame[2]} << 16 |
                             uint32_t{frame[3]} << 8 | frame[4];
        Command(index, arg);
    }

    void EndWrite() {
        const uint16_t sent =
            static_cast<uint16_t>(writeData[blockLength] << 8 | writeData[blockLength + 1]);
        if (MmcCrc16(writeData.data(), blockLength) != sent)
            badWriteCrc = true;
        const uint8_t pick = in.Next(0);
        const uint8_t response = pick < 0xD0 ? 0xE5 : in.Next(0x0B);
        out.push_back(response);
        mode = Mode::Command;
        // Only the low five bits count, so 0xE5 means accepted. Any other response stores nothing
        // and leaves no busy state.
        if ((response & 0x1F) != 0x05)
            return;
        for (uint32_t i = 0; i < blockLength; ++i) {
            const uint64_t a = writeAddress + i;
            if (a < memory.size()) {
                memory[a] = writeData[i];
            } else {
                beyond[a] = writeData[i];
            }
        }
        // 4 gives 64 busy bytes, 254 gives 4064, and 255 never ends.
        const uint8_t busy = in.Next(4);
        busyForever = busy == 0xFF;
        busyLeft = uint32_t{busy} * 16;
        mode = Mode::WriteBusy;
    }

    void Command(uint8_t index, uint32_t arg) {
        // Drops what is left of an earlier answer, so the reply to command 12 does not queue up
        // behind the rest of a block.
        out.clear();
        switch (index) {
        case 0:
            mode = Mode::Command;
            PushR1(0x01);
            break;
        case 1:
            PushR1(0x00);
            break;
        case 9:
            if (PushR1(0x00) == 0)
                PushCsd();
            break;
        case 12:
            mode = Mode::Command;
            // One stuff byte comes before the R1 of command 12.
            out.push_back(0xFF);
            PushR1(0x00);
            break;
        case 13: {
            const uint32_t delay = in.Next(0) % 12;
            for (uint32_t i = 0; i < delay; ++i)
                out.push_back(0xFF);
            const uint8_t pick = in.Next(0);
            out.push_back(pick < 0xE0 ? 0 : static_cast<uint8_t>(pick & 0x7F));
            out.push_back(pick < 0xE0 ? 0 : in.Next(0));
            break;
        }
        case 16:
            // Keeps the length within 1 to 512; PushBlock divides by it.
            if (PushR1(0x00) == 0)
                blockLength = arg == 0 || arg > 512 ? 512 : arg;
            break;
        case 17:
            if (PushR1(0x00) == 0)
                PushBlock(arg, blockLength);
            break;
        case 18:
            // Queues no data itself: Clock makes the blocks as they are read.
            if (PushR1(0x00) == 0) {
                mode = Mode::MultiRead;
                readAddress = arg;
            }
            break;
        case 59:
            PushR1(0x00);
            break;
        case 24:
            // Cleared even if the command is then refused, or an earlier write's flag would vouch
            // for this one.
            writeStored = false;
            if (PushR1(0x00) == 0) {
                writeAddress = arg;
                mode = Mode::WriteWaitToken;
            }
            break;
        default:
            PushR1(0x04);
            break;
        }
    }
};

std::string Describe(const char* what, uint32_t address, uint32_t length) {
    char text[128];
    std::snprintf(text, sizeof text, "%s at %u, %u bytes", what, address, length);
    return text;
}

} // namespace

std::string RunCardFuzzInput(const uint8_t* data, size_t size) {
    Input in(data, size);
    // The first two input bytes set the clock (400000 to 1012000 Hz) and the buffer size (1024 to
    // 3064); the card's constructor takes the next ones.
    const uint32_t clockHz = 400000 + uint32_t{in.Next(0)} * 2400;
    const uint32_t bufferSize = 1024 + uint32_t{in.Next(0)} * 8;
    FuzzCard card(in);
    // Exactly sized, so the sanitizer sees any access beyond.
    std::vector<uint8_t> buffer(bufferSize);
    MmcCard mmc;
    const int init = MmcInit(&mmc, &card, FuzzCard::Receive, FuzzCard::Send, FuzzCard::SetPins,
                             FuzzCard::SetClock, FuzzCard::Sleep, nullptr, 0x20, buffer.data(),
                             bufferSize, clockHz);
    // Tested before the result, because a failed start-up has to release the card too.
    if (card.selected)
        return "chip select left low by the start-up";
    // The card may misbehave from the start, so a refusal is a valid outcome.
    if (init != kMmcOk)
        return "";
    if (mmc.partitionBase % 512 != 0)
        return "partition base not on a block";
    if (mmc.tokenTimeout < MmcSafeTokenTimeout(clockHz))
        return "token time-out shorter than before the CSD";
    if (uint64_t{mmc.partitionBase} >= mmc.cardBytes && mmc.partitionBase != 0)
        return "partition beyond the card";

    const int operations = in.Next(3) % 8;
    for (int op = 0; op < operations; ++op) {
        // 0 reads one aligned block, 1 reads any address and length, 2 writes a block.
        const uint8_t kind = in.Next(0) % 3;
        const uint32_t base = mmc.partitionBase;
        if (kind == 2) {
            const uint32_t address = (uint32_t{in.Next(0)} | uint32_t{in.Next(0)} << 8) % 512 * 512;
            std::vector<uint8_t> block(512);
            for (auto& b : block)
                b = in.Next(0x3C);
            const int result = MmcWriteBlock(&mmc, address, block.data(), 512);
            if (card.selected)
                return Describe("chip select left low by a write", address, 512);
            if (card.badWriteCrc)
                return Describe("block sent with a wrong CRC16", address, 512);
            // A failed write promises nothing about what the card holds, so only a reported
            // success is compared.
            if (result == kMmcOk) {
                if (!card.writeStored)
                    return Describe("write reported done, card did not store it", address, 512);
                for (uint32_t i = 0; i < 512; ++i) {
                    if (card.At(uint64_t{base} + address + i) != block[i]) {
                        return Describe("write reported done, card holds other bytes", address,
                                        512);
                    }
                }
            }
            continue;
        }
        uint32_t address = 0;
        uint32_t length = 512;
        if (kind == 0) {
            address = (uint32_t{in.Next(0)} | uint32_t{in.Next(0)} << 8) % 512 * 512;
        } else {
            address =
                (uint32_t{in.Next(0)} | uint32_t{in.Next(0)} << 8 | uint32_t{in.Next(0)} << 16) %
                (512u << 10);
            // 1 to 3000 bytes from any offset, so a read can start and end inside blocks and be
            // longer than the driver's buffer.
            length = 1 + (uint32_t{in.Next(0)} | uint32_t{in.Next(0)} << 8) % 3000;
        }
        std::vector<uint8_t> destination(length);
        const int result =
            MmcRead(&mmc, address, destination.data(), static_cast<uint16_t>(length));
        if (card.selected)
            return Describe("chip select left low by a read", address, length);
        if (result != kMmcOk)
            continue;
        for (uint32_t i = 0; i < length; ++i) {
            // The sum is made in 64 bits, so it cannot wrap round to a low address.
            if (destination[i] != card.At(uint64_t{base} + address + i)) {
                return Describe("read reported good with bytes the card did not send", address,
                                length);
            }
        }
    }
    return "";
}

} // namespace vadrel::test
