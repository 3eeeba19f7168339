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
    enumeratedProduct_ = eeprom_.productId;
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
    enumeratedProduct_ = eeprom_.productId;
    trace_.Line("port cycled: listed as \"%s\"", enumerated_.c_str());
    return kFtOk;
}

// The image layout of this simulated chip (a 256-byte part): identity and
// settings words at the start, the blocks of the program-data structure
// from 0x20, string descriptors from 0x50, the checksum word at 0xFE.
namespace {

constexpr size_t kImageSize = 256;
constexpr size_t kImageStrings = 0x50;
constexpr size_t kImageChecksum = kImageSize - 2;
constexpr size_t kImageRev4 = 0x20;
constexpr size_t kImageDual = 0x30;

uint16_t ImageChecksum(const std::vector<uint8_t>& image)
{
    uint16_t sum = 0xAAAA;
    for (size_t i = 0; i < kImageChecksum; i += 2) {
        sum ^= static_cast<uint16_t>(image[i] | image[i + 1] << 8);
        sum = static_cast<uint16_t>(sum << 1 | sum >> 15);
    }
    return sum;
}

bool ImageString(const std::vector<uint8_t>& image, size_t which, std::string& text)
{
    size_t offset = image[0x0E + 2 * which];
    size_t length = image[0x0F + 2 * which];
    text.clear();
    if (length == 0) {
        return true;
    }
    if (offset < kImageStrings || offset + length > kImageChecksum || length < 2 || image[offset] != length ||
        image[offset + 1] != 0x03) {
        return false;
    }
    for (size_t i = offset + 2; i + 1 < offset + length; i += 2) {
        text.push_back(static_cast<char>(image[i]));
    }
    return true;
}

} // namespace

std::vector<uint8_t> BuildEepromImage(const std::vector<uint8_t>& settings, const std::string strings[3])
{
    std::vector<uint8_t> image(settings.begin(), settings.begin() + kImageStrings);
    image.resize(kImageSize, 0);
    size_t at = kImageStrings;
    for (size_t which = 0; which < 3; ++which) {
        const size_t length = 2 + 2 * strings[which].size();
        if (at + length > kImageChecksum || length > 0xFF) {
            return {};
        }
        image[0x0E + 2 * which] = static_cast<uint8_t>(at);
        image[0x0F + 2 * which] = static_cast<uint8_t>(length);
        image[at] = static_cast<uint8_t>(length);
        image[at + 1] = 0x03;
        for (size_t i = 0; i < strings[which].size(); ++i) {
            image[at + 2 + 2 * i] = static_cast<uint8_t>(strings[which][i]);
        }
        at += length;
    }
    const uint16_t sum = ImageChecksum(image);
    image[kImageChecksum] = static_cast<uint8_t>(sum);
    image[kImageChecksum + 1] = static_cast<uint8_t>(sum >> 8);
    return image;
}

bool DecodeEepromImage(const std::vector<uint8_t>& image, std::string strings[3])
{
    if (image.size() != kImageSize ||
        ImageChecksum(image) != static_cast<uint16_t>(image[kImageChecksum] | image[kImageChecksum + 1] << 8)) {
        return false;
    }
    for (size_t which = 0; which < 3; ++which) {
        if (!ImageString(image, which, strings[which])) {
            return false;
        }
    }
    return true;
}

std::vector<uint8_t> Device::EepromImage() const
{
    std::vector<uint8_t> settings(kImageStrings, 0);
    settings[0] = spec_.dualChannel ? 0x01 : 0x00;
    settings[2] = static_cast<uint8_t>(eeprom_.vendorId);
    settings[3] = static_cast<uint8_t>(eeprom_.vendorId >> 8);
    settings[4] = static_cast<uint8_t>(eeprom_.productId);
    settings[5] = static_cast<uint8_t>(eeprom_.productId >> 8);
    settings[6] = 0x00;
    settings[7] = 0x07;
    settings[8] = static_cast<uint8_t>(0x80 | (eeprom_.selfPowered ? 0x40 : 0) | (eeprom_.remoteWakeup ? 0x20 : 0));
    settings[9] = static_cast<uint8_t>(eeprom_.maxPower / 2);
    settings[0x0A] = static_cast<uint8_t>(eeprom_.pnp);
    std::memcpy(&settings[kImageRev4], eeprom_.rev4Block, sizeof eeprom_.rev4Block);
    std::memcpy(&settings[kImageDual], eeprom_.dualBlock, sizeof eeprom_.dualBlock);
    const std::string strings[3] = {eeprom_.manufacturer, eeprom_.description, eeprom_.serial};
    return BuildEepromImage(settings, strings);
}

bool Device::ProgramImage(const std::vector<uint8_t>& image)
{
    std::string strings[3];
    if (!DecodeEepromImage(image, strings)) {
        trace_.Line("EEPROM image refused: bad checksum or layout");
        return false;
    }
    if (spec_.eeProgramFails) {
        trace_.Line("EEPROM program refused (fault)");
        return false;
    }
    EepromContents next = eeprom_;
    next.vendorId = static_cast<uint16_t>(image[2] | image[3] << 8);
    next.productId = static_cast<uint16_t>(image[4] | image[5] << 8);
    next.selfPowered = (image[8] & 0x40) != 0;
    next.remoteWakeup = (image[8] & 0x20) != 0;
    next.maxPower = static_cast<uint16_t>(image[9] * 2);
    next.pnp = image[0x0A];
    std::memcpy(next.rev4Block, &image[kImageRev4], sizeof next.rev4Block);
    std::memcpy(next.dualBlock, &image[kImageDual], sizeof next.dualBlock);
    next.manufacturer = strings[0];
    next.description = strings[1];
    next.serial = strings[2];
    eeprom_ = next;
    trace_.Line("EEPROM image programmed: description \"%s\" (shown after the port is cycled)",
                eeprom_.description.c_str());
    return true;
}

} // namespace vadrel::sim
