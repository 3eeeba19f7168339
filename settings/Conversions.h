// Conversions between the device's parameter scales and what the settings
// pages show. No GUI here, so every rule is testable as a table.
//
// The picture adjustments are kept by the device in its own scale (0 to 255
// for saturation and contrast, -127 to 127 for brightness and hue) while the
// sliders show percent, IRE and degrees. Every conversion rounds to the
// nearest integer with halves away from zero, so every slider position
// survives the trip to the record and back unchanged.
#pragma once

#include <cstdint>

namespace vadrel {

// Slider ranges in user units.
constexpr int kSaturationSliderMin = 0, kSaturationSliderMax = 100;
constexpr int kContrastSliderMin = 0, kContrastSliderMax = 100;
constexpr int kBrightnessSliderMin = -100, kBrightnessSliderMax = 100;
constexpr int kHueSliderMin = -90, kHueSliderMax = 90;
constexpr int kJpegQualityMin = 5, kJpegQualityMax = 90;
constexpr int kAutoStopMin = 0, kAutoStopMax = 30;
constexpr int kLowMemSliderMin = 0, kLowMemSliderMax = 100;

// Record value -> slider value. A record value outside the device's range
// gives the slider's nearest limit, as the slider itself would show it.
int SaturationToSlider(int32_t saturation);
int ContrastToSlider(int32_t contrast);
int BrightnessToSlider(int32_t brightness);
int HueToSlider(int32_t hue);

// Slider value -> record value.
int32_t SaturationFromSlider(int value);
int32_t ContrastFromSlider(int value);
int32_t BrightnessFromSlider(int value);
int32_t HueFromSlider(int value);

// Low-memory threshold: a percentage when the unit is 0, a byte count of
// whole megabytes when the unit is non-zero.
constexpr int32_t kBytesPerMByte = 1048576;
int LowMemToSlider(int32_t ledLowMem, int32_t lowMemUnit);
int32_t LowMemFromSlider(int value, int32_t lowMemUnit);

// File split range: minimum in the high 16 bits (signed), maximum in the low
// 16 bits (unsigned).
int SplitRangeMin(int32_t fileSplitMinMax);
int SplitRangeMax(int32_t fileSplitMinMax);
int32_t WithSplitRangeMin(int32_t fileSplitMinMax, int minimum);
int32_t WithSplitRangeMax(int32_t fileSplitMinMax, int maximum);

// Overlay colour. The record holds Y in bits 16-23, Cb in bits 8-15 and Cr in
// bits 0-7.
struct Rgb {
    int red;
    int green;
    int blue;
};
Rgb OverlayColourToRgb(int32_t dateTimeColor);
int32_t OverlayColourFromRgb(int red, int green, int blue);

// Overlay position: per mille of the picture <-> picker grid units. The
// picker has 45 units across and 30 down.
constexpr int kPickerGridWidth = 45;
constexpr int kPickerGridHeight = 30;
constexpr int kOverlayTextHeight = 2;
int PositionToGrid(int32_t perMille, int gridSize);
int32_t PositionFromGrid(int unit, int gridSize);

// Width in grid units of the overlay text for a date and time format (0-11).
// A format outside the table gets the widest text, so the block the user
// places covers the text of any format.
constexpr int kDateTimeFormatCount = 12;
int OverlayTextWidth(int32_t dateTimeFormat);

} // namespace vadrel
