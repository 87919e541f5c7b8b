// The conversion works in the document buffer: each gray value is written over the
// red sample it came from, so the gray plane ends up straight after the header and
// the output is the buffer's first image data offset + N bytes. No second copy of
// the document is made.
#include "psd/grayscale.h"

#include <algorithm>

#include "host/status.h"
#include "io/file.h"
#include "psd/document.h"

namespace varnel {
namespace {

constexpr int32_t kLargestSum = 3 * 255;

// (341 × sum + 508) / 1024 equals GrayOfSum(sum) for every sum from 0 to 765, and
// needs no division.
inline int32_t FastGrayOfSum(uint32_t sum) { return static_cast<int32_t>((sum * 341u + 508u) >> 10); }

// At level 0 every pixel keeps its gray value.
void GrayPlane(uint8_t* red, const uint8_t* green, const uint8_t* blue, int64_t pixels)
{
    for (int64_t p = 0; p < pixels; ++p) {
        red[p] = static_cast<uint8_t>(FastGrayOfSum(uint32_t{red[p]} + green[p] + blue[p]));
    }
}

// Levels 1 to 254, in arithmetic the compiler vectorises. The quotient
// ((255 - gray) × (level - 1)) / (255 - level) is taken in single precision: the
// numerator (below 2^16) and the divisor are exact there, the division is
// correctly rounded, and a quotient that is not whole lies at least 1/divisor
// from the next whole number while the rounding error stays below that, so
// truncating it gives the integer quotient exactly.
void ShadePlane(uint8_t* red, const uint8_t* green, const uint8_t* blue, int64_t pixels, int32_t level)
{
    const auto lift = static_cast<float>(level - 1);
    const auto divisor = static_cast<float>(255 - level);
    for (int64_t p = 0; p < pixels; ++p) {
        const int32_t gray = FastGrayOfSum(uint32_t{red[p]} + green[p] + blue[p]);
        const auto quotient = static_cast<int32_t>(static_cast<float>(255 - gray) * lift / divisor);
        // A mask rather than a branch keeps the division unconditional.
        const int32_t aboveLevel = -static_cast<int32_t>(gray > level);
        red[p] = static_cast<uint8_t>((gray - quotient) & aboveLevel);
    }
}

// Level 255 leaves only white.
void WhitePlane(uint8_t* red, const uint8_t* green, const uint8_t* blue, int64_t pixels)
{
    for (int64_t p = 0; p < pixels; ++p) {
        red[p] = static_cast<uint8_t>(FastGrayOfSum(uint32_t{red[p]} + green[p] + blue[p]) == 255 ? 255 : 0);
    }
}

}  // namespace

int32_t GrayOfSum(int32_t sum)
{
    const int32_t gray = (333 * std::clamp(sum, 0, kLargestSum) + 500) / 1000;
    return std::min(gray, 255);
}

int32_t ApplyBlackLevel(int32_t gray, int32_t level)
{
    level = std::clamp(level, 0, 255);
    if (gray >= 255) return 255;
    if (gray <= level) return 0;
    // Here level <= 253 (gray lies between level + 1 and 254), so the divisor is at
    // least 2. For level 0 the numerator is negative and smaller than the divisor,
    // for level 1 it is 0: either way the gray value passes unchanged.
    const int32_t lift = ((255 - gray) * (level - 1)) / (255 - level);
    return gray - lift;
}

void ShadePixels(uint8_t* red, const uint8_t* green, const uint8_t* blue, int64_t pixels, int32_t level)
{
    if (level <= 0) {
        GrayPlane(red, green, blue, pixels);
    } else if (level >= 255) {
        WhitePlane(red, green, blue, pixels);
    } else {
        ShadePlane(red, green, blue, pixels, level);
    }
}

float ConvertToGrayscale(const char* sourcePath, const char* outputPath, int32_t level)
{
    if (!LoadDocument(sourcePath)) return kStatusCannotRead;
    if (const float status = ParsePsdHeader(); status != kStatusOk) return status;
    if (DocumentHeader().colourMode != kColourModeRgb) return kStatusUnsupported;
    if (const float status = CheckRgbPlanes(); status != kStatusOk) return status;

    // One channel, Grayscale; height, width, depth and every section stay as read.
    WriteBE16(12, 1);
    WriteBE16(24, kColourModeGrayscale);

    const int64_t pixels = PlaneBytes();
    uint8_t* red = DocumentData() + ImageDataOffset();
    ShadePixels(red, red + pixels, red + 2 * pixels, pixels, level);

    OutputFile output;
    const bool written =
        output.Open(outputPath) && output.Write(DocumentData(), ImageDataOffset() + pixels) && output.Commit();
    ClearDocument();
    return written ? kStatusOk : kStatusCannotWrite;
}

}  // namespace varnel
