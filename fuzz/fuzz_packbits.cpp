// The host tool's prepare on arbitrary bytes. The first input byte chooses:
//   bit 0 set:   the PackBits decoder alone; the next two bytes (little-endian) are
//                the row length, the rest the stream, decoded into a buffer of
//                exactly that length and held to a plain reference decoder
//   bit 0 clear: the rest is a document for prepare (bit 1: --keep-layers, bit 2:
//                --flatten); a
//                prepared document must be one every command accepts, and the
//                preview's decoding must agree with prepare's (ZIP, Indexed and
//                layered documents included)
// Besides the sanitizers' findings, a broken promise is a finding.
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "psd/document.h"
#include "status.h"
#include "convert/layer_records.h"
#include "convert/packbits.h"
#include "convert/prepare.h"

namespace varnel::fuzz {
namespace {

// Decodes the whole stream without a row length. False when it ends inside a run.
bool ReferenceDecode(const uint8_t* in, size_t length, Bytes& out)
{
    size_t i = 0;
    while (i < length) {
        const int header = static_cast<int8_t>(in[i++]);
        if (header == -128) continue;
        if (header >= 0) {
            const size_t count = static_cast<size_t>(header) + 1;
            if (length - i < count) return false;
            out.insert(out.end(), in + i, in + i + count);
            i += count;
        } else {
            if (i >= length) return false;
            out.insert(out.end(), static_cast<size_t>(1 - header), in[i++]);
        }
    }
    return true;
}

void Decoder(const uint8_t* data, size_t size)
{
    if (size < 3) return;
    const int64_t rowLength = data[1] | (data[2] << 8);
    const uint8_t* stream = data + 3;
    const size_t streamLength = size - 3;
    Bytes row(static_cast<size_t>(rowLength));
    const PackBitsResult result = DecodePackBits(stream, static_cast<int64_t>(streamLength), row.data(), rowLength);
    Bytes reference;
    const bool whole = ReferenceDecode(stream, streamLength, reference);
    const bool fits = whole && static_cast<int64_t>(reference.size()) == rowLength;
    Require((result == PackBitsResult::kDecoded) == fits,
            std::string("the decoder says ") + DescribePackBits(result) + " where the reference decoder " +
                (fits ? "fills the row exactly" : "does not"));
    if (fits) Require(row == reference, "the decoder's row differs from the reference decoder's");
}

// Whether the layer records frame: beside a composite of one colour, prepare
// refuses records it cannot frame, which the preview does not read.
bool LayersFrame(const Bytes& document, const SourceLayout& source)
{
    BytesSource bytes(document);
    LayerRecords layers;
    std::string why;
    return ReadLayerRecords(bytes, source, layers, why);
}

void Prepare(const uint8_t* data, size_t size)
{
    const Bytes document(data + 1, data + size);
    const bool keepLayers = (data[0] & 2) != 0;
    const bool flatten = (data[0] & 4) != 0;
    Bytes prepared;
    std::string why;
    PreparePlan plan;
    const bool ok = PrepareDocument(document, keepLayers, prepared, why, flatten, &plan);
    Require(ok || !why.empty(), "prepare refused a document without saying why");
    // Flattening reads the layers, which the preview does not.
    if (plan.convertible && !keepLayers && !plan.flattens && LayersFrame(document, plan.source)) {
        Bytes planes;
        std::string previewWhy;
        const bool decoded = DecodeComposite(document, plan.source, planes, previewWhy);
        Require(decoded == ok, "the preview's decoding and prepare disagree: " + (ok ? previewWhy : why));
    }
    if (!ok) return;
    DocumentLayout layout;
    float status = ReadLayout(prepared.data(), static_cast<int64_t>(prepared.size()), layout);
    if (status == kStatusOk) status = CheckRgbPlanes(layout);
    Require(status == kStatusOk, "a prepared document is refused with " + std::to_string(status));
    const PsdHeader& header = layout.header;
    Require(header.depth == 8 && header.colourMode == kColourModeRgb && header.compression == 0,
            "a prepared document is not raw 8-bit RGB");
    Require(layout.fileLength == layout.imageData + layout.planeBytes * header.channels,
            "a prepared document's length is not its planes'");
}

}  // namespace
}  // namespace varnel::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    if ((data[0] & 1) != 0) {
        varnel::fuzz::Decoder(data, size);
    } else {
        varnel::fuzz::Prepare(data, size);
    }
    return 0;
}
