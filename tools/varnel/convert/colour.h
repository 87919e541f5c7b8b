// Colour conversion for prepare: rows of a CMYK, Lab or 32-bit document's planes
// made 8-bit sRGB. CMYK and Lab go through Little CMS, from the document's embedded
// profile (image resource 1039) to sRGB, relative colorimetric with black-point
// compensation; 32-bit samples in linear light are encoded with the sRGB transfer
// function. Rows in, rows out: a converter holds a few thousand pixels of scratch,
// never the picture.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace varnel {

struct LittleCmsBudget;

// The colour models whose samples a converter takes.
enum class ColourModel { Cmyk, Lab, Rgb, Gray };

class ColourConverter {
public:
    ColourConverter();
    ~ColourConverter();
    ColourConverter(const ColourConverter&) = delete;
    ColourConverter& operator=(const ColourConverter&) = delete;

    // Sets up the conversion of samples of model at depth bits: CMYK and Lab at 8
    // or 16, RGB and Gray at 32 (floating point). profile holds the document's
    // embedded profile, or nothing; without one CMYK takes the plain ink formula
    // (red = 1 - cyan, less black: R = 255 × (1 - C)(1 - K), and so on), Lab CIE
    // Lab under D50, 32-bit samples linear-light sRGB. A profile that does not parse, is for another colour model, cannot be
    // converted to sRGB or would take more than 64 MiB in Little CMS's tables is
    // refused: false with a sentence naming it.
    bool Open(ColourModel model, int depth, const std::vector<uint8_t>& profile, std::string& why);

    // The planes a pixel has: 4 for CMYK, 3 for Lab and RGB, 1 for Gray.
    int Planes() const { return planes_; }
    // Whether Open took the plain ink formula, the CMYK document carrying no profile.
    bool UsesInkFormula() const { return inkFormula_; }

    // Converts count pixels: planes[i] points to count samples of plane i, as the
    // document stores them (big-endian at 16 and 32 bits; CMYK with 0 as full ink;
    // Lab's L from 0 to the largest sample for 0 to 100, a and b with 128 or 32768
    // as 0). Writes count samples to each of red, green and blue. Open must have
    // succeeded.
    void ConvertRow(const uint8_t* const* planes, int64_t count, uint8_t* red, uint8_t* green, uint8_t* blue);

private:
    void Close();
    void ConvertChunk(const uint8_t* const* planes, int64_t first, int count, uint8_t* red, uint8_t* green,
                      uint8_t* blue);

    ColourModel model_ = ColourModel::Cmyk;
    int depth_ = 8;
    int planes_ = 0;
    bool inkFormula_ = false;
    // 32-bit samples in linear-light sRGB: the transfer function, no Little CMS.
    bool linearSrgb_ = false;
    // Little CMS's context, the memory it holds for it, and the transform.
    void* context_ = nullptr;
    std::unique_ptr<LittleCmsBudget> budget_;
    void* transform_ = nullptr;
    // A chunk of pixels interleaved for Little CMS, in the type it reads, and its
    // RGB result.
    std::vector<uint8_t> in8_;
    std::vector<uint16_t> in16_;
    std::vector<float> inFloat_;
    std::vector<uint8_t> out_;
};

// The bytes of the sRGB profile the conversion writes to: what the output carries
// as its image resource 1039. The same bytes on every run and platform.
const std::vector<uint8_t>& SrgbProfileBytes();

// One linear-light sample encoded with the sRGB transfer function: clipped to 0..1
// (NaN as 0), rounded to the nearest 8-bit level.
uint8_t EncodeLinearSample(float value);

}  // namespace varnel
