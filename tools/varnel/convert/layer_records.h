// The layer records of a document's layer information, framed: each record's
// rectangle, its channels and where each channel's data lies, its blend fields,
// mask, name and additional information blocks, every length checked against
// what holds it (the layer section, the layer information, the record's extra
// data). What a record describes is for its reader to judge (flatten.h refuses
// what it does not composite); nothing here refuses a record for what it says.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "convert/composite.h"

namespace varnel {

struct Rect {
    int32_t top = 0, left = 0, bottom = 0, right = 0;
    int64_t Width() const { return int64_t{right} - left; }
    int64_t Height() const { return int64_t{bottom} - top; }
};

// One channel of a layer: its id (0, 1, 2 the colours, -1 transparency, -2 the
// user mask) and where its data lie, the compression word first.
struct LayerChannelData {
    int16_t id = 0;
    int64_t position = 0;
    int64_t length = 0;
};

// An additional layer information block: its key and where its data lie.
struct LayerBlock {
    char key[4] = {};
    int64_t position = 0;
    int64_t length = 0;
};

struct LayerRecord {
    Rect rect;
    std::vector<LayerChannelData> channels;
    char blend[4] = {};
    uint8_t opacity = 255;
    uint8_t clipping = 0;
    uint8_t flags = 0;  // bit 1: hidden
    // The layer mask data, when it holds a rectangle: that, its default colour
    // and its flags (bit 1: the mask is disabled).
    bool hasMask = false;
    Rect maskRect;
    uint8_t maskDefault = 255;
    uint8_t maskFlags = 0;
    // The rectangle of the real user mask (channel -3), which the mask data
    // ends with when it holds more than the user mask.
    bool hasRealMask = false;
    Rect realMaskRect;
    std::string name;  // the stored bytes, at most 255
    // The blocks that lie whole within the extra data, in order; framing stops
    // quietly at one whose length runs past it.
    std::vector<LayerBlock> blocks;

    bool Hidden() const { return (flags & 2) != 0; }
    // Drawn by an editor: not hidden, over a rectangle with pixels.
    bool Visible() const { return !Hidden() && rect.Width() > 0 && rect.Height() > 0; }
};

struct LayerRecords {
    // A negative layer count: the composite's first extra channel is its
    // transparency.
    bool mergedTransparency = false;
    std::vector<LayerRecord> records;  // the bottom layer first
};

// Whether an additional information block with key has an 8-byte length in a
// large document (version 2); every other block's length is 4 bytes there too.
bool LargeBlockKey(const char key[4]);

// Frames the records of the layer information in the layer section of source.
// True with no records when the section holds no layer information (it is
// empty, or its layer information is shorter than a layer count, as where 16-bit
// layers are kept elsewhere). False with the reason in a sentence when the
// layer information runs past its section, a record or its extra data past the
// layer information, or a channel's data past the layer information.
bool ReadLayerRecords(DocumentSource& document, const SourceLayout& source, LayerRecords& layers, std::string& why);

}  // namespace varnel

namespace varnel {

// Writes bytes of a prepared section at offsets from its start.
using SectionWriter = std::function<bool(int64_t at, const uint8_t* data, int64_t length)>;

// The layer section of a large document (version 2) in a version 1 document's
// form: the layer information's length, each channel's, and those of the blocks
// LargeBlockKey names in 4 bytes, "8B64" signatures as "8BIM", the run-length
// row counts of the layers' channels in 2 bytes; everything else as it stands.
// length receives the section's new length; with write, the section is written
// through it, a block at a time. False with a sentence when the records do not
// frame, or what they hold does not fit a version 1 document's lengths.
bool NarrowLayerSection(DocumentSource& document, const SourceLayout& source, const SectionWriter* write,
                        int64_t& length, std::string& why);

}  // namespace varnel
