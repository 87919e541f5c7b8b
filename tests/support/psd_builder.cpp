#include "psd_builder.h"

#include <cstring>

namespace varnel::test {

uint8_t PatternByte(int plane, int64_t pixel)
{
    return static_cast<uint8_t>((pixel * 7 + plane * 61 + (pixel >> 8) * 3) & 0xFF);
}

void AppendBE16(Bytes& bytes, int16_t value)
{
    const auto bits = static_cast<uint16_t>(value);
    bytes.push_back(static_cast<uint8_t>(bits >> 8));
    bytes.push_back(static_cast<uint8_t>(bits));
}

void AppendBE32(Bytes& bytes, int32_t value)
{
    const auto bits = static_cast<uint32_t>(value);
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<uint8_t>(bits >> shift));
}

int32_t GetBE32(const Bytes& bytes, size_t position)
{
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i) value = (value << 8) | bytes.at(position + i);
    return static_cast<int32_t>(value);
}

int16_t GetBE16(const Bytes& bytes, size_t position)
{
    return static_cast<int16_t>(static_cast<uint16_t>((bytes.at(position) << 8) | bytes.at(position + 1)));
}

int64_t ImageDataOffsetOf(const PsdRecipe& recipe)
{
    return 26 + 4 + static_cast<int64_t>(recipe.colourModeData.size()) + 4 +
           static_cast<int64_t>(recipe.imageResources.size()) + (recipe.large ? 8 : 4) +
           static_cast<int64_t>(recipe.layerAndMask.size()) + 2;
}

Bytes BuildPsd(const PsdRecipe& recipe)
{
    Bytes bytes;
    for (size_t i = 0; i < 4; ++i) bytes.push_back(i < recipe.signature.size() ? static_cast<uint8_t>(recipe.signature[i]) : 0);
    AppendBE16(bytes, recipe.version);
    bytes.insert(bytes.end(), 6, 0);
    AppendBE16(bytes, recipe.channels);
    AppendBE32(bytes, recipe.height);
    AppendBE32(bytes, recipe.width);
    AppendBE16(bytes, recipe.depth);
    AppendBE16(bytes, recipe.colourMode);
    AppendBE32(bytes, static_cast<int32_t>(recipe.colourModeData.size()));
    bytes.insert(bytes.end(), recipe.colourModeData.begin(), recipe.colourModeData.end());
    AppendBE32(bytes, recipe.overrideResourcesLength ? recipe.resourcesLength
                                                  : static_cast<int32_t>(recipe.imageResources.size()));
    bytes.insert(bytes.end(), recipe.imageResources.begin(), recipe.imageResources.end());
    if (recipe.large) {
        const auto length = recipe.overrideLayerLength ? static_cast<uint64_t>(recipe.layerLength64)
                                                       : static_cast<uint64_t>(recipe.layerAndMask.size());
        AppendBE32(bytes, static_cast<int32_t>(length >> 32));
        AppendBE32(bytes, static_cast<int32_t>(length));
    } else {
        AppendBE32(bytes, recipe.overrideLayerLength ? recipe.layerLength
                                                     : static_cast<int32_t>(recipe.layerAndMask.size()));
    }
    bytes.insert(bytes.end(), recipe.layerAndMask.begin(), recipe.layerAndMask.end());
    AppendBE16(bytes, recipe.compression);
    if (!recipe.imageData.empty() || !recipe.fillImageData) {
        bytes.insert(bytes.end(), recipe.imageData.begin(), recipe.imageData.end());
    } else if (recipe.height > 0 && recipe.width > 0 && recipe.channels > 0) {
        const int64_t pixels = int64_t{recipe.height} * recipe.width;
        const int64_t sampleBytes = recipe.depth == 16 ? 2 : 1;
        for (int plane = 0; plane < recipe.channels; ++plane) {
            for (int64_t p = 0; p < pixels * sampleBytes; ++p) bytes.push_back(PatternByte(plane, p));
        }
    }
    if (recipe.truncateTo >= 0 && static_cast<size_t>(recipe.truncateTo) < bytes.size()) {
        bytes.resize(static_cast<size_t>(recipe.truncateTo));
    }
    return bytes;
}

Bytes BuildPsd(const std::function<void(PsdRecipe&)>& edit)
{
    PsdRecipe recipe;
    edit(recipe);
    return BuildPsd(recipe);
}

