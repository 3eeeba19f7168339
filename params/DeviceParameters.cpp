#include "params/DeviceParameters.h"

#include "common/ByteOrder.h"

#include <cstring>

namespace vadrel {

namespace {

// Field addresses in stored order; independent of how the compiler lays out
// the struct, so no pointer arithmetic across members is needed.
int32_t DeviceParameters::*const kWords[kParameterWords] = {
    &DeviceParameters::Destmemory,
    &DeviceParameters::OneLedMode,
    &DeviceParameters::AutoStopTime,
    &DeviceParameters::FileSplitTime,
    &DeviceParameters::FileSplitMinMax,
    &DeviceParameters::LedLowMem,
    &DeviceParameters::LowMemUnit,
    &DeviceParameters::CounterResetMode,
    &DeviceParameters::AutoSetTime,
    &DeviceParameters::VisibleComponents1,
    &DeviceParameters::VisibleComponents2,
    &DeviceParameters::ImageSize,
    &DeviceParameters::FrameRate,
    &DeviceParameters::JpegQuality,
    &DeviceParameters::Brightness,
    &DeviceParameters::Saturation,
    &DeviceParameters::Contrast,
    &DeviceParameters::Hue,
    &DeviceParameters::DateTimeOverlay,
    &DeviceParameters::DateTimeFormat,
    &DeviceParameters::DateTimeColor,
    &DeviceParameters::DateTimeHorizontalPosition,
    &DeviceParameters::DateTimeVerticalPosition,
    &DeviceParameters::checksum,
};

} // namespace

int32_t& ParameterWord(DeviceParameters& p, int index) {
    return p.*kWords[index];
}

int32_t ParameterWord(const DeviceParameters& p, int index) {
    return p.*kWords[index];
}

uint32_t ParametersChecksum(const DeviceParameters& p) {
    uint32_t sum = 0;
    for (int i = 0; i < kParameterFields; ++i)
        sum += static_cast<uint32_t>(ParameterWord(p, i));
    return 0u - sum;
}

void SealParameters(DeviceParameters& p) {
    p.checksum = static_cast<int32_t>(ParametersChecksum(p));
}

bool ParametersIntact(const DeviceParameters& p) {
    uint32_t sum = 0;
    for (int i = 0; i < kParameterWords; ++i)
        sum += static_cast<uint32_t>(ParameterWord(p, i));
    return sum == 0;
}

bool ParameterBytesIntact(const uint8_t bytes[kParameterBytes]) {
    uint32_t sum = 0;
    for (int i = 0; i < kParameterWords; ++i)
        sum += Load32LE(bytes + 4 * i);
    return sum == 0;
}

void ParametersToBytes(const DeviceParameters& p, uint8_t bytes[kParameterBytes]) {
    for (int i = 0; i < kParameterWords; ++i)
        Store32LE(bytes + 4 * i, static_cast<uint32_t>(ParameterWord(p, i)));
}

void ParametersFromBytes(const uint8_t bytes[kParameterBytes], DeviceParameters& p) {
    for (int i = 0; i < kParameterWords; ++i)
        ParameterWord(p, i) = static_cast<int32_t>(Load32LE(bytes + 4 * i));
}

void InitialDeviceConfig(DeviceConfig& config) {
    std::memset(&config, 0, sizeof config);
    DeviceParameters& p = config.parameters;
    p.Destmemory = -1;
    p.OneLedMode = -1;
    p.FileSplitTime = 3;
    p.ImageSize = 2;
    p.JpegQuality = 80;
    p.Saturation = 128;
    p.Contrast = 128;
}

namespace {

// The values a fresh device's record holds for the fields the defaults keep.
constexpr int32_t kFactorySplitRange = 0x00010030; // 1 to 48 minutes
constexpr int32_t kFactoryOverlayColour = 0x00EB8080;
constexpr int32_t kFactoryOverlayLeft = 50;
constexpr int32_t kFactoryOverlayTop = 900;

// The kept fields must hold values the settings can show and write back
// unchanged: a record that was never read leaves the split range at 0 to 0,
// which pins the split slider at 0 and writes a split time of 0. Each kept
// field outside its control's range takes the fresh device's value; the
// split range must also hold the default split time.
void KeepOnlyShowableValues(DeviceParameters& p) {
    const auto split = static_cast<uint32_t>(p.FileSplitMinMax);
    const int low = static_cast<int16_t>(split >> 16);
    const int high = static_cast<int>(split & 0xFFFFu);
    if (low < 0 || low >= high || high > 60 || p.FileSplitTime < low || p.FileSplitTime > high)
        p.FileSplitMinMax = kFactorySplitRange;
    auto within = [](int32_t value, int32_t lowest, int32_t highest) {
        return value >= lowest && value <= highest;
    };
    if (!within(p.AutoSetTime, 0, 1))
        p.AutoSetTime = 0;
    if (!within(p.DateTimeOverlay, 0, 1))
        p.DateTimeOverlay = 0;
    if (!within(p.DateTimeFormat, 0, 11))
        p.DateTimeFormat = 0;
    if (!within(p.DateTimeColor, 0, 0xFFFFFF))
        p.DateTimeColor = kFactoryOverlayColour;
    if (!within(p.DateTimeHorizontalPosition, 0, 1000))
        p.DateTimeHorizontalPosition = kFactoryOverlayLeft;
    if (!within(p.DateTimeVerticalPosition, 0, 1000))
        p.DateTimeVerticalPosition = kFactoryOverlayTop;
}

} // namespace

void ChooseDefaultParameters(DeviceConfig& config) {
    // A name that could not be read is proposed, never programmed unasked:
    // only a name the user types in the settings is written to the device.
    if (config.DeviceNameValid == 0)
        SetDeviceName(config, "Vadrel");
    DeviceParameters& p = config.parameters;
    p.Destmemory = kDestBuiltIn;
    p.OneLedMode = 0;
    p.AutoStopTime = 0;
    p.FileSplitTime = 3;
    p.LedLowMem = 3;
    p.LowMemUnit = 0;
    p.CounterResetMode = 0;
    p.VisibleComponents1 = 0;
    p.VisibleComponents2 = 0;
    p.ImageSize = 1;
    p.FrameRate = 2;
    p.JpegQuality = 80;
    p.Brightness = 0;
    p.Saturation = 128;
    p.Contrast = 128;
    p.Hue = 0;
    KeepOnlyShowableValues(p);
    config.ParametersValid = 1;
    config.ParametersChanged = 1;
}

void SetDeviceName(DeviceConfig& config, const char* name) {
    std::memset(config.DeviceName, 0, sizeof config.DeviceName);
    std::strncpy(config.DeviceName, name, sizeof config.DeviceName - 1);
}

} // namespace vadrel
