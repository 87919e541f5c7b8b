// The conversion streams the three planes in blocks: each gray value is written
// over the red sample it came from, and the red block goes out as the gray plane.
#include "psd/grayscale.h"

#include <algorithm>
#include <array>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "status.h"
#include "io/file.h"
#include "psd/document.h"

namespace varnel {
namespace {

constexpr int32_t kLargestSum = 3 * 255;

// A pixel's gray value in 16-bit lanes: ((11 × sum + 22) × 1982) >> 16 equals
// GrayOfSum(sum) for every sum from 0 to 765, and 11 × 765 + 22 fits in 16 bits,
// so the division is one multiply-high, eight lanes at a time with SSE2.
inline uint16_t GrayOfSample(uint16_t sum)
{
    const auto scaled = static_cast<uint16_t>(sum * 11u + 22u);
    return static_cast<uint16_t>((uint32_t{scaled} * 1982u) >> 16);
}

// Every pixel's gray value, written over its red sample after that was read.
void GrayPlane(uint8_t* __restrict__ red, const uint8_t* __restrict__ green, const uint8_t* __restrict__ blue,
               int64_t pixels)
{
    for (int64_t p = 0; p < pixels; ++p) {
        const auto sum = static_cast<uint16_t>(red[p] + green[p] + blue[p]);
        red[p] = static_cast<uint8_t>(GrayOfSample(sum));
    }
}

// The black level as arithmetic on 16-bit lanes, which vectorises where a table
// lookup per pixel does not (SSE2 has no byte shuffle). For level < g < 255,
// g - ((255 - g)(level - 1)) / (255 - level) equals (254 g + 509 - 256 level) /
// (255 - level), truncated; the division is a multiply-high and a shift. Only 256
// gray values exist, so the multiplier is chosen by trying each shift and
// checking the result against ApplyBlackLevel for every one of them.
struct LevelArithmetic {
    uint16_t scale = 0;  // 254, or 256 with multiplier 256 at level 1 (g passes)
    uint16_t bias = 0;
    uint16_t multiplier = 0;
    int shift = 0;
};

LevelArithmetic LevelArithmeticOf(int32_t level)
{
    LevelArithmetic arithmetic;
    if (level == 1) {
        arithmetic.scale = 256;
        arithmetic.multiplier = 256;
        return arithmetic;
    }
    arithmetic.scale = 254;
    // At 254 and 255 no gray value lies between the level and 255.
    if (level >= 254) return arithmetic;
    const auto divisor = static_cast<uint32_t>(255 - level);
    arithmetic.bias = static_cast<uint16_t>(509 - 256 * level);
    for (int shift = 0; shift < 16; ++shift) {
        const uint64_t multiplier = ((uint64_t{1} << (16 + shift)) + divisor - 1) / divisor;
        if (multiplier > 0xFFFF) continue;
        bool exact = true;
        for (int32_t gray = level + 1; gray < 255 && exact; ++gray) {
            const auto numerator = static_cast<uint32_t>(254 * gray + 509 - 256 * level);
            exact = static_cast<int32_t>((numerator * multiplier) >> (16 + shift)) == ApplyBlackLevel(gray, level);
        }
        if (exact) {
            arithmetic.multiplier = static_cast<uint16_t>(multiplier);
            arithmetic.shift = shift;
            return arithmetic;
        }
    }
    arithmetic.scale = 0;  // none found: LevelPlane is not used
    return arithmetic;
}

#if defined(__SSE2__)
// Eight gray values in 16-bit lanes with the black level applied. A lane of 255
// ends at least 255 and saturates to it when packed, whatever lifted holds there.
inline __m128i LevelLanes(__m128i gray, __m128i scale, __m128i bias, __m128i multiplier, __m128i shift,
                          __m128i level, __m128i full)
{
    const __m128i numerator = _mm_add_epi16(_mm_mullo_epi16(gray, scale), bias);
    const __m128i lifted = _mm_srl_epi16(_mm_mulhi_epu16(numerator, multiplier), shift);
    const __m128i shade = _mm_and_si128(lifted, _mm_cmpgt_epi16(gray, level));
    return _mm_max_epi16(shade, _mm_and_si128(_mm_cmpeq_epi16(gray, full), full));
}
#endif

void LevelPlane(uint8_t* __restrict__ gray, int64_t pixels, uint8_t level, const LevelArithmetic& arithmetic)
{
    const uint16_t scale = arithmetic.scale;
    const uint16_t bias = arithmetic.bias;
    const uint16_t multiplier = arithmetic.multiplier;
    const int shift = arithmetic.shift;
    int64_t p = 0;
#if defined(__SSE2__)
    // Written out: the compiler's own vector form of the loop below is slower.
    const __m128i scales = _mm_set1_epi16(static_cast<int16_t>(scale));
    const __m128i biases = _mm_set1_epi16(static_cast<int16_t>(bias));
    const __m128i multipliers = _mm_set1_epi16(static_cast<int16_t>(multiplier));
    const __m128i shiftCount = _mm_cvtsi32_si128(shift);
    const __m128i levels = _mm_set1_epi16(level);
    const __m128i full = _mm_set1_epi16(255);
    const __m128i zero = _mm_setzero_si128();
    for (; p + 16 <= pixels; p += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(gray + p));
        const __m128i low =
            LevelLanes(_mm_unpacklo_epi8(bytes, zero), scales, biases, multipliers, shiftCount, levels, full);
        const __m128i high =
            LevelLanes(_mm_unpackhi_epi8(bytes, zero), scales, biases, multipliers, shiftCount, levels, full);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(gray + p), _mm_packus_epi16(low, high));
    }
#endif
    for (; p < pixels; ++p) {
        const uint16_t g = gray[p];
        const auto numerator = static_cast<uint16_t>(g * scale + bias);
        const auto lifted =
            static_cast<uint16_t>(static_cast<uint16_t>((uint32_t{numerator} * multiplier) >> 16) >> shift);
        const uint8_t shade = g > level ? static_cast<uint8_t>(lifted) : uint8_t{0};
        gray[p] = g == 255 ? uint8_t{255} : shade;
    }
}