PsdRecipe RgbRecipe(int32_t width, int32_t height, const std::function<Rgb(int32_t x, int32_t y)>& pixel,
                    int16_t channels)
{
    PsdRecipe recipe;
    recipe.width = width;
    recipe.height = height;
    recipe.channels = channels;
    const int64_t pixels = int64_t{width} * height;
    recipe.imageData.assign(static_cast<size_t>(pixels * channels), 0);
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            const Rgb rgb = pixel(x, y);
            const int64_t p = int64_t{y} * width + x;
            recipe.imageData[static_cast<size_t>(p)] = rgb.red;
            recipe.imageData[static_cast<size_t>(pixels + p)] = rgb.green;
            recipe.imageData[static_cast<size_t>(2 * pixels + p)] = rgb.blue;
            for (int plane = 3; plane < channels; ++plane) {
                recipe.imageData[static_cast<size_t>(plane * pixels + p)] = PatternByte(plane, p);
            }
        }
    }
    return recipe;
}

Bytes Filler(size_t length, uint8_t seed)
{
    Bytes bytes(length);
    for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 13);
    return bytes;
}

Bytes ResourceBlock(int16_t id, const Bytes& data, const std::string& name)
{
    Bytes block = {'8', 'B', 'I', 'M'};
    AppendBE16(block, id);
    block.push_back(static_cast<uint8_t>(name.size()));
    block.insert(block.end(), name.begin(), name.end());
    if (block.size() % 2 != 0) block.push_back(0);
    AppendBE32(block, static_cast<int32_t>(data.size()));
    block.insert(block.end(), data.begin(), data.end());
    if (block.size() % 2 != 0) block.push_back(0);
    return block;
}

Bytes IccProfile(const char* colourSpace)
{
    Bytes profile(132, 0);
    profile[3] = 132;
    std::memcpy(profile.data() + 12, "mntr", 4);
    std::memcpy(profile.data() + 16, colourSpace, 4);
    std::memcpy(profile.data() + 36, "acsp", 4);
    return profile;
}

std::vector<Resource> ResourcesOf(const Bytes& document)
{
    std::vector<Resource> resources;
    if (document.size() < 34) return {};
    const size_t end = 34 + static_cast<uint32_t>(GetBE32(document, 30));
    if (end > document.size()) return {};
    size_t position = 34;
    while (position < end) {
        if (end - position < 7) return {};
        const int16_t id = GetBE16(document, position + 4);
        const size_t lengthAt = position + 6 + ((document[position + 6] + 2u) & ~size_t{1});
        if (lengthAt + 4 > end) return {};
        const size_t length = static_cast<uint32_t>(GetBE32(document, lengthAt));
        if (length > end - lengthAt - 4) return {};
        const auto data = document.begin() + static_cast<std::ptrdiff_t>(lengthAt + 4);
        resources.push_back({id, Bytes(data, data + static_cast<std::ptrdiff_t>(length))});
        position = lengthAt + 4 + ((length + 1) & ~size_t{1});
    }
    return resources;
}

PsdRecipe WithSections(PsdRecipe recipe, const SectionLayout& layout, uint8_t seed)
{
    recipe.imageResources = Filler(layout.resources, seed);
    recipe.layerAndMask = Filler(layout.layers, static_cast<uint8_t>(seed + 1));
    return recipe;
}

const std::vector<LayoutPair>& LayoutPairs()
{
    static const std::vector<LayoutPair> pairs = {
        {"equal layouts", {0, 0, 3}, {0, 0, 3}},
        {"the first's sections longer", {80, 36, 5}, {12, 20, 4}},
        {"the second's sections longer", {0, 0, 3}, {150, 44, 4}},
    };
    return pairs;
}

PsdRecipe SmallDocumentWithSections(int32_t width, int32_t height)
{
    PsdRecipe recipe;
    recipe.width = width;
    recipe.height = height;
    recipe.channels = 4;
    recipe.imageResources = {1, 2, 3, 4};
    recipe.layerAndMask = {5, 6};
    return recipe;
}

std::vector<Bytes> CorruptionsOf(const Bytes& valid)
{
    std::vector<Bytes> variants;
    for (size_t i = 0; i < valid.size(); ++i) {
        for (const uint8_t value : {uint8_t{0}, uint8_t{255}, static_cast<uint8_t>(~valid[i])}) {
            Bytes changed = valid;
            changed[i] = value;
            variants.push_back(changed);
        }
    }
    for (size_t length = 0; length < valid.size(); ++length) variants.emplace_back(valid.begin(), valid.begin() + length);
    return variants;
}

uint8_t SampleAt(const Bytes& document, int64_t imageDataOffset, int32_t width, int32_t height, int plane,
                 int32_t x, int32_t y)
{
    const int64_t pixels = int64_t{width} * height;
    return document.at(static_cast<size_t>(imageDataOffset + plane * pixels + int64_t{y} * width + x));
}

Rgb PixelAt(const Bytes& document, int64_t imageDataOffset, int32_t width, int32_t height, int32_t x, int32_t y)
{
    return {SampleAt(document, imageDataOffset, width, height, 0, x, y),
            SampleAt(document, imageDataOffset, width, height, 1, x, y),
            SampleAt(document, imageDataOffset, width, height, 2, x, y)};
}

}  // namespace varnel::test
