// A scripted MultiMediaCard or SD card in SPI mode behind fake link
// operations.
//
// The card sees the byte stream the driver sends (command frames, tokens,
// data) and answers the bytes the driver clocks in, with knobs for the timing
// and the answers the driver's edge cases depend on. It records every command
// and every receive size.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <vector>

#include "device/card/MmcCard.h"

namespace vadrel::test {

struct CardCommand {
    uint8_t index;
    uint32_t argument;
};

// What the scripted card is: which start-up commands it takes, and how it is
// addressed.
enum class ScriptedKind { kMmc, kSd1, kSd2, kSdhc };

class ScriptedCard {
public:
    explicit ScriptedCard(uint32_t memoryBytes = 1 << 20) : memory(memoryBytes) {
        for (uint32_t i = 0; i < memoryBytes; ++i) {
            memory[i] = static_cast<uint8_t>((i * 7 + (i >> 9) * 13 + (i >> 17)) & 0xFF);
        }
        ClearPartitionTable();
        SetCsd(0x26, 0, memoryBytes); // 1.5 ms
    }

    // Makes the card an SD card of `kind`; an SDHC card gets a version 2 CSD
    // of `bytes` (a multiple of 512 KiB).
    void BecomeSd(ScriptedKind sdKind, uint64_t bytes) {
        kind = sdKind;
        if (sdKind == ScriptedKind::kSdhc) {
            for (auto& b : csd)
                b = 0;
            SetCsdBits(127, 126, 1);
            SetCsdBits(119, 112, 0x0E); // 1 ms, fixed in version 2
            SetCsdBits(83, 80, 9);
            SetCsdBits(69, 48, static_cast<uint32_t>(bytes / (512 * 1024) - 1));
            csd[15] = static_cast<uint8_t>(Crc7(csd, 15) << 1 | 1);
        } else {
            SetCsd(0x26, 0, bytes);
            SetCsdBits(127, 126, 0); // SD CSD version 1
            csd[15] = static_cast<uint8_t>(Crc7(csd, 15) << 1 | 1);
        }
    }
    bool BlockAddressed() const { return kind == ScriptedKind::kSdhc; }
    bool IsSd() const { return kind != ScriptedKind::kMmc; }

    // A CSD (structure 1.2) stating the access time and a capacity of `bytes`
    // (a multiple of 512), with its CRC7.
    void SetCsd(uint8_t taac, uint8_t nsac, uint64_t bytes) {
        for (auto& b : csd)
            b = 0;
        uint64_t blocks = bytes / 512;
        uint32_t mult = 0;
        while (mult < 7 && blocks > (uint64_t{4096} << (mult + 2)))
            ++mult;
        const uint32_t cSize = static_cast<uint32_t>((blocks >> (mult + 2)) - 1);
        SetCsdBits(127, 126, 2);
        SetCsdBits(119, 112, taac);
        SetCsdBits(111, 104, nsac);
        SetCsdBits(83, 80, 9); // 512-byte read blocks
        SetCsdBits(73, 62, cSize);
        SetCsdBits(49, 47, mult);
        csd[15] = static_cast<uint8_t>(Crc7(csd, 15) << 1 | 1);
    }
    void SetCsdBits(int high, int low, uint32_t value) {
        for (int bit = low; bit <= high; ++bit) {
            uint8_t& byte = csd[15 - bit / 8];
            const uint8_t mask = static_cast<uint8_t>(1u << (bit % 8));
            byte = static_cast<uint8_t>(((value >> (bit - low)) & 1u) ? byte | mask : byte & ~mask);
        }
    }
    static uint8_t Crc7(const uint8_t* data, int n) {
        uint8_t crc = 0;
        for (int i = 0; i < n; ++i) {
            for (int bit = 7; bit >= 0; --bit) {
                const int in = (data[i] >> bit) & 1;
                const int top = (crc >> 6) & 1;
                crc = static_cast<uint8_t>((crc << 1) & 0x7F);
                if (in != top)
                    crc ^= 0x09;
            }
        }
        return crc;
    }