// The fallback: the black level of every gray value from a table.
void LevelPlaneFromTable(uint8_t* gray, int64_t pixels, int32_t level)
{
    std::array<uint8_t, 256> shades{};
    for (int32_t g = 0; g < 256; ++g) shades[static_cast<size_t>(g)] = static_cast<uint8_t>(ApplyBlackLevel(g, level));
    for (int64_t p = 0; p < pixels; ++p) gray[p] = shades[gray[p]];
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
    GrayPlane(red, green, blue, pixels);
    level = std::clamp(level, 0, 255);
    if (level == 0) return;
    const LevelArithmetic arithmetic = LevelArithmeticOf(level);
    if (arithmetic.scale != 0) {
        LevelPlane(red, pixels, static_cast<uint8_t>(level), arithmetic);
    } else {
        LevelPlaneFromTable(red, pixels, level);
    }
}

namespace {

// Whether the layer and mask section holds layer records: its layer info
// subsection fits inside it and counts at least one layer. Those records describe
// RGB pixels, which a reader of the gray document would try to draw. A section
// that cannot be read as layer records is carried as it stands.
bool HoldsLayerRecords(InputFile& input, const DocumentLayout& layout, bool& holds)
{
    holds = false;
    const int64_t sectionLength = layout.header.layerAndMaskLength;
    constexpr int64_t kCountBytes = 2;
    if (sectionLength < kSectionLengthBytes + kCountBytes) return true;
    uint8_t fields[kSectionLengthBytes + kCountBytes];
    const int64_t section = LayerLengthPosition(layout.header) + kSectionLengthBytes;
    if (input.ReadAt(section, fields, sizeof fields) != static_cast<int64_t>(sizeof fields)) return false;
    const int64_t infoLength = GetBE32(fields);
    const int16_t layers = GetBE16(fields + kSectionLengthBytes);
    holds = infoLength >= kCountBytes && infoLength <= sectionLength - kSectionLengthBytes && layers != 0;
    return true;
}

}  // namespace

