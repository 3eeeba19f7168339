/*
 * Translates stored settings into slider positions, grid units and RGB colours, and back. Apart
 * from the text width lookup, the public functions form opposite pairs, which share no mutable
 * state and can be called in any order. Towards a slider a value is limited to that slider's
 * range, so an out-of-range setting comes back changed; from a slider it is at most limited to 32
 * bits. Products in the slider and grid conversions are formed in 64 bits before narrowing.
 */
#include "settings/Conversions.h"

#include <algorithm>
#include <climits>

namespace vadrel {

namespace {

// Nearest integer, halves away from zero: the half step is added to a
// non-negative numerator and taken from a negative one before the division
// truncates toward zero. 64-bit so values from a file cannot overflow.
int64_t RoundedDiv(int64_t numerator, int64_t half, int64_t denominator) {
    return numerator >= 0 ? (numerator + half) / denominator : (numerator - half) / denominator;
}

int Clamp(int64_t value, int low, int high) {
    // Limiting comes before the cast, so a large value ends at a bound instead of wrapping.
    return static_cast<int>(std::clamp<int64_t>(value, low, high));
}

int32_t ToInt32(int64_t value) {
    return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

// Saturation and contrast: 255 device steps per 100 percent.
constexpr int kColourScale = 255;
// 255 is odd, so its half, 127.5, is rounded up.
constexpr int kColourHalf = 128;
// Brightness: 127 device steps per 100 IRE; hue: 127 per 90 degrees.
constexpr int kSignedScale = 127;
constexpr int kSignedHalf = 64;

// Overlay text widths in grid units, by date and time format: ISO8601,
// American, German, each with seconds and 4- or 2-digit year, then without
// seconds.
constexpr int kOverlayWidths[kDateTimeFormatCount] = {21, 18, 18, 15, 23, 21,
                                                      20, 18, 20, 17, 17, 14};
// Must stay the largest entry of kOverlayWidths.
constexpr int kWidestOverlay = 23;

constexpr int kPerMille = 1000;

} // namespace

// 128 gives (12800 + 128) / 255 = 50, and SaturationFromSlider(50) gives (12750 + 50) / 100 = 128
// again.
int SaturationToSlider(int32_t saturation) {
    return Clamp(RoundedDiv(100LL * saturation, kColourHalf, kColourScale), kSaturationSliderMin,
                 kSaturationSliderMax);
}

int ContrastToSlider(int32_t contrast) {
    return Clamp(RoundedDiv(100LL * contrast, kColourHalf, kColourScale), kContrastSliderMin,
                 kContrastSliderMax);
}

int BrightnessToSlider(int32_t brightness) {
    return Clamp(RoundedDiv(100LL * brightness, kSignedHalf, kSignedScale), kBrightnessSliderMin,
                 kBrightnessSliderMax);
}

int HueToSlider(int32_t hue) {
    return Clamp(RoundedDiv(90LL * hue, kSignedHalf, kSignedScale), kHueSliderMin, kHueSliderMax);
}

int32_t SaturationFromSlider(int value) {
    return ToInt32(RoundedDiv(static_cast<int64_t>(value) * kColourScale, 50, 100));
}

int32_t ContrastFromSlider(int value) {
    return ToInt32(RoundedDiv(static_cast<int64_t>(value) * kColourScale, 50, 100));
}

int32_t BrightnessFromSlider(int value) {
    return ToInt32(RoundedDiv(static_cast<int64_t>(value) * kSignedScale, 50, 100));
}

// -45 gives (-5715 - 45) / 90 = -64, the mirror of 64 for 45.
int32_t HueFromSlider(int value) {
    return ToInt32(RoundedDiv(static_cast<int64_t>(value) * kSignedScale, 45, 90));
}

int LowMemToSlider(int32_t ledLowMem, int32_t lowMemUnit) {
    // A nonzero unit means the setting is in bytes; the division drops any part of a megabyte,
    // which LowMemFromSlider cannot restore.
    const int64_t shown = lowMemUnit == 0 ? ledLowMem : ledLowMem / kBytesPerMByte;
    return Clamp(shown, kLowMemSliderMin, kLowMemSliderMax);
}

int32_t LowMemFromSlider(int value, int32_t lowMemUnit) {
    return lowMemUnit != 0 ? ToInt32(static_cast<int64_t>(value) * kBytesPerMByte) : value;
}

// The minimum is the signed upper half, the maximum the unsigned lower half: 0x0005000A holds 5
// and 10, while 0xFFFF reads as -1 here and as 65535 in SplitRangeMax.
int SplitRangeMin(int32_t fileSplitMinMax) {
    return static_cast<int16_t>(static_cast<uint32_t>(fileSplitMinMax) >> 16);
}

int SplitRangeMax(int32_t fileSplitMinMax) {
    return static_cast<int>(static_cast<uint32_t>(fileSplitMinMax) & 0xFFFFu);
}

int32_t WithSplitRangeMin(int32_t fileSplitMinMax, int minimum) {
    const uint32_t low = static_cast<uint32_t>(fileSplitMinMax) & 0xFFFFu;
    return static_cast<int32_t>((static_cast<uint32_t>(minimum) & 0xFFFFu) << 16 | low);
}

int32_t WithSplitRangeMax(int32_t fileSplitMinMax, int maximum) {
    const uint32_t high = static_cast<uint32_t>(fileSplitMinMax) & 0xFFFF0000u;
    // Without the mask a negative maximum would overwrite the minimum in the upper half.
    return static_cast<int32_t>(high | (static_cast<uint32_t>(maximum) & 0xFFFFu));
}

Rgb OverlayColourToRgb(int32_t dateTimeColor) {
    const uint32_t c = static_cast<uint32_t>(dateTimeColor);
    // Cr is the lowest byte, then Cb, then Y; the top byte is ignored. Chroma is stored offset by
    // 128, so 0xFF8080 is white.
    const double cr = static_cast<double>(c & 0xFF) - 128.0;
    const double cb = static_cast<double>((c >> 8) & 0xFF) - 128.0;
    const double y = static_cast<double>((c >> 16) & 0xFF);
    // Each component is truncated toward zero, then clamped to a byte.
    auto channel = [](double v) { return std::clamp(static_cast<int>(v), 0, 255); };
    return Rgb{channel(y + 1.371 * cr), channel(y - 0.698 * cr - 0.336 * cb),
               channel(y + 1.732 * cb)};
}

int32_t OverlayColourFromRgb(int red, int green, int blue) {
    const int y = std::clamp((77 * red + 150 * green + 29 * blue) / 256, 0, 255);
    const int cb = std::clamp((131 * blue - 44 * red - 87 * green) / 256 + 128, 0, 255);
    // Pure red reaches 130 + 128 = 258; unclamped, it would carry into the Cb byte.
    const int cr = std::clamp((131 * red - 110 * green - 21 * blue) / 256 + 128, 0, 255);
    return y * 65536 + cb * 256 + cr;
}

int PositionToGrid(int32_t perMille, int gridSize) {
    return Clamp((static_cast<int64_t>(perMille) * gridSize + kPerMille / 2) / kPerMille, INT_MIN,
                 INT_MAX);
}

// `gridSize` must not be 0. On a grid of 45, unit 23 gives (23000 + 22) / 45 = 511, which
// PositionToGrid turns back into 23.
int32_t PositionFromGrid(int unit, int gridSize) {
    return ToInt32((static_cast<int64_t>(unit) * kPerMille + gridSize / 2) / gridSize);
}

// An unknown format counts as the widest, so its text is not underestimated.
int OverlayTextWidth(int32_t dateTimeFormat) {
    if (dateTimeFormat < 0 || dateTimeFormat >= kDateTimeFormatCount)
        return kWidestOverlay;
    return kOverlayWidths[dateTimeFormat];
}

} // namespace vadrel