    // ---- Knobs ----
    ScriptedKind kind = ScriptedKind::kMmc;
    std::vector<uint8_t> memory;
    // Blocks written beyond `memory` (a large card's far end), by byte address.
    std::map<uint64_t, std::vector<uint8_t>> farBlocks;
    int sdReadyOnAttempt = 1; // ACMD41 answers 0x00 on this attempt (0: never)
    uint32_t lastOpCondArgument = 0;
    // Tokens late by this many bits (0 to 7): the read start token with its
    // block, and the data response with the busy bytes after it.
    uint32_t tokenLateBits = 0;
    uint32_t stopBusyBytes = 0;    // busy bytes after STOP_TRANSMISSION's R1
    uint32_t selectBusyBytes = 0;  // pending busy bytes seen at the next select
    bool badIfCondPattern = false; // SEND_IF_COND echoes another check pattern
    uint64_t bytesWhileBusy = 0;   // bytes other than 0xFF the host sent while the card was busy
    int idleOnAttempt = 1;         // CMD0 answers 0x01 on this attempt (0: never)
    int readyOnAttempt = 1;        // CMD1 answers 0x00 on this attempt (0: never)
    int r1Delay = 0;               // 0xFF bytes before every R1
    uint32_t accessBytes = 2;      // 0xFF bytes before every data start token (Nac)
    uint8_t statusFirst = 0, statusSecond = 0;
    bool answerStatus = true;
    bool answerCsd = true;
    uint8_t csd[16] = {};
    uint8_t dataResponse = 0xE5; // accepted, with the undefined top bits set
    uint8_t writeR1 = 0x00;
    uint32_t busyBytes = 3; // 0x00 bytes after the data response
    bool busyForever = false;
    uint8_t readR1 = 0x00;         // R1 of READ_SINGLE_BLOCK / READ_MULTIPLE_BLOCK
    bool errorToken = false;       // reads answer a data error token (0x08) instead of data
    int64_t failReceivesFrom = -1; // receive calls from this one on fail (0: the first)
    // Bit flips on the wire, after the CRC was computed: the block at card
    // address flipReadAddress (-1: none) each time it is sent, and blocks
    // written from the flipWriteBlock-th on (1 = the first; 0: none), each
    // flipRepeats times.
    int64_t flipReadAddress = -1;
    int flipWriteBlock = 0;
    int flipRepeats = 1;
    int readFlips = 0;
    bool refuseCrcOnOff = false; // CRC_ON_OFF answered "illegal command"

    // ---- Record ----
    std::vector<CardCommand> commands;
    std::vector<uint32_t> receives;
    uint64_t bytesClocked = 0;
    bool selected = false;
    int clockFailures = 0; // how many setClock calls fail from the first
    std::vector<uint32_t> clocks;
    uint64_t sleptMs = 0;
    int64_t receiveCalls = 0;
    bool crcOn = false;
    int badCommandCrcs = 0; // command frames whose CRC7 does not match
    int readBlocksSent = 0;
    int blocksWritten = 0; // blocks the card received (written or not)
    int crcRefusals = 0;   // written blocks refused for their CRC

    void SetPartition(int slot, uint32_t firstSector, uint32_t sectors) {
        uint8_t* e = &memory[446 + 16 * slot];
        for (int i = 0; i < 4; ++i) {
            e[8 + i] = static_cast<uint8_t>(firstSector >> (8 * i));
            e[12 + i] = static_cast<uint8_t>(sectors >> (8 * i));
        }
    }
    void ClearPartitionTable() {
        for (int i = 446; i < 510; ++i)
            memory[i] = 0;
    }
    int CountCommands(uint8_t index) const {
        int n = 0;
        for (const auto& c : commands)
            n += c.index == index;
        return n;
    }

