#include "layered_psd.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "psd/document.h"
#include "psd_builder.h"

namespace varnel::test {
namespace {

// Literal runs of at most 128 bytes over each row, after a table of the rows'
// counts.
Bytes RunLength(const Bytes& samples, size_t rows, bool wideCounts = false)
{
    const size_t width = samples.size() / rows;
    Bytes table, streams;
    for (size_t r = 0; r < rows; ++r) {
        Bytes stream;
        for (size_t x = 0; x < width; x += 128) {
            const size_t run = std::min<size_t>(128, width - x);
            stream.push_back(static_cast<uint8_t>(run - 1));
            const auto from = samples.begin() + static_cast<std::ptrdiff_t>(r * width + x);
            stream.insert(stream.end(), from, from + static_cast<std::ptrdiff_t>(run));
        }
        if (wideCounts) AppendBE32(table, static_cast<int32_t>(stream.size()));
        else AppendBE16(table, static_cast<int16_t>(stream.size()));
        streams.insert(streams.end(), stream.begin(), stream.end());
    }
    table.insert(table.end(), streams.begin(), streams.end());
    return table;
}

// Each sample of a row as its difference from the one before it (16-bit samples
// as 16-bit differences), the first kept.
Bytes Predicted(Bytes samples, size_t rows, int depth)
{
    const size_t width = samples.size() / rows;
    for (size_t r = 0; r < rows; ++r) {
        uint8_t* row = samples.data() + r * width;
        if (depth == 8) {
            for (size_t x = width; x-- > 1;) row[x] = static_cast<uint8_t>(row[x] - row[x - 1]);
            continue;
        }
        for (size_t x = width; x >= 4; x -= 2) {
            const auto value =
                static_cast<uint16_t>(((row[x - 2] << 8) | row[x - 1]) - ((row[x - 4] << 8) | row[x - 3]));
            row[x - 2] = static_cast<uint8_t>(value >> 8);
            row[x - 1] = static_cast<uint8_t>(value);
        }
    }
    return samples;
}

Bytes Deflated(const Bytes& samples)
{
    uLongf length = compressBound(static_cast<uLong>(samples.size()));
    Bytes deflated(length);
    if (compress2(deflated.data(), &length, samples.data(), static_cast<uLong>(samples.size()), 9) != Z_OK) return {};
    deflated.resize(length);
    return deflated;
}

// A channel's data: the compression word, then the rows as it says.
Bytes ChannelData(const Bytes& samples, int32_t rows, int16_t compression, int depth, bool large)
{
    Bytes data;
    AppendBE16(data, compression);
    Bytes stored = samples;
    if (rows > 0 && compression == kCompressionRunLength) stored = RunLength(samples, static_cast<size_t>(rows), large);
    if (compression == kCompressionZip) stored = Deflated(samples);
    if (compression == kCompressionZipPredicted)
        stored = Deflated(rows > 0 ? Predicted(samples, static_cast<size_t>(rows), depth) : samples);
    data.insert(data.end(), stored.begin(), stored.end());
    return data;
}

}  // namespace

TestLayer Layer(const char* name, int32_t top, int32_t left, int32_t bottom, int32_t right)
{
    TestLayer layer;
    layer.name = name;
    layer.top = top, layer.left = left, layer.bottom = bottom, layer.right = right;
    return layer;
}

// One solid colour over a layer's width × height, as channels 0, 1 and 2.
std::vector<std::pair<int16_t, Bytes>> Solid(const TestLayer& layer, Rgb colour)
{
    const auto samples = static_cast<size_t>((layer.bottom - layer.top) * (layer.right - layer.left));
    return {{0, Bytes(samples, colour.red)}, {1, Bytes(samples, colour.green)}, {2, Bytes(samples, colour.blue)}};
}

Bytes AdditionalBlock(const char key[5], const Bytes& data)
{
    Bytes block = {'8', 'B', 'I', 'M'};
    block.insert(block.end(), key, key + 4);
    AppendBE32(block, static_cast<int32_t>(data.size()));
    block.insert(block.end(), data.begin(), data.end());
    return block;
}

Bytes LargeBlock(const char key[5], const Bytes& data)
{
    Bytes block = {'8', 'B', 'I', 'M'};
    block.insert(block.end(), key, key + 4);
    AppendBE32(block, 0);
    AppendBE32(block, static_cast<int32_t>(data.size()));
    block.insert(block.end(), data.begin(), data.end());
    return block;
}

Bytes LayeredDocument(const std::vector<TestLayer>& layers, bool pictured)
{
    LayeredForm form;
    form.pictured = pictured;
    return LayeredDocument(layers, form);
}

Bytes LayeredDocument(const std::vector<TestLayer>& layers, const LayeredForm& form)
{
    PsdRecipe recipe;
    recipe.width = form.width;
    recipe.height = form.height;
    recipe.depth = form.depth;
    recipe.colourMode = form.colourMode;
    recipe.imageResources = form.resources;
    const int colours = form.colourMode == kColourModeGrayscale ? 1 : 3;
    recipe.channels = static_cast<int16_t>(colours + (form.mergedTransparency ? 1 : 0));
    // The composite: plane 0 takes the column's number when pictured, the other
    // colour planes 2 and 3; the transparency plane is 255.
    for (int plane = 0; plane < recipe.channels; ++plane)
        for (int32_t p = 0; p < recipe.width * recipe.height; ++p) {
            const int value = !form.pictured || plane >= colours ? 255
                              : plane == 0                       ? p % recipe.width % 256
                                                                 : plane + 1;
            if (form.depth == 16) AppendBE16(recipe.imageData, static_cast<int16_t>(value * 257));
            else recipe.imageData.push_back(static_cast<uint8_t>(value));
        }

    Bytes info;
    const auto count = static_cast<int16_t>(layers.size());
    AppendBE16(info, form.mergedTransparency ? static_cast<int16_t>(-count) : count);
    Bytes data;
    size_t lastRecord = 0;
    for (const TestLayer& layer : layers) {
        lastRecord = info.size();
        for (const int32_t edge : {layer.top, layer.left, layer.bottom, layer.right}) AppendBE32(info, edge);
        AppendBE16(info, static_cast<int16_t>(layer.channels.size()));
        for (const auto& [id, samples] : layer.channels) {
            const bool mask = id == -2 || id == -3;
            const Bytes channel = ChannelData(samples, mask ? layer.maskBottom - layer.maskTop
                                                            : layer.bottom - layer.top, layer.compression, form.depth,
                                              form.large);
            AppendBE16(info, id);
            if (form.large) AppendBE32(info, 0);  // the high half of an 8-byte length
            AppendBE32(info, static_cast<int32_t>(channel.size()));
            data.insert(data.end(), channel.begin(), channel.end());
        }
        info.insert(info.end(), {'8', 'B', 'I', 'M'});
        info.insert(info.end(), layer.blend, layer.blend + 4);
        info.insert(info.end(), {layer.opacity, layer.clipping, static_cast<uint8_t>(layer.hidden ? 2 : 0), 0});
        Bytes extra;
        if (layer.masked) {
            AppendBE32(extra, layer.realMask ? 36 : 20);
            for (const int32_t edge : {layer.maskTop, layer.maskLeft, layer.maskBottom, layer.maskRight})
                AppendBE32(extra, edge);
            extra.insert(extra.end(), {layer.maskDefault, 0});
            if (layer.realMask) {
                extra.insert(extra.end(), {0, layer.maskDefault});
                for (const int32_t edge : {layer.maskTop, layer.maskLeft, layer.maskBottom, layer.maskRight})
                    AppendBE32(extra, edge);
            } else {
                extra.insert(extra.end(), {0, 0});
            }
        } else {
            AppendBE32(extra, 0);
        }
        AppendBE32(extra, 0);  // no blending ranges
        extra.push_back(static_cast<uint8_t>(layer.name.size()));
        extra.insert(extra.end(), layer.name.begin(), layer.name.end());
        while (extra.size() % 4 != 0) extra.push_back(0);
        extra.insert(extra.end(), layer.additional.begin(), layer.additional.end());
        AppendBE32(info, static_cast<int32_t>(extra.size()));
        info.insert(info.end(), extra.begin(), extra.end());
    }
    if (form.lastRecordBytes > 0) {
        info.resize(lastRecord + form.lastRecordBytes);
    } else {
        info.insert(info.end(), data.begin(), data.end());
    }
    if (info.size() % 2 != 0) info.push_back(0);  // the layer information is padded to an even length
    if (form.large) {
        recipe.version = 2;
        recipe.large = true;
        AppendBE32(recipe.layerAndMask, 0);
    }
    AppendBE32(recipe.layerAndMask, static_cast<int32_t>(info.size()));
    recipe.layerAndMask.insert(recipe.layerAndMask.end(), info.begin(), info.end());
    AppendBE32(recipe.layerAndMask, 0);  // no global mask information
    recipe.layerAndMask.insert(recipe.layerAndMask.end(), form.globalBlocks.begin(), form.globalBlocks.end());
    return BuildPsd(recipe);
}

std::vector<TestLayer> FlattenFixture()
{
    TestLayer base = Layer("base", 0, 0, 2, 4);
    base.channels = Solid(base, {200, 0, 0});
    base.compression = kCompressionRunLength;
    TestLayer half = Layer("half", 0, 2, 2, 6);
    half.channels = Solid(half, {0, 0, 200});
    half.opacity = 128;
    TestLayer hidden = Layer("hidden", 0, 0, 2, 4);
    hidden.channels = Solid(hidden, {0, 255, 0});
    hidden.hidden = true;
    hidden.blend = "mul ";
    TestLayer alpha = Layer("alpha", 1, 0, 2, 2);
    alpha.channels = Solid(alpha, {0, 255, 0});
    alpha.channels.push_back({-1, {255, 0}});
    alpha.compression = kCompressionRunLength;
    TestLayer masked = Layer("masked", 0, 0, 1, 4);
    masked.channels = Solid(masked, {255, 255, 0});
    masked.masked = true;
    masked.maskTop = 0, masked.maskLeft = 0, masked.maskBottom = 1, masked.maskRight = 2;
    masked.maskDefault = 255;
    masked.channels.push_back({-2, {255, 0}});
    return {base, half, hidden, alpha, masked};
}

std::vector<TestLayer> Deepened(std::vector<TestLayer> layers)
{
    for (TestLayer& layer : layers)
        for (auto& [id, samples] : layer.channels) {
            Bytes deep;
            for (const uint8_t s : samples) AppendBE16(deep, static_cast<int16_t>(s == 255 ? 65435 : s * 257 + 100));
            samples = deep;
        }
    return layers;
}

std::vector<TestLayer> Grayed(std::vector<TestLayer> layers)
{
    for (TestLayer& layer : layers)
        layer.channels.erase(
            std::remove_if(layer.channels.begin(), layer.channels.end(),
                           [](const auto& channel) { return channel.first == 1 || channel.first == 2; }),
            layer.channels.end());
    return layers;
}

namespace {

void AppendUnicode(Bytes& bytes, const std::string& text)
{
    AppendBE32(bytes, static_cast<int32_t>(text.size()));
    for (const char c : text) AppendBE16(bytes, static_cast<int16_t>(c));
}

// A class id or key of four characters: a length of 0, then the four.
void AppendKey(Bytes& bytes, const char key[5])
{
    AppendBE32(bytes, 0);
    bytes.insert(bytes.end(), key, key + 4);
}

}  // namespace

Bytes VersionInfoResource(bool realComposite)
{
    Bytes data;
    AppendBE32(data, 1);
    data.push_back(realComposite ? 1 : 0);
    AppendUnicode(data, "Editor");
    AppendUnicode(data, "Editor 1.0");
    AppendBE32(data, 1);
    return ResourceBlock(1057, data);
}

Bytes SolidColourBlock(const char model[5], const std::vector<std::pair<const char*, double>>& values)
{
    Bytes colour;
    AppendUnicode(colour, "");
    AppendKey(colour, model);
    AppendBE32(colour, static_cast<int32_t>(values.size() + 2));
    for (const auto& [key, value] : values) {
        AppendKey(colour, key);
        colour.insert(colour.end(), {'d', 'o', 'u', 'b'});
        uint64_t bits = 0;
        std::memcpy(&bits, &value, sizeof bits);
        for (int shift = 56; shift >= 0; shift -= 8) colour.push_back(static_cast<uint8_t>(bits >> shift));
    }
    AppendKey(colour, "Nm  ");
    colour.insert(colour.end(), {'T', 'E', 'X', 'T'});
    AppendUnicode(colour, "Colour 1");
    const std::string bookId = "bookID";
    AppendBE32(colour, static_cast<int32_t>(bookId.size()));
    colour.insert(colour.end(), bookId.begin(), bookId.end());
    colour.insert(colour.end(), {'l', 'o', 'n', 'g'});
    AppendBE32(colour, 3060);

    Bytes data;
    AppendBE32(data, 16);
    AppendUnicode(data, "");
    AppendKey(data, "null");
    AppendBE32(data, 1);
    AppendKey(data, "Clr ");
    data.insert(data.end(), {'O', 'b', 'j', 'c'});
    data.insert(data.end(), colour.begin(), colour.end());
    return AdditionalBlock("SoCo", data);
}

}  // namespace varnel::test
