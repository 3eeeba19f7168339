// The description of the simulated world: which USB chips are attached, what
// each device holds and which faults it shows. Read from a line-based file
// (sections in brackets, "key = value" lines, '#' comment lines); see README.md.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace vadrel::sim {

// "k" acts on the k-th call only; "k+" on the k-th and every later call.
struct CallFault {
    uint64_t call = 0; // 0: never
    bool onwards = false;
    bool Hits(uint64_t n) const { return call != 0 && (n == call || (onwards && n > call)); }
};

// A count where 0 (or "never" in the file) means "never happens".
constexpr int kNever = 0;

struct DeviceSpec {
    std::string name = "Vadrel";
    std::string separator = " ";
    std::string serial = "VA000001";
    bool dualChannel = true; // false: a single-channel converter without the device behind it
    // A dual-channel adapter of the chip family that is not the recorder
    // (a JTAG probe, a serial board): nothing of ours behind its pins.
    bool foreign = false;
    // The device descriptor's identity; productId 0 takes the kind's own:
    // 7C35 for the recorder (what the program writes into the EEPROM), 6010
    // for a foreign dual-channel chip (the chip maker's default), 6001 for
    // a single-channel one.
    uint16_t vendorId = 0x0403;
    uint16_t productId = 0;

    // GPIO lines of the device (0-7 ADBUS, 8-15 ACBUS).
    int resetLine = 6;
    int csMmcLine = 5;
    int csDspLine = 4;
    int csNorLine = 3;
    int readyLine = 8;

    // DSP and built-in memory.
    bool demoFiles = true; // no folder given: the built-in demo pictures and clip
    std::string dspFiles;  // folder whose files fill the built-in memory
    uint32_t dspVersion = 0x01000203;
    uint32_t memorySize = 64u << 20;
    uint32_t firstNumber = 1;
    int busyBytes = 2;         // 'w' answers before each start token
    int blockBusyBytes = 1;    // 'w' answers before each 'r' of the name list
    int eraseBusyBytes = 12;   // 'w' answers while erasing
    int clipBrokenSizes = 0;   // chunk size fields of each clip to damage
    std::string recordPicture; // file a "record picture" adds (default: demo picture)
    std::string recordClip;    // file a "record clip" adds (default: demo clip)

    // Configuration flash.
    int norType = 4;
    std::string norFile;
    int destMemory = 1;
    int norBusyPolls = 2; // status reads showing write-in-progress

    // Memory card (absent without an image).
    std::string cardImage;
    std::string cardSlot; // the card is in its slot while this file exists; empty: always
    int cardTaac = 0x26;
    int cardNsac = 0;
    int cardNcr = 1;         // idle bytes before every R1
    int cardReadGap = 2;     // idle bytes before every data start token
    int cardOpCondPolls = 3; // SEND_OP_COND answers "idle" this many times
    int cardWriteBusy = 4;   // busy bytes after an accepted block
    // The card's kind: "mmc", "sd1" (SD 1.x), "sd2" (SD 2.0 standard
    // capacity), "sdhc", "sdxc".
    std::string cardKind = "mmc";
    int cardTokenLateBits = 0; // start and data response tokens late by this many bits (0-7)
    int cardStopBusy = 0;      // busy bytes after STOP_TRANSMISSION's R1
    int cardAccessUs = 0;      // access time before each data start token, in microseconds

    // Faults.
    int readyFromPoll = 1;       // ready line rises on this poll of a handshake; kNever: never
    int wrongVersionHeaders = 0; // version replies with a wrong header before good ones
    std::set<std::string> noTokenCommands; // "KQRV" ...; "all"
    bool eraseForever = false;
    bool listNoEnd = false;          // the file list never sends its end mark
    bool readyLowDeselected = false; // ready line reads low while CS_DSP is high
    int cardCmd0Attempt = 1;         // GO_IDLE_STATE answered only on this attempt; kNever: never
    bool cardBusyForever = false;
    bool cardOpCondNever = false;
    bool cardRefuseWrite = false;
    int cardWriteFailFrom = 0; // block writes from this one (1 = the first) on fail; 0: none
    int cardReadFlip = 0;      // one bit of the k-th data block read flips on the wire; 0: none
    int cardWriteFlip = 0;     // one bit of the k-th data block written flips on the wire; 0: none
    CallFault shortWrite;
    CallFault noReadData;
    CallFault lateRead;             // SPI read commands whose answer arrives late
    uint32_t lateReadMinLength = 1; // only reads of at least this many bytes count
    bool eeProgramFails = false;
    bool eeReadFails = false;
    bool cyclePortFails = false;
    bool eepromForeignByte = false; // the EEPROM holds a byte outside the fields a rebuild keeps
    bool usbAccessDenied = false;   // USB front: the device node cannot be opened (permissions)
    std::string recordFault;        // "", "invalid" (bad checksum) or "erased"
    // The cable: the k-th USB call carrying traffic (a write or read of
    // either front) finds the device gone; 0: never. A presence file: the
    // device is plugged in only while the file exists; empty: always.
    uint64_t unplugAt = 0;
    std::string presentFile;
};

struct WorldSpec {
    uint32_t libraryVersion = 0x00030204; // 3.02.04
    bool timed = false;
    uint32_t usbLatencyUs = 1000;
    uint32_t usbWriteUs = 1000; // timed mode: an OUT transfer takes one full-speed frame
    std::string tracePath;
    std::string wirePath; // every byte written to a channel A, in order (binary)
    std::vector<DeviceSpec> devices;
};

// Parses a description text. On failure returns false and sets error to
// "line N: ..." text.
bool ParseWorldSpec(const std::string& text, WorldSpec& spec, std::string& error);

// The built-in demo: one device "Vadrel" with the demo files.
WorldSpec DemoWorldSpec();

// Reads VADREL_SIM_CONFIG (file), VADREL_SIM_TRACE and VADREL_SIM_TIMED.
bool LoadWorldSpecFromEnvironment(WorldSpec& spec, std::string& error);

} // namespace vadrel::sim
