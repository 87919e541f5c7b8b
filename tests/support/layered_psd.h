// Layered documents written field by field: layer records with a rectangle,
// channels (raw or run-length), blend, opacity, flags, a mask and additional
// information blocks, then each layer's channel data.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "psd_builder.h"

namespace varnel::test {

struct TestLayer {
    std::string name;
    int32_t top = 0, left = 0, bottom = 0, right = 0;
    std::vector<std::pair<int16_t, Bytes>> channels;  // id, samples row by row
    bool runLength = false;
    uint8_t opacity = 255;
    bool hidden = false;
    const char* blend = "norm";
    uint8_t clipping = 0;
    // A user mask (channel -2): its rectangle and default colour.
    bool masked = false;
    int32_t maskTop = 0, maskLeft = 0, maskBottom = 0, maskRight = 0;
    uint8_t maskDefault = 0;
    Bytes additional;  // additional layer information blocks
};

TestLayer Layer(const char* name, int32_t top, int32_t left, int32_t bottom, int32_t right);

// One solid colour over a layer's width × height, as channels 0, 1 and 2.
std::vector<std::pair<int16_t, Bytes>> Solid(const TestLayer& layer, Rgb colour);

// An additional layer information block: "8BIM", the key, the length, the data.
Bytes AdditionalBlock(const char key[5], const Bytes& data);

// A 4 x 2 RGB document of the given layers, bottom first, and a composite white
// throughout or, when pictured, of a different colour in every column.
Bytes LayeredDocument(const std::vector<TestLayer>& layers, bool pictured = false);

// The layers of one fixture: a red base (run-length); a blue one at 50% half
// outside the canvas on the right (raw); a hidden green one in multiply mode; a
// green one over two pixels of the bottom row with a transparency channel (255,
// 0); a yellow one over the top row through a mask over its left two pixels
// (255, 0) whose default colour, 255, shows the rest.
std::vector<TestLayer> FlattenFixture();

}  // namespace varnel::test
