// One attached USB chip with the recorder behind its first channel: the
// pins and chip-select routing, the slaves on the SPI bus, the EEPROM.
#pragma once

#include "Config.h"
#include "D2xxTypes.h"
#include "Dsp.h"
#include "Mmc.h"
#include "Mpsse.h"
#include "NorFlash.h"
#include "Trace.h"

#include <memory>
#include <string>
#include <vector>

namespace vadrel::sim {

class Device;

// The simulated chip's EEPROM image (256 bytes): built from the settings
// bytes before the string area and the three strings (manufacturer,
// product, serial), empty when the strings do not fit; decoded back into
// the strings, false on a bad checksum or layout.
std::vector<uint8_t> BuildEepromImage(const std::vector<uint8_t>& settings,
                                      const std::string strings[3]);
bool DecodeEepromImage(const std::vector<uint8_t>& image, std::string strings[3]);

// One channel of the chip as the host opens it.
struct Channel {
    Channel(Device& owner, size_t number, PinBus& bus, Trace& trace, const std::string& label)
        : device(owner), index(number), engine(bus, trace, label), name(label) {}
    Device& device;
    size_t index; // 0 = A, 1 = B
    Mpsse engine;
    std::string name; // for the trace
    bool open = false;
    // Held by a handle from before the device was unplugged: every call on
    // it fails until the host closes it.
    bool gone = false;
    uint32_t readTimeoutMs = 0; // 0: wait as long as data is still coming
    uint32_t writeTimeoutMs = 0;
    uint8_t latencyMs = 16;
    uint32_t inTransferSize = 4096;
};

// The EEPROM contents as the program-data structure describes them.
struct EepromContents {
    uint16_t vendorId = 0x0403;
    uint16_t productId = 0x6010;
    std::string manufacturer = "Telvor";
    std::string manufacturerId = "TV";
    std::string description;
    std::string serial;
    uint16_t maxPower = 100;
    uint16_t pnp = 1;
    uint16_t selfPowered = 0;
    uint16_t remoteWakeup = 0;
    uint8_t rev4Block[8] = {};  // Rev4 ... USBVersion
    uint8_t dualBlock[20] = {}; // Rev5 ... BIsVCP
};

class Device : public PinBus {
public:
    Device(const DeviceSpec& spec, Trace& trace, size_t number);
    ~Device() override;
    bool Load(std::string& error);

    const DeviceSpec& Spec() const { return spec_; }
    size_t ChannelCount() const { return channels_.size(); }
    Channel& GetChannel(size_t i) { return *channels_[i]; }
    // What enumeration shows: the description from the last enumeration
    // (programming the EEPROM shows only after the port is cycled).
    std::string Description(size_t channel) const;
    std::string Serial(size_t channel) const;

    FtStatus EeRead(FtProgramData& data, char* manufacturer, char* manufacturerId,
                    char* description, char* serial) const;
    FtStatus EeProgram(const FtProgramData& data);
    FtStatus ReadWord(uint32_t offset, uint16_t& value) const;
    FtStatus WriteWord(uint32_t offset, uint16_t value);
    FtStatus CyclePort();

    // The USB front's view: the identity and strings as the device
    // descriptor showed them at the last enumeration (power-up or a port
    // reset that re-enumerated), and the EEPROM as a 256-byte 93C56 image.
    uint16_t EnumeratedVendor() const { return enumeratedVendor_; }
    uint16_t EnumeratedProduct() const { return enumeratedProduct_; }
    const std::string& EnumeratedName() const { return enumerated_; }
    const std::string& EnumeratedManufacturer() const { return enumeratedManufacturer_; }
    const std::string& EnumeratedSerial() const { return enumeratedSerial_; }
    // Counts enumerations: a USB device object of an earlier one is gone.
    uint64_t Generation() const { return generation_; }
    // True when the EEPROM now describes the device differently from its
    // last enumeration (a port reset then re-enumerates it).
    bool DescriptorsChanged() const;
    // A port reset: re-enumerates when the descriptors changed (true), or
    // else leaves the device as it is (false). Fails with the port-cycle fault.
    FtStatus ResetPort(bool& reenumerated);
    const EepromContents& Eeprom() const { return eeprom_; }
    std::vector<uint8_t> EepromImage() const;
    // The EEPROM's words as the chip's vendor requests see them.
    bool ReadImageWord(uint32_t address, uint16_t& value);
    bool WriteImageWord(uint32_t address, uint16_t value);
    bool EraseImage();

    uint64_t writeCalls = 0;
    uint64_t readCalls = 0;

    // The cable. A device not present is not listed and its open channels
    // are gone. Plugged in again it powers up fresh and enumerates anew;
    // the flash, the card and the stored files keep what was written.
    bool Present() const { return present_; }
    // Follows the presence file (`present`); true when the device came or went.
    bool FollowPresenceFile();
    // Counts a USB call that carries traffic (a write or read of either
    // front); the call that `unplug_at` names unplugs the device. False when
    // the device is not present (then the call fails).
    bool CountTraffic();

    // PinBus of channel A.
    void SetPins(bool highByte, uint8_t levels, uint8_t directions) override;
    uint8_t ReadPins(bool highByte) override;
    void Spi(const uint8_t* mosi, uint8_t* miso, size_t n) override;

    Dsp& GetDsp() { return *dsp_; }

private:
    // Lines: a driven line has its output level; an input line is pulled up,
    // except the ready line, which the DSP drives.
    bool Level(int line) const;
    void Route();
    void TracePins(bool highByte);

    struct Attached {
        Slave* slave;
        int line;
        bool selected;
    };

    const DeviceSpec& spec_;
    Trace& trace_;
    std::string label_;
    std::unique_ptr<Dsp> dsp_;
    std::unique_ptr<NorFlash> nor_;
    std::unique_ptr<Mmc> mmc_;
    std::vector<Attached> slaves_;
    std::vector<uint8_t> scratch_;

    uint8_t levels_[2] = {};
    uint8_t directions_[2] = {};
    bool warnedNoClock_ = false;

    // Takes the image's settings and strings when it is one the chip's
    // EEPROM layout accepts (checksum, strings).
    bool AdoptImage(const std::vector<uint8_t>& image);
    void Enumerate();
    void Unplug(const char* why);
    void PlugIn();

    bool present_ = true;
    bool presenceFileSeen_ = true;
    uint64_t trafficCalls_ = 0;

    EepromContents eeprom_;
    std::vector<uint8_t>
        image_;              // the EEPROM as written word by word; empty: as eeprom_ describes it
    std::string enumerated_; // description at the last enumeration
    std::string enumeratedManufacturer_;
    std::string enumeratedSerial_;
    uint16_t enumeratedVendor_ = 0;
    uint16_t enumeratedProduct_ = 0;
    uint64_t generation_ = 0;
    uint16_t words_[128];

    class NoBus : public PinBus {
    public:
        void SetPins(bool, uint8_t, uint8_t) override {}
        uint8_t ReadPins(bool) override { return 0xFF; }
        void Spi(const uint8_t*, uint8_t* miso, size_t n) override;
    } noBus_;
    std::vector<std::unique_ptr<Channel>> channels_;
};

} // namespace vadrel::sim