    // ---- Link operations ----
    static int Receive(void* link, uint8_t* destination, uint32_t count) {
        auto* card = static_cast<ScriptedCard*>(link);
        if (card->failReceivesFrom >= 0 && card->receiveCalls >= card->failReceivesFrom)
            return -1;
        ++card->receiveCalls;
        card->receives.push_back(count);
        for (uint32_t i = 0; i < count; ++i)
            destination[i] = card->Clock(0xFF);
        return 0;
    }
    static int Send(void* link, const uint8_t* bytes, uint32_t count, int) {
        auto* card = static_cast<ScriptedCard*>(link);
        for (uint32_t i = 0; i < count; ++i)
            card->Clock(bytes[i]);
        return 0;
    }
    static int SetPins(void* link, uint16_t, int level, int) {
        auto* card = static_cast<ScriptedCard*>(link);
        card->selected = level == 0;
        if (!card->selected)
            card->Reset();
        return 0;
    }
    static int SetClock(void* link, uint32_t hz) {
        auto* card = static_cast<ScriptedCard*>(link);
        card->clocks.push_back(hz);
        if (card->clockFailures > 0) {
            --card->clockFailures;
            return -1;
        }
        return 0;
    }

    // Read-ahead: a request records its size (and the order of requests and
    // collects); the card clocks the bytes when they are collected, which
    // is the same stream of bytes a link would deliver.
    std::vector<int64_t> aheadLog; // +n: request of n bytes, -n: collect of n
    std::deque<uint32_t> owed;
    static int Request(void* link, uint32_t count) {
        auto* card = static_cast<ScriptedCard*>(link);
        card->aheadLog.push_back(count);
        card->owed.push_back(count);
        return 0;
    }
    static int Collect(void* link, uint8_t* destination, uint32_t count) {
        auto* card = static_cast<ScriptedCard*>(link);
        card->aheadLog.push_back(-static_cast<int64_t>(count));
        if (card->owed.empty() || card->owed.front() != count)
            return -1;
        card->owed.pop_front();
        for (uint32_t i = 0; i < count; ++i)
            destination[i] = card->Clock(0xFF);
        return 0;
    }

    static void Sleep(void* link, uint32_t milliseconds) {
        static_cast<ScriptedCard*>(link)->sleptMs += milliseconds;
    }

