#include "Device.h"

#include <cstddef>
#include <cstring>

namespace vadrel::sim {

namespace {

// Buffer sizes the program-data structure's string pointers must offer.
constexpr size_t kManufacturerSize = 32;
constexpr size_t kManufacturerIdSize = 16;
constexpr size_t kDescriptionSize = 64;
constexpr size_t kSerialSize = 16;

void CopyOut(char* dest, const std::string& text, size_t size)
{
    if (dest == nullptr) {
        return;
    }
    size_t n = std::min(text.size(), size - 1);
    std::memcpy(dest, text.data(), n);
    dest[n] = '\0';
}

bool CopyIn(const char* source, size_t size, std::string& text)
{
    if (source == nullptr) {
        text.clear();
        return true;
    }
    size_t n = strnlen(source, size);
    if (n >= size) {
        return false;  // does not fit the EEPROM's string area
    }
    text.assign(source, n);
    return true;
}

constexpr size_t kRev4Offset = offsetof(FtProgramData, Rev4);
constexpr size_t kRev4Length = offsetof(FtProgramData, Rev5) - kRev4Offset;
constexpr size_t kDualOffset = offsetof(FtProgramData, Rev5);
constexpr size_t kDualLength = offsetof(FtProgramData, BIsVCP) + 1 - kDualOffset;
static_assert(kRev4Length <= sizeof(EepromContents::rev4Block), "rev4 block");
static_assert(kDualLength <= sizeof(EepromContents::dualBlock), "dual block");

} // namespace

void Device::NoBus::Spi(const uint8_t*, uint8_t* miso, size_t n)
{
    if (miso != nullptr) {
        std::memset(miso, kIdleByte, n);
    }
}

Device::Device(const DeviceSpec& spec, Trace& trace, size_t number)
    : spec_(spec), trace_(trace), label_("dev" + std::to_string(number))
{
    std::fill(std::begin(words_), std::end(words_), uint16_t(0xFFFF));
    eeprom_.description = spec.name;
    eeprom_.serial = spec.serial;
    enumerated_ = spec.name;
    if (spec.dualChannel) {
        eeprom_.dualBlock[0] = 1;  // Rev5
        channels_.push_back(std::make_unique<Channel>(*this, 0, *this, trace, label_ + ":A"));
        channels_.push_back(std::make_unique<Channel>(*this, 1, noBus_, trace, label_ + ":B"));
    } else {
        eeprom_.productId = 0x6001;
        eeprom_.rev4Block[0] = 1;  // Rev4
        channels_.push_back(std::make_unique<Channel>(*this, 0, noBus_, trace, label_));
    }
}

Device::~Device() = default;

bool Device::Load(std::string& error)
{
    if (!spec_.dualChannel) {
        return true;  // a plain converter: nothing behind its pins
    }
    nor_ = std::make_unique<NorFlash>(spec_, trace_);
    NorFlash* nor = nor_.get();
    dsp_ = std::make_unique<Dsp>(spec_, trace_, [nor]() {
        uint32_t mode = 0;
        return nor->RecordWord(7, mode) && mode == 1;  // CounterResetMode
    });
    if (!nor_->Load(error) || !dsp_->Load(error)) {
        return false;
    }
    slaves_.push_back({nor_.get(), spec_.csNorLine, false});
    if (!spec_.cardImage.empty()) {
        mmc_ = std::make_unique<Mmc>(spec_, trace_);
        if (!mmc_->Load(error)) {
            return false;
        }
        slaves_.push_back({mmc_.get(), spec_.csMmcLine, false});
    }
    slaves_.push_back({dsp_.get(), spec_.csDspLine, false});
    return true;
}

std::string Device::Description(size_t channel) const
{
    if (!spec_.dualChannel) {
        return enumerated_;
    }
    return enumerated_ + spec_.separator + (channel == 0 ? "A" : "B");
}

std::string Device::Serial(size_t channel) const
{
    if (!spec_.dualChannel) {
        return eeprom_.serial;
    }
    return eeprom_.serial + (channel == 0 ? "A" : "B");
}

bool Device::Level(int line) const
{
    int byte = line / 8;
    uint8_t bit = static_cast<uint8_t>(1u << (line % 8));
    if (byte > 1) {
        return true;
    }
    if (directions_[byte] & bit) {
        return (levels_[byte] & bit) != 0;
    }
    if (line == spec_.readyLine && dsp_) {
        return dsp_->Ready();
    }
    return true;
}

void Device::SetPins(bool highByte, uint8_t levels, uint8_t directions)
{
    int b = highByte ? 1 : 0;
    if (levels_[b] == levels && directions_[b] == directions) {
        return;
    }
    levels_[b] = levels;
    directions_[b] = directions;
    TracePins(highByte);
    Route();
}

void Device::TracePins(bool highByte)
{
    if (!trace_.On()) {
        return;
    }
    int b = highByte ? 1 : 0;
    std::string roles;
    auto role = [&](const char* name, int line) {
        if (line / 8 != b) {
            return;
        }
        uint8_t bit = static_cast<uint8_t>(1u << (line % 8));
        roles += std::string(" ") + name + "=" +
                 ((directions_[b] & bit) == 0 ? "in" : (levels_[b] & bit) != 0 ? "H" : "L");
    };
    role("RESET", spec_.resetLine);
    role("CS_DSP", spec_.csDspLine);
    role("CS_NOR", spec_.csNorLine);
    role("CS_MMC", spec_.csMmcLine);
    role("READY", spec_.readyLine);
    trace_.Line("GPIO %s levels %02X dir %02X:%s", highByte ? "ACBUS" : "ADBUS", levels_[b], directions_[b],
                roles.c_str());
}

void Device::Route()
{
    if (dsp_) {
        dsp_->SetReset(!Level(spec_.resetLine));
    }
    // Deselects first, so two slaves never see the bus at once by accident.
    for (auto& a : slaves_) {
        if (a.selected && Level(a.line)) {
            a.selected = false;
            a.slave->Deselect();
        }
    }
    for (auto& a : slaves_) {
        if (!a.selected && !Level(a.line)) {
            a.selected = true;
            a.slave->Select();
        }
    }
}

uint8_t Device::ReadPins(bool highByte)
{
    int b = highByte ? 1 : 0;
    uint8_t value = 0;
    for (int bit = 0; bit < 8; ++bit) {
        int line = b * 8 + bit;
        bool level;
        if (directions_[b] & (1u << bit)) {
            level = (levels_[b] >> bit) & 1u;
        } else if (line == spec_.readyLine && dsp_) {
            level = dsp_->PollReady();
            if (spec_.readyLowDeselected && Level(spec_.csDspLine)) {
                level = false;
            }
        } else {
            level = true;  // pull-ups; the data input idles high
        }
        value = static_cast<uint8_t>(value | (level ? 1u << bit : 0u));
    }
    return value;
}

void Device::Spi(const uint8_t* mosi, uint8_t* miso, size_t n)
{
    // Without SK as an output no clock reaches the slaves.
    constexpr uint8_t kClockOut = 0x01;
    constexpr uint8_t kDataOut = 0x02;
    if ((directions_[0] & kClockOut) == 0) {
        if (!warnedNoClock_) {
            trace_.Line("SPI %zu bytes while SK is not an output: no clock", n);
            warnedNoClock_ = true;
        }
        if (miso != nullptr) {
            std::memset(miso, kIdleByte, n);
        }
        return;
    }
    if ((directions_[0] & kDataOut) == 0) {
        mosi = nullptr;
    }
    Slave* only = nullptr;
    int count = 0;
    for (auto& a : slaves_) {
        if (a.selected) {
            only = a.slave;
            ++count;
        }
    }
    if (count == 0) {
        if (miso != nullptr) {
            std::memset(miso, kIdleByte, n);
        }
        return;
    }
    if (count == 1) {
        only->Exchange(mosi, miso, n);
        return;
    }
    // Several selected: each drives MISO, the line reads the AND.
    trace_.Line("SPI bus conflict: %d slaves selected", count);
    if (miso != nullptr) {
        std::memset(miso, 0xFF, n);
    }
    scratch_.resize(n);
    for (auto& a : slaves_) {
        if (!a.selected) {
            continue;
        }
        a.slave->Exchange(mosi, miso != nullptr ? scratch_.data() : nullptr, n);
        if (miso != nullptr) {
            for (size_t i = 0; i < n; ++i) {
                miso[i] &= scratch_[i];
            }
        }
    }
}

FtStatus Device::EeRead(FtProgramData& data, char* manufacturer, char* manufacturerId, char* description,
                        char* serial) const
{
    if (data.Signature1 != kFtProgramSignature1 || data.Signature2 != kFtProgramSignature2) {
        return kFtInvalidParameter;
    }
    if (spec_.eeReadFails) {
        return kFtEepromReadFailed;
    }
    data.VendorId = eeprom_.vendorId;
    data.ProductId = eeprom_.productId;
    CopyOut(manufacturer, eeprom_.manufacturer, kManufacturerSize);
    CopyOut(manufacturerId, eeprom_.manufacturerId, kManufacturerIdSize);
    CopyOut(description, eeprom_.description, kDescriptionSize);
    CopyOut(serial, eeprom_.serial, kSerialSize);
    data.MaxPower = eeprom_.maxPower;
    data.PnP = eeprom_.pnp;
    data.SelfPowered = eeprom_.selfPowered;
    data.RemoteWakeup = eeprom_.remoteWakeup;
    auto* raw = reinterpret_cast<uint8_t*>(&data);
    std::memcpy(raw + kRev4Offset, eeprom_.rev4Block, kRev4Length);
    if (data.Version >= 1) {
        std::memcpy(raw + kDualOffset, eeprom_.dualBlock, kDualLength);
    }
    return kFtOk;
}

FtStatus Device::EeProgram(const FtProgramData& data)
{
    if (data.Signature1 != kFtProgramSignature1 || data.Signature2 != kFtProgramSignature2) {
        return kFtInvalidParameter;
    }
    if (spec_.eeProgramFails) {
        trace_.Line("EEPROM program refused (fault)");
        return kFtEepromWriteFailed;
    }
    EepromContents next = eeprom_;
    if (!CopyIn(data.Manufacturer, kManufacturerSize, next.manufacturer) ||
        !CopyIn(data.ManufacturerId, kManufacturerIdSize, next.manufacturerId) ||
        !CopyIn(data.Description, kDescriptionSize, next.description) ||
        !CopyIn(data.SerialNumber, kSerialSize, next.serial)) {
        return kFtInvalidParameter;
    }
    next.vendorId = data.VendorId;
    next.productId = data.ProductId;
    next.maxPower = data.MaxPower;
    next.pnp = data.PnP;
    next.selfPowered = data.SelfPowered;
    next.remoteWakeup = data.RemoteWakeup;
    const auto* raw = reinterpret_cast<const uint8_t*>(&data);
    std::memcpy(next.rev4Block, raw + kRev4Offset, kRev4Length);
    if (data.Version >= 1) {
        std::memcpy(next.dualBlock, raw + kDualOffset, kDualLength);
    }
    eeprom_ = next;
    trace_.Line("EEPROM programmed: description \"%s\" (shown after the port is cycled)", eeprom_.description.c_str());
    return kFtOk;
}

FtStatus Device::ReadWord(uint32_t offset, uint16_t& value) const
{
    if (offset >= 128) {
        return kFtEepromReadFailed;
    }
    value = words_[offset];
    return kFtOk;
}

FtStatus Device::WriteWord(uint32_t offset, uint16_t value)
{
    if (offset >= 128) {
        return kFtEepromWriteFailed;
    }
    words_[offset] = value;
    return kFtOk;
}

FtStatus Device::CyclePort()
{
    if (spec_.cyclePortFails) {
        trace_.Line("port cycle failed (fault)");
        return kFtIoError;
    }
    enumerated_ = eeprom_.description;
    trace_.Line("port cycled: listed as \"%s\"", enumerated_.c_str());
    return kFtOk;
}

} // namespace vadrel::sim