float CheckGrayscaleSource(const DocumentLayout& layout)
{
    if (layout.header.colourMode != kColourModeRgb) return kStatusUnsupported;
    return CheckRgbPlanes(layout);
}

float ConvertToGrayscale(const char* sourcePath, const char* outputPath, int32_t level)
{
    InputFile input(sourcePath);
    DocumentLayout layout;
    if (const float status = ReadLayout(input, layout); status != kStatusOk) return status;
    if (const float status = CheckGrayscaleSource(layout); status != kStatusOk) return status;
    bool holdsLayerRecords = false;
    if (!HoldsLayerRecords(input, layout, holdsLayerRecords)) return kStatusCannotRead;
    // The source's profile describes RGB samples; a reader that checks it against
    // the Grayscale mode refuses the document, so the gray output carries every
    // resource but this one.
    const int64_t layerStart = LayerLengthPosition(layout.header);
    std::vector<Span> spans;
    const auto read = [&](int64_t at, uint8_t* data, int64_t count) { return input.ReadAt(at, data, count) == count; };
    if (!SpansWithoutResource(kImageResourcesOffset, layout.header.imageResourcesLength, kIccProfileResource, 0,
                              holdsLayerRecords ? layerStart : layout.imageData, read, spans))
        return kStatusCannotRead;
    int64_t dropped = holdsLayerRecords ? layerStart : layout.imageData;
    for (const Span& span : spans) dropped -= span.length;

    OutputFile output;
    if (!output.Open(outputPath)) return kStatusCannotWrite;
    // Written in place over the source, the gray plane starts at or before the red
    // plane, so each gray block lands on red samples already read or on the
    // sections before them, and never on a sample still to be read.
    // One channel, Grayscale; height, width, depth and the other sections stay.
    // Layer records are dropped (an empty layer and mask section, then the
    // compression word), so that readers show the gray composite. The spans come
    // in file order and each lands at or before where it lies, so in place no span
    // overwrites bytes still to be copied.
    for (const Span& span : spans) {
        if (!CopyRange(output, input, span.position, span.length))
            return StatusOfFailedTransfer(input, layout.fileLength);
    }
    if (holdsLayerRecords) {
        const uint8_t emptySection[kSectionLengthBytes + kCompressionBytes] = {};
        if (!output.Write(emptySection, sizeof emptySection)) return kStatusCannotWrite;
    }
    PsdHeader grayHeader = layout.header;
    grayHeader.channels = 1;
    grayHeader.colourMode = kColourModeGrayscale;
    grayHeader.imageResourcesLength = static_cast<int32_t>(layout.header.imageResourcesLength - dropped);
    if (holdsLayerRecords) grayHeader.layerAndMaskLength = 0;
    if (!WriteHeader(output, grayHeader, layerStart - dropped)) return kStatusCannotWrite;

    uint8_t* const blocks[3] = {WorkBlock(0), WorkBlock(1), WorkBlock(2)};
    for (int64_t first = 0; first < layout.planeBytes; first += kBlockBytes) {
        const int64_t count = std::min(kBlockBytes, layout.planeBytes - first);
        if (!ReadPlanes(input, layout, first, count, blocks)) return kStatusCannotRead;
        ShadePixels(blocks[0], blocks[1], blocks[2], count, level);
        if (!output.Write(blocks[0], count)) return kStatusCannotWrite;
    }
    if (const float status = CheckReadUnchanged(input, output); status != kStatusOk) return status;
    input.Close();
    return output.Commit() ? kStatusOk : kStatusCannotWrite;
}

}  // namespace varnel
