// The layers of a document composited into one picture, a band of rows at a
// time: normal blend only, each layer's opacity, its transparency channel (-1)
// and its user mask (-2), solid-colour fill layers in their colour, hidden
// layers skipped, bottom layer first. The colour planes are composited over
// white (as editors store the composite of a layered document), and the layers'
// combined coverage is given as a transparency plane.
// Memory: one band of output (about kFlattenBandBytes per plane) and, for each
// layer channel, the band's rows decoded and the compressed bytes behind them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "convert/composite.h"

namespace varnel {

struct LayerRecord;

// The samples of one band's plane the flattener aims at, in bytes.
constexpr int64_t kFlattenBandBytes = int64_t{256} << 10;

class Flattener {
public:
    Flattener();
    ~Flattener();
    Flattener(const Flattener&) = delete;
    Flattener& operator=(const Flattener&) = delete;

    // Frames the layer records (layer_records.h) and refuses in a sentence
    // naming the layer what it does not composite, ending in what to do (where
    // the document holds no real composite: save it again with one). Opens a
    // reader on each channel of each visible layer; a solid-colour fill (block
    // "SoCo", an RGB or Gray colour) is drawn in its colour over the canvas,
    // through its user mask.
    bool Open(DocumentSource& document, const SourceLayout& source, std::string& why, bool noRealComposite = false);

    // The canvas rows of one band.
    int64_t RowsPerBand() const { return bandRows_; }

    // Composites canvas rows first to first + count (at most RowsPerBand) into
    // red, green, blue and coverage, count × width bytes each.
    bool Flatten(int64_t first, int64_t count, uint8_t* planes[4], std::string& why);

    // Visible layers with pixels (after Open).
    int VisibleLayers() const { return static_cast<int>(layers_.size()); }

    // Whether the document says its first extra channel is the composite's
    // transparency (a negative layer count).
    bool MergedTransparency() const { return mergedTransparency_; }

private:
    struct Layer;
    // Opens a reader on each channel of a shown record that draws, into layer;
    // countBytes: the width of its run-length row counts (composite.h).
    static bool OpenChannels(DocumentSource& document, const LayerRecord& record, int depth, bool gray, Layer& layer,
                             std::string& why, int countBytes = 2);
    std::vector<std::unique_ptr<Layer>> layers_;
    int32_t width_ = 0;
    int64_t bandRows_ = 1;
    bool mergedTransparency_ = false;
    std::vector<uint32_t> colour_[3];
    std::vector<uint32_t> cover_;
};

}  // namespace varnel
