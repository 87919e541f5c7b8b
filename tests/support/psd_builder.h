// Writes PSD bytes field by field, so tests can make documents with any header
// values, sections of any length, extra planes, or a cut-short end.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace varnel::test {

using Bytes = std::vector<uint8_t>;

struct PsdRecipe {
    std::string signature = "8BPS";
    int16_t version = 1;
    int16_t channels = 3;
    int32_t height = 2;
    int32_t width = 3;
    int16_t depth = 8;
    int16_t colourMode = 3;  // RGB
    Bytes colourModeData;    // its length is written before it
    Bytes imageResources;
    Bytes layerAndMask;
    int16_t compression = 0;
    // The image data: planes one after another. When empty, BuildPsd fills
    // channels × height × width bytes with a pattern (see PatternByte).
    Bytes imageData;
    bool fillImageData = true;
    // Lengths written into the header instead of the real ones, when set.
    bool overrideResourcesLength = false;
    int32_t resourcesLength = 0;
    bool overrideLayerLength = false;
    int32_t layerLength = 0;
    // Keep only this many bytes of the result (negative: keep all).
    int64_t truncateTo = -1;
    // A large document's (version 2) framing: the layer and mask section's
    // length in 8 bytes (layerLength64, when overridden). version is set apart.
    bool large = false;
    int64_t layerLength64 = 0;
};

// The pattern BuildPsd fills planes with: every sample of every plane differs
// from its neighbours, so a misplaced byte shows.
uint8_t PatternByte(int plane, int64_t pixel);

Bytes BuildPsd(const PsdRecipe& recipe);
Bytes BuildPsd(const std::function<void(PsdRecipe&)>& edit);

// Planar RGB helpers: a recipe of width × height whose pixels come from a function.
struct Rgb {
    uint8_t red, green, blue;
    bool operator==(const Rgb& other) const
    {
        return red == other.red && green == other.green && blue == other.blue;
    }
};
PsdRecipe RgbRecipe(int32_t width, int32_t height, const std::function<Rgb(int32_t x, int32_t y)>& pixel,
                    int16_t channels = 3);

// length bytes of a repeating pattern that starts at seed.
Bytes Filler(size_t length, uint8_t seed);

// One image resource block: "8BIM", the id, the name as a padded Pascal string,
// the data's length and the data padded to an even length.
Bytes ResourceBlock(int16_t id, const Bytes& data, const std::string& name = "");
// The first bytes of an ICC profile whose header names colourSpace ("RGB ",
// "GRAY"): its size at 0, the profile class at 12, the colour space at 16.
Bytes IccProfile(const char* colourSpace);
// The blocks of a document's image resources section, as (id, data) in file order;
// empty when the section cannot be walked.
struct Resource {
    int16_t id;
    Bytes data;
};
std::vector<Resource> ResourcesOf(const Bytes& document);

// Sections before the image data and a channel count, for documents whose layouts
// differ; WithSections fills the recipe's resources and layers with Filler bytes.
struct SectionLayout {
    size_t resources;
    size_t layers;
    int16_t channels;
};
PsdRecipe WithSections(PsdRecipe recipe, const SectionLayout& layout, uint8_t seed);

// The layouts of the two documents of a pair that the two-document commands
// are run over: equal, the first's sections longer, the second's longer (each
// with further planes).
struct LayoutPair {
    const char* name;
    SectionLayout first;
    SectionLayout second;
};
const std::vector<LayoutPair>& LayoutPairs();

// A small document of four planes with short resources and layers: where the
// corruption sweeps start.
PsdRecipe SmallDocumentWithSections(int32_t width, int32_t height);

// Every damaged copy of a document that a sweep runs through a command: each byte
// set to 0, to 255 and to its complement, and every truncation.
std::vector<Bytes> CorruptionsOf(const Bytes& valid);

// The offset of the image data in a document built from recipe.
int64_t ImageDataOffsetOf(const PsdRecipe& recipe);

// Reads the sample of plane k at (x, y) from a document's bytes, 8-bit planar.
uint8_t SampleAt(const Bytes& document, int64_t imageDataOffset, int32_t width, int32_t height, int plane,
                 int32_t x, int32_t y);
Rgb PixelAt(const Bytes& document, int64_t imageDataOffset, int32_t width, int32_t height, int32_t x, int32_t y);

// Big-endian fields: the Append... helpers add them at the end of bytes, the
// Get... helpers read them at a position.
void AppendBE16(Bytes& bytes, int16_t value);
void AppendBE32(Bytes& bytes, int32_t value);
int32_t GetBE32(const Bytes& bytes, size_t position);
int16_t GetBE16(const Bytes& bytes, size_t position);

}  // namespace varnel::test
