// Test side of the simulator: loads the library by name through the loader
// path and talks raw MPSSE to it, independent of the program's link code.
#pragma once

#include "link/D2xx.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vadrel::simtest {

using Status = uint32_t;

// The EEPROM program data, as the program lays it out.
using ProgramData = FtProgramData;

struct Api {
    void* library = nullptr;
    Status (*GetLibraryVersion)(uint32_t*);
    Status (*Open)(int, void**);
    Status (*OpenEx)(void*, uint32_t, void**);
    Status (*Close)(void*);
    Status (*Read)(void*, void*, uint32_t, uint32_t*);
    Status (*Write)(void*, void*, uint32_t, uint32_t*);
    Status (*SetBitMode)(void*, uint8_t, uint8_t);
    Status (*SetTimeouts)(void*, uint32_t, uint32_t);
    Status (*Purge)(void*, uint32_t);
    Status (*GetQueueStatus)(void*, uint32_t*);
    Status (*SetLatencyTimer)(void*, uint8_t);
    Status (*SetUSBParameters)(void*, uint32_t, uint32_t);
    Status (*ListDevices)(void*, void*, uint32_t);
    Status (*ReadEE)(void*, uint32_t, uint16_t*);
    Status (*WriteEE)(void*, uint32_t, uint16_t);
    Status (*EE_Program)(void*, ProgramData*);
    Status (*EE_Read)(void*, ProgramData*);
    Status (*EE_ReadEx)(void*, ProgramData*, char*, char*, char*, char*);
    Status (*CyclePort)(void*);
};

// The library, loaded once per test program by the name "libftd2xx.so".
const Api& Sim();

// Writes a description file into the test's scratch folder, points
// VADREL_SIM_CONFIG at it and returns its path. Every call gets a new file,
// so the simulator builds a fresh world.
std::string UseConfig(const std::string& text);
std::string ScratchDir();
std::vector<std::string> ListDescriptions();

// Default lines of the device.
constexpr int kReset = 6, kCsMmc = 5, kCsDsp = 4, kCsNor = 3;

class Host {
public:
    explicit Host(const std::string& description = "Vadrel A");
    ~Host();
    bool ok() const { return handle_ != nullptr; }
    void* handle() const { return handle_; }

    void Write(const std::vector<uint8_t>& bytes);
    std::vector<uint8_t> Read(size_t n); // collects exactly n bytes or fails the test
    uint32_t Queued();

    // Line levels: lines 0..7 ADBUS, 8.. ACBUS; sends 0x80 / 0x82.
    void Drive(int line, bool high);
    void Release(int line); // make it an input
    uint8_t ReadLow();
    uint8_t ReadHigh();

    // One exchange: select, write `out`, read `in` bytes, deselect.
    std::vector<uint8_t> Transfer(int cs, const std::vector<uint8_t>& out, size_t in);
    std::vector<uint8_t> Poll(int cs, size_t in) { return Transfer(cs, {}, in); }

    // Reset high, the DSP select low, polls the ready line up to `polls`
    // times; returns the poll that saw it high (0: never).
    int Handshake(int polls = 9);

private:
    void SendPins(bool high);
    void* handle_ = nullptr;
    uint16_t levels_ = 0;
    uint16_t directions_ = 0;
};

std::vector<uint8_t> Bytes(const std::string& text);
uint32_t Le32(const uint8_t* p);

} // namespace vadrel::simtest