    int Init(MmcCard* card, std::vector<uint8_t>& buffer, uint32_t clockHz = 6000000) {
        return MmcInit(card, this, Receive, Send, SetPins, SetClock, Sleep, nullptr, 0x0010,
                       buffer.data(), static_cast<uint32_t>(buffer.size()), clockHz);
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
    uint32_t busyLeft = 0;
    int idleAttempts = 0, readyAttempts = 0, sdReadyAttempts = 0;
    bool ready = false; // out of idle state

    // The byte address a read or write command names.
    uint64_t Address(uint32_t arg) const { return BlockAddressed() ? uint64_t{arg} * 512 : arg; }

    void Reset() {
        out.clear();
        frameLength = 0;
        if (mode == Mode::MultiRead)
            mode = Mode::Command;
    }

    void PushR1(uint8_t r1) {
        for (int i = 0; i < r1Delay; ++i)
            out.push_back(0xFF);
        out.push_back(r1);
    }

    // A data error token (out of range) in place of a block; then a byte that
    // would be a start token, which no reader may take as one.
    void PushError() {
        for (uint32_t i = 0; i < accessBytes; ++i)
            out.push_back(0xFF);
        out.push_back(0x08);
        out.push_back(0xFE);
        for (int i = 0; i < 600; ++i)
            out.push_back(0x55);
    }

    // Pushes `bytes` late by tokenLateBits: ones in front, ones behind.
    void PushLate(const std::vector<uint8_t>& bytes) {
        const uint32_t k = tokenLateBits;
        uint8_t carry = static_cast<uint8_t>(0xFF);
        for (uint8_t b : bytes) {
            out.push_back(k == 0 ? b : static_cast<uint8_t>(carry << (8 - k) | b >> k));
            carry = b;
        }
        if (k != 0)
            out.push_back(static_cast<uint8_t>(carry << (8 - k) | 0xFF >> k));
    }

    void PushBlock(uint64_t address, uint32_t length) {
        for (uint32_t i = 0; i < accessBytes; ++i)
            out.push_back(0xFF);
        std::vector<uint8_t> block(length);
        for (uint32_t i = 0; i < length; ++i)
            block[i] = ByteAt(address + i);
        const uint16_t crc = MmcCrc16(block.data(), length);
        ++readBlocksSent;
        if (static_cast<int64_t>(address) == flipReadAddress && readFlips < flipRepeats) {
            ++readFlips;
            block[length / 3] ^= 0x10;
        }
        std::vector<uint8_t> sent;
        sent.push_back(0xFE);
        sent.insert(sent.end(), block.begin(), block.end());
        sent.push_back(static_cast<uint8_t>(crc >> 8));
        sent.push_back(static_cast<uint8_t>(crc));
        PushLate(sent);
    }

    // Byte `a` of the card (0 beyond the memory and the far blocks).
    uint8_t ByteAt(uint64_t a) const {
        if (a < memory.size())
            return memory[a];
        const auto block = farBlocks.find(a - a % 512);
        return block == farBlocks.end() ? 0 : block->second[a % 512];
    }
    void SetByteAt(uint64_t a, uint8_t v) {
        if (a < memory.size()) {
            memory[a] = v;
            return;
        }
        auto& block = farBlocks[a - a % 512];
        block.resize(512);
        block[a % 512] = v;
    }

    uint8_t Clock(uint8_t in) {
        ++bytesClocked;
        if (!selected)
            return 0xFF;
        uint8_t result = 0xFF;
        if (out.empty() && selectBusyBytes > 0) {
            --selectBusyBytes;
            bytesWhileBusy += in != 0xFF;
            return 0x00; // busy: the card takes nothing
        } else if (!out.empty()) {
            result = out.front();
            out.pop_front();
        } else if (mode == Mode::MultiRead) {
            PushBlock(readAddress, 512);
            readAddress += 512;
            result = out.front();
            out.pop_front();
        } else if (mode == Mode::WriteBusy) {
            if (busyForever || busyLeft > 0) {
                if (busyLeft > 0)
                    --busyLeft;
                result = 0x00;
            } else {
                mode = Mode::Command;
            }
        }
        Take(in);
        return result;
    }

    void Take(uint8_t in) {
        switch (mode) {
        case Mode::WriteWaitToken:
            if (in == 0xFE) {
                mode = Mode::WriteData;
                writeData.clear();
            }
            return;
        case Mode::WriteData:
            writeData.push_back(in);
            if (writeData.size() == blockLength + 2) {
                ++blocksWritten;
                if (flipWriteBlock > 0 && blocksWritten >= flipWriteBlock &&
                    blocksWritten < flipWriteBlock + flipRepeats)
                    writeData[blockLength / 2] ^= 0x04;
                const uint16_t sent =
                    static_cast<uint16_t>(writeData[blockLength] << 8 | writeData[blockLength + 1]);
                const bool crcBad = crcOn && MmcCrc16(writeData.data(), blockLength) != sent;
                crcRefusals += crcBad;
                const uint8_t response = crcBad ? 0x0B : dataResponse;
                const bool accepted = (response & 0x1F) == 0x05;
                if (accepted) {
                    for (uint32_t i = 0; i < blockLength; ++i)
                        SetByteAt(writeAddress + i, writeData[i]);
                }
                if (tokenLateBits != 0 && !busyForever) {
                    // The response and the busy bytes, late: the card's line
                    // is high again after them.
                    std::vector<uint8_t> late(1, response);
                    if (accepted)
                        late.insert(late.end(), busyBytes, 0x00);
                    PushLate(late);
                    mode = Mode::Command;
                } else if (accepted) {
                    out.push_back(response);
                    mode = Mode::WriteBusy;
                    busyLeft = busyBytes;
                } else {
                    out.push_back(response);
                    mode = Mode::Command;
                }
            }
            return;
        default:
            break;
        }
        if (frameLength == 0 && (in & 0xC0) != 0x40)
            return;
        frame[frameLength++] = in;
        if (frameLength < 6)
            return;
        frameLength = 0;
        uint8_t index = frame[0] & 0x3F;
        uint32_t arg =
            static_cast<uint32_t>(frame[1]) << 24 | frame[2] << 16 | frame[3] << 8 | frame[4];
        commands.push_back({index, arg});
        if (frame[5] != static_cast<uint8_t>(Crc7(frame, 5) << 1 | 1))
            ++badCommandCrcs;
        Command(index, arg);
    }

    void Command(uint8_t index, uint32_t arg) {
        switch (index) {
        case 0:
            ++idleAttempts;
            if (idleAttempts == idleOnAttempt) {
                mode = Mode::Command;
                ready = false;
                PushR1(0x01);
            }
            break;
        case 1:
            ++readyAttempts;
            ready = readyOnAttempt != 0 && readyAttempts >= readyOnAttempt;
            PushR1(ready ? 0x00 : 0x01);
            break;
        case 8:
            if (kind == ScriptedKind::kMmc || kind == ScriptedKind::kSd1) {
                PushR1(0x05); // idle, illegal command
                break;
            }
            PushR1(0x01);
            out.push_back(0x00);
            out.push_back(0x00);
            out.push_back(static_cast<uint8_t>((arg >> 8) & 0x0F));
            out.push_back(static_cast<uint8_t>(badIfCondPattern ? 0x55 : arg));
            break;
        case 55:
            PushR1(kind == ScriptedKind::kMmc ? 0x05 : (ready ? 0x00 : 0x01));
            break;
        case 41:
            if (kind == ScriptedKind::kMmc) {
                PushR1(0x05);
                break;
            }
            ++sdReadyAttempts;
            lastOpCondArgument = arg;
            ready = sdReadyOnAttempt != 0 && sdReadyAttempts >= sdReadyOnAttempt;
            PushR1(ready ? 0x00 : 0x01);
            break;
        case 58:
            PushR1(ready ? 0x00 : 0x01);
            out.push_back(static_cast<uint8_t>(0x80 | (BlockAddressed() ? 0x40 : 0x00)));
            out.push_back(0xFF);
            out.push_back(0x80);
            out.push_back(0x00);
            break;
        case 9:
            if (!answerCsd)
                break;
            PushR1(0x00);
            for (uint32_t i = 0; i < 1; ++i)
                out.push_back(0xFF);
            out.push_back(0xFE);
            for (uint8_t b : csd)
                out.push_back(b);
            out.push_back(0);
            out.push_back(0);
            break;
        case 12:
            mode = Mode::Command;
            out.clear();
            out.push_back(0xFF); // stuff byte
            PushR1(0x00);
            for (uint32_t i = 0; i < stopBusyBytes && i < 2; ++i)
                out.push_back(0x00);
            // The rest of the busy time outlasts a deselect.
            selectBusyBytes = stopBusyBytes > 2 ? stopBusyBytes - 2 : 0;
            break;
        case 13:
            if (!answerStatus)
                break;
            for (int i = 0; i < r1Delay; ++i)
                out.push_back(0xFF);
            out.push_back(statusFirst);
            out.push_back(statusSecond);
            break;
        case 16:
            blockLength = arg;
            PushR1(0x00);
            break;
        case 17:
            PushR1(readR1);
            if (readR1 != 0)
                break;
            if (errorToken) {
                PushError();
                break;
            }
            PushBlock(Address(arg), blockLength);
            break;
        case 18:
            PushR1(readR1);
            if (readR1 != 0)
                break;
            if (errorToken) {
                PushError();
                break;
            }
            mode = Mode::MultiRead;
            readAddress = Address(arg);
            break;
        case 59:
            if (refuseCrcOnOff) {
                PushR1(0x04);
            } else {
                crcOn = (arg & 1) != 0;
                PushR1(0x00);
            }
            break;
        case 24:
            PushR1(writeR1);
            if (writeR1 == 0) {
                writeAddress = Address(arg);
                mode = Mode::WriteWaitToken;
            }
            break;
        default:
            PushR1(0x04); // illegal command
            break;
        }
    }
};

} // namespace vadrel::test
