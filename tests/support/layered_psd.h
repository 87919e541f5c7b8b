// Layered documents written field by field: layer records with a rectangle,
// channels (raw, run-length, ZIP or ZIP with prediction), blend, opacity, flags,
// a mask and additional information blocks, then each layer's channel data; RGB
// or Grayscale, 8 or 16 bits.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "psd/document.h"
#include "psd_builder.h"

namespace varnel::test {

struct TestLayer {
    std::string name;
    int32_t top = 0, left = 0, bottom = 0, right = 0;
    // Id and samples row by row; in a 16-bit document two bytes a sample, high
    // byte first.
    std::vector<std::pair<int16_t, Bytes>> channels;
    int16_t compression = kCompressionRaw;  // of every channel
    uint8_t opacity = 255;
    bool hidden = false;
    const char* blend = "norm";
    uint8_t clipping = 0;
    // A user mask (channel -2): its rectangle and default colour.
    bool masked = false;
    int32_t maskTop = 0, maskLeft = 0, maskBottom = 0, maskRight = 0;
    uint8_t maskDefault = 0;
    // The mask data also holds a real user mask (channel -3) over the same
    // rectangle, as beside a vector mask.
    bool realMask = false;
    Bytes additional;  // additional layer information blocks
};

TestLayer Layer(const char* name, int32_t top, int32_t left, int32_t bottom, int32_t right);

// One solid colour over a layer's width × height, as channels 0, 1 and 2.
std::vector<std::pair<int16_t, Bytes>> Solid(const TestLayer& layer, Rgb colour);

// An additional layer information block: "8BIM", the key, the length, the data.
Bytes AdditionalBlock(const char key[5], const Bytes& data);

// How a layered document is stored around its layers.
struct LayeredForm {
    int32_t width = 4, height = 2;
    int16_t depth = 8;
    int16_t colourMode = kColourModeRgb;  // or Grayscale: each layer's channel 0 is its gray
    // A negative layer count, which says the composite's first extra channel (one
    // more plane, 255 throughout) is its transparency.
    bool mergedTransparency = false;
    // The composite: white throughout, or a different colour in every column.
    bool pictured = false;
    Bytes resources;  // the image resources section
    // The last layer's record cut short: the layer information ends this many
    // bytes into it, without the channels' data; 0 keeps it whole.
    size_t lastRecordBytes = 0;
    // A large document (version 2): the layer information's and each channel's
    // length in 8 bytes, run-length row counts in 4. Additional blocks are
    // written as given (LargeBlock gives an 8-byte length).
    bool large = false;
    // Additional information blocks after the global mask information.
    Bytes globalBlocks;
};

// An additional information block of a large document with an 8-byte length.
Bytes LargeBlock(const char key[5], const Bytes& data);

// A document of the given layers, bottom first; 4 x 2, RGB and 8-bit unless the
// form says otherwise.
Bytes LayeredDocument(const std::vector<TestLayer>& layers, const LayeredForm& form);
Bytes LayeredDocument(const std::vector<TestLayer>& layers, bool pictured = false);

// The layers of one fixture: a red base (run-length); a blue one at 50% half
// outside the canvas on the right (raw); a hidden green one in multiply mode; a
// green one over two pixels of the bottom row with a transparency channel (255,
// 0); a yellow one over the top row through a mask over its left two pixels
// (255, 0) whose default colour, 255, shows the rest.
std::vector<TestLayer> FlattenFixture();

// The layers for a 16-bit document: every sample s becomes the 16-bit value that
// reduces to s again, but whose low byte differs from s and whose high byte is
// s + 1 for s from 156 to 254 (s × 257 + 100; 65435 for 255), so that reading a
// wrong byte, or truncating, shows.
std::vector<TestLayer> Deepened(std::vector<TestLayer> layers);

// The layers for a Grayscale document: channel 0 of each stands for its gray,
// channels 1 and 2 are dropped.
std::vector<TestLayer> Grayed(std::vector<TestLayer> layers);

// Image resource 1057 (version info) as the format's own editor writes it:
// version 1, whether the composite is real (saved with the compatibility option
// on), a writer's and a reader's name, file version 1.
Bytes VersionInfoResource(bool realComposite);

// A solid-colour fill layer's block "SoCo": version 16 and a descriptor whose item
// "Clr " is a colour descriptor of class model holding the values as doubles,
// after them a colour name and a long-keyed number, as the editor adds for a
// colour from a book.
Bytes SolidColourBlock(const char model[5], const std::vector<std::pair<const char*, double>>& values);

}  // namespace varnel::test
