// The conversion works in the document buffer: each gray value is written over the
// red sample it came from, so the gray plane ends up straight after the header and
// the output is the buffer's first image data offset + N bytes. No second copy of
// the document is made.
#include "psd/grayscale.h"

#include <algorithm>
#include <array>

#include "status.h"
#include "io/file.h"
#include "psd/document.h"

namespace varnel {
namespace {

constexpr int32_t kLargestSum = 3 * 255;
using ShadeTable = std::array<uint8_t, kLargestSum + 1>;

// The output byte for every possible sum of a pixel's three samples: the gray value
// with the black level applied. Built once per call, so the pixel loop needs no
// division.
ShadeTable ShadesOfSums(int32_t level)
{
    ShadeTable shades{};
    for (int32_t sum = 0; sum <= kLargestSum; ++sum) {
        shades[static_cast<size_t>(sum)] = static_cast<uint8_t>(ApplyBlackLevel(GrayOfSum(sum), level));
    }
    return shades;
}

// Reads each red sample before the gray value replaces it, so writing over the red
// plane in place is safe.
void ShadePlane(uint8_t* red, const uint8_t* green, const uint8_t* blue, int64_t pixels, const ShadeTable& shades)
{
    const uint8_t* shadeOfSum = shades.data();
    for (int64_t p = 0; p < pixels; ++p) red[p] = shadeOfSum[red[p] + green[p] + blue[p]];
}

// At level 0 every pixel keeps its gray value, computed here without the table so
// that the loop vectorises: (341 × sum + 508) / 1024 equals GrayOfSum(sum) for
// every sum from 0 to 765.
void GrayPlane(uint8_t* red, const uint8_t* green, const uint8_t* blue, int64_t pixels)
{
    for (int64_t p = 0; p < pixels; ++p) {
        const uint32_t sum = uint32_t{red[p]} + green[p] + blue[p];
        red[p] = static_cast<uint8_t>((sum * 341u + 508u) >> 10);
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

// Without a pixel-wide byte shuffle (SSE2 has none) a table lookup per pixel is
// as fast as any exact arithmetic for the black level that was tried, so only
// level 0 takes the arithmetic path.
void ShadePixels(uint8_t* red, const uint8_t* green, const uint8_t* blue, int64_t pixels, int32_t level)
{
    if (level <= 0) {
        GrayPlane(red, green, blue, pixels);
    } else {
        ShadePlane(red, green, blue, pixels, ShadesOfSums(level));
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
