#include "layered_psd.h"

#include <algorithm>

#include "psd/document.h"
#include "psd_builder.h"

namespace varnel::test {
namespace {

// A channel's data: the compression word, then raw rows or a row table and
// literal runs.
Bytes ChannelData(const Bytes& samples, int32_t rows, bool runLength)
{
    Bytes data;
    AppendBE16(data, runLength ? kCompressionRunLength : kCompressionRaw);
    if (!runLength || rows == 0) {
        data.insert(data.end(), samples.begin(), samples.end());
        return data;
    }
    const size_t width = samples.size() / static_cast<size_t>(rows);
    Bytes streams;
    for (int32_t r = 0; r < rows; ++r) {
        Bytes stream;
        for (size_t x = 0; x < width; x += 128) {
            const size_t run = std::min<size_t>(128, width - x);
            stream.push_back(static_cast<uint8_t>(run - 1));
            const auto from = samples.begin() + static_cast<std::ptrdiff_t>(r * width + x);
            stream.insert(stream.end(), from, from + static_cast<std::ptrdiff_t>(run));
        }
        AppendBE16(data, static_cast<int16_t>(stream.size()));
        streams.insert(streams.end(), stream.begin(), stream.end());
    }
    data.insert(data.end(), streams.begin(), streams.end());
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

// A 4 x 2 RGB document of the given layers, bottom first, and a composite white
// throughout or, when pictured, of a different colour in every column.
Bytes LayeredDocument(const std::vector<TestLayer>& layers, bool pictured)
{
    PsdRecipe recipe = RgbRecipe(4, 2, [pictured](int32_t x, int32_t) {
        return pictured ? Rgb{static_cast<uint8_t>(x), 2, 3} : Rgb{255, 255, 255};
    });
    Bytes info;
    AppendBE16(info, static_cast<int16_t>(layers.size()));
    Bytes data;
    for (const TestLayer& layer : layers) {
        for (const int32_t edge : {layer.top, layer.left, layer.bottom, layer.right}) AppendBE32(info, edge);
        AppendBE16(info, static_cast<int16_t>(layer.channels.size()));
        for (const auto& [id, samples] : layer.channels) {
            const bool mask = id == -2;
            const Bytes channel = ChannelData(samples, mask ? layer.maskBottom - layer.maskTop
                                                            : layer.bottom - layer.top, layer.runLength);
            AppendBE16(info, id);
            AppendBE32(info, static_cast<int32_t>(channel.size()));
            data.insert(data.end(), channel.begin(), channel.end());
        }
        info.insert(info.end(), {'8', 'B', 'I', 'M'});
        info.insert(info.end(), layer.blend, layer.blend + 4);
        info.insert(info.end(), {layer.opacity, layer.clipping, static_cast<uint8_t>(layer.hidden ? 2 : 0), 0});
        Bytes extra;
        if (layer.masked) {
            AppendBE32(extra, 20);
            for (const int32_t edge : {layer.maskTop, layer.maskLeft, layer.maskBottom, layer.maskRight})
                AppendBE32(extra, edge);
            extra.insert(extra.end(), {layer.maskDefault, 0, 0, 0});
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
    info.insert(info.end(), data.begin(), data.end());
    AppendBE32(recipe.layerAndMask, static_cast<int32_t>(info.size()));
    recipe.layerAndMask.insert(recipe.layerAndMask.end(), info.begin(), info.end());
    AppendBE32(recipe.layerAndMask, 0);  // no global mask information
    return BuildPsd(recipe);
}

// The layers of one fixture: a red base (run-length); a blue one at 50% half
// outside the canvas on the right (raw); a hidden green one in multiply mode; a
// green one over two pixels of the bottom row with a transparency channel (255,
// 0); a yellow one over the top row through a mask over its left two pixels
// (255, 0) whose default colour, 255, shows the rest.
std::vector<TestLayer> FlattenFixture()
{
    TestLayer base = Layer("base", 0, 0, 2, 4);
    base.channels = Solid(base, {200, 0, 0});
    base.runLength = true;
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
    alpha.runLength = true;
    TestLayer masked = Layer("masked", 0, 0, 1, 4);
    masked.channels = Solid(masked, {255, 255, 0});
    masked.masked = true;
    masked.maskTop = 0, masked.maskLeft = 0, masked.maskBottom = 1, masked.maskRight = 2;
    masked.maskDefault = 255;
    masked.channels.push_back({-2, {255, 0}});
    return {base, half, hidden, alpha, masked};
}

}  // namespace varnel::test
