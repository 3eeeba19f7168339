// The device's 96-byte parameter record and the main window's 176-byte
// DeviceConfig block that carries it together with the device name.
//
// The record is 24 little-endian 32-bit words: 23 fields named by their
// configuration-file keys and a checksum word that makes the 32-bit sum of
// all 24 words zero. The in-memory structs mirror the stored layout (checked
// below at compile time) but are never overlaid on bytes: ParametersToBytes
// and ParametersFromBytes convert field by field.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vadrel {

constexpr int kParameterWords = 24;
constexpr int kParameterFields = 23;
constexpr size_t kParameterBytes = 96;
constexpr size_t kDeviceNameBytes = 64; // 63 characters and the terminating NUL

// Destination memory values of Destmemory.
enum DestinationMemory : int32_t { kDestCard = 0, kDestBuiltIn = 1 };

struct DeviceParameters {
    int32_t Destmemory;
    int32_t OneLedMode;
    int32_t AutoStopTime;
    int32_t FileSplitTime;
    int32_t FileSplitMinMax;
    int32_t LedLowMem;
    int32_t LowMemUnit;
    int32_t CounterResetMode;
    int32_t AutoSetTime;
    int32_t VisibleComponents1;
    int32_t VisibleComponents2;
    int32_t ImageSize;
    int32_t FrameRate;
    int32_t JpegQuality;
    int32_t Brightness;
    int32_t Saturation;
    int32_t Contrast;
    int32_t Hue;
    int32_t DateTimeOverlay;
    int32_t DateTimeFormat;
    int32_t DateTimeColor;
    int32_t DateTimeHorizontalPosition;
    int32_t DateTimeVerticalPosition;
    int32_t checksum;
};

struct DeviceConfig {
    char DeviceName[kDeviceNameBytes];
    int32_t DeviceNameValid;
    int32_t DeviceNameChanged;
    DeviceParameters parameters;
    int32_t ParametersValid;
    int32_t ParametersChanged;
};

static_assert(sizeof(DeviceParameters) == kParameterBytes, "parameter record is 96 bytes");
static_assert(offsetof(DeviceParameters, Destmemory) == 0);
static_assert(offsetof(DeviceParameters, FileSplitMinMax) == 16);
static_assert(offsetof(DeviceParameters, VisibleComponents1) == 36);
static_assert(offsetof(DeviceParameters, ImageSize) == 44);
static_assert(offsetof(DeviceParameters, Brightness) == 56);
static_assert(offsetof(DeviceParameters, Hue) == 68);
static_assert(offsetof(DeviceParameters, DateTimeColor) == 80);
static_assert(offsetof(DeviceParameters, DateTimeVerticalPosition) == 88);
static_assert(offsetof(DeviceParameters, checksum) == 92);
static_assert(sizeof(DeviceConfig) == 176, "DeviceConfig is 176 bytes");
static_assert(offsetof(DeviceConfig, DeviceNameValid) == 64);
static_assert(offsetof(DeviceConfig, DeviceNameChanged) == 68);
static_assert(offsetof(DeviceConfig, parameters) == 72);
static_assert(offsetof(DeviceConfig, ParametersValid) == 168);
static_assert(offsetof(DeviceConfig, ParametersChanged) == 172);

// Word i of the record (0..23), in stored order.
int32_t& ParameterWord(DeviceParameters& p, int index);
int32_t ParameterWord(const DeviceParameters& p, int index);

// The checksum word for words 0..22: the two's-complement negation of their sum.
uint32_t ParametersChecksum(const DeviceParameters& p);

// Stores a fresh checksum in the record.
void SealParameters(DeviceParameters& p);

// The integrity rule: the 32-bit sum of all 24 words is zero.
bool ParametersIntact(const DeviceParameters& p);
bool ParameterBytesIntact(const uint8_t bytes[kParameterBytes]);

// Field-by-field conversion to and from the stored little-endian form.
void ParametersToBytes(const DeviceParameters& p, uint8_t bytes[kParameterBytes]);
void ParametersFromBytes(const uint8_t bytes[kParameterBytes], DeviceParameters& p);

// The block's state when the main window starts, before any device was read.
void InitialDeviceConfig(DeviceConfig& config);

// Defaults offered when a device's record cannot be used. Fields the
// defaults keep from the record are replaced where the settings could not
// show them; every value lies within its control's range.
void ChooseDefaultParameters(DeviceConfig& config);

// Copies a name into DeviceName, cut to 63 bytes and NUL-terminated.
void SetDeviceName(DeviceConfig& config, const char* name);

} // namespace vadrel
