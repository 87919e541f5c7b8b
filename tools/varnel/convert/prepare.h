// `varnel prepare IN.psd OUT.psd [--keep-layers] [--flatten]`: turns a document as editors
// write it into one every command accepts and every editor shows as the library
// changes it. Run-length (PackBits) image data is decoded to raw, 16-bit samples
// are reduced to 8, a Grayscale document becomes RGB with three equal planes
// (extra channels such as transparency kept after them), and the layer section is
// emptied unless --keep-layers is given; image resources are kept. With
// --flatten, by itself where the version info (image resource 1057) says the
// composite is not real, or where it says nothing and the composite is a single
// colour while visible layers hold pixels, the composite's colour planes are
// drawn from the layers (see flatten.h). A large document (version 2) is written
// as version 1: its sides must be at most 30000, and layers kept are rewritten with
// the narrower lengths (layer_records.h). CMYK, Lab and 32-bit documents are
// converted to 8-bit sRGB (colour.h), Bitmap and Duotone read as gray. Documents it
// cannot convert (Multichannel, other depths), and layer records it keeps or reads
// that run past their section (layer_records.h), are refused with a sentence saying
// why.
//
// The document is read from the file in blocks and the prepared one written
// plane by plane in blocks of rows (see composite.h), so that memory stays at a
// few MiB whatever the document's size; only a document prepared over itself in
// a folder that takes no new file is prepared in memory first.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "convert/composite.h"
#include "psd/document.h"

namespace varnel {

using PrepareBytes = std::vector<uint8_t>;

// What a document's version info (image resource 1057) says of its stored
// composite: that it is the picture (real merged data), that it is not (the
// editor saved it without its compatibility option: the composite is white or a
// placeholder), or nothing: the resource is absent, or damaged (treated as absent).
enum class MergedData { kAbsent, kReal, kNotReal, kDamaged };

struct VersionInfo {
    MergedData merged = MergedData::kAbsent;
    std::string damage;  // why, when damaged
};

// What prepare does with a document, or why it cannot.
struct PreparePlan {
    bool convertible = false;
    std::string refusal;  // a sentence, when not convertible
    SourceLayout source;
    bool decodesRunLength = false;
    bool decodesZip = false;
    bool reducesDepth = false;
    bool expandsGrayscale = false;
    // CMYK, Lab and 32-bit documents: the colour planes made 8-bit sRGB through the
    // colour conversion (colour.h), from profile (the document's resource 1039,
    // or none: CMYK then takes the plain ink formula, inkFormula); the sRGB profile
    // replaces the document's. keptExtras are the extra channels carried after
    // red, green and blue; droppedSpots the spot channels left out.
    bool convertsColour = false;
    bool inkFormula = false;
    std::vector<uint8_t> profile;
    std::vector<int> keptExtras;
    int droppedSpots = 0;
    // Bitmap read as gray (1 = black), Duotone as its gray plane without its inks;
    // both then expand as Grayscale does. A 32-bit document's HDR toning block,
    // its colour mode data, is skipped.
    bool expandsBitmap = false;
    bool dropsDuotoneInks = false;
    bool skipsToning = false;
    // An Indexed document: its one channel of entries becomes red, green and blue
    // through the colour table, and where it names a transparent entry (image
    // resource 1047), a transparency plane follows them.
    bool mapsIndexed = false;
    int transparentIndex = -1;
    // For an Indexed document, red, green, blue and transparency of each entry.
    uint8_t lookup[4][256] = {};
    bool emptiesLayers = false;
    // The layers composited into the composite's colour planes (and into its
    // transparency plane, where the document has one); blankComposite when that
    // was chosen because the stored composite is a single colour beside
    // blankLayers visible layers with pixels.
    bool flattens = false;
    bool blankComposite = false;
    int blankLayers = 0;
    // A large document's layers kept: their section rewritten in a version 1
    // document's form (layer_records.h), of this length.
    bool narrowsLayers = false;
    int64_t narrowedLayersLength = 0;
    // What the version info says (DecideFlatten): where the composite is not
    // real, the layers are always flattened into it.
    MergedData mergedData = MergedData::kAbsent;
    // True when the output differs from the source in what the commands see.
    bool ChangesAnything() const
    {
        return decodesRunLength || decodesZip || reducesDepth || expandsGrayscale || mapsIndexed || flattens ||
               source.version == kLargeDocumentVersion || convertsColour;
    }
};

// Where the composite of a document lies and how it is stored.
CompositeShape ShapeOf(const SourceLayout& source);

// Reads the header and sections and judges the document; reads no image data.
PreparePlan PlanPrepare(DocumentSource& document, bool keepLayers);
PreparePlan PlanPrepare(const PrepareBytes& document, bool keepLayers);

// Reads image resource 1057, the first of its id: a 4-byte version, one byte
// saying whether the composite is real, the writer's and the reader's names (each
// a 4-byte count of UTF-16 units, then the units) and a 4-byte file version,
// every length checked against the block.
VersionInfo ReadVersionInfo(DocumentSource& document, const SourceLayout& source);

// How prepare speaks of a composite the version info says is not real (where
// the layers cannot be drawn in its place, flatten.h's refusal says what to do).
constexpr const char* kNotRealComposite =
    "its version info (image resource 1057) says the stored composite image is not real (the document was saved "
    "without the compatibility option)";
// Where such a document has no layer records: nothing else holds the picture.
constexpr const char* kOnlyPicture = "but it has no layers, so its composite, the only picture it holds, is kept";

// Whether the stored composite is a single colour while visible layers hold
// pixels, where the version info does not say whether the composite is real:
// visible receives their count (0 when not so). False with the reason
// when the composite cannot be decoded, or is a single colour beside layer
// records that cannot be framed (layer_records.h).
bool FindBlankComposite(DocumentSource& document, const PreparePlan& plan, int& visible, std::string& why);

// Completes a plan PlanPrepare accepted: flattens when asked, where the version
// info says the composite is not real (unless there are no layer records), or
// when the layers would be emptied beside a blank composite and the version info
// does not say the composite is real. Layer records kept or
// flattened must frame; records emptied unread need not, but beside a composite
// of one colour. False with the reason when they do not, or the composite
// cannot be decoded.
bool DecideFlatten(DocumentSource& document, PreparePlan& plan, bool flatten, std::string& why);

// Where the prepared document goes: a file being written, or bytes in memory.
class PreparedSink {
public:
    virtual ~PreparedSink() = default;
    virtual bool WriteAt(int64_t position, const uint8_t* data, int64_t length) = 0;
};

// Writes the prepared document of a plan PlanPrepare made (and DecideFlatten
// completed) for document into sink,
// its header and sections first, then plane by plane in blocks of rows. False
// with the refusal, the decoding error or the failed write.
bool WritePrepared(DocumentSource& document, const PreparePlan& plan, PreparedSink& sink, std::string& why);

// Decodes the composite image of a document PlanPrepare accepted into 8-bit
// planes, in the source's own colour mode and channel count, one plane after
// another. False with the reason in why (a corrupt run-length stream, data cut
// short, too large to hold).
bool DecodeComposite(const PrepareBytes& document, const SourceLayout& source, PrepareBytes& planes,
                     std::string& why);

// How a refusal for a composite of one colour beside layers with pixels begins.
constexpr const char* kBlankComposite = "the composite image is a single colour while the layers hold the picture";

// DecideFlatten (not asked) and WritePrepared into nothing: whether prepare
// would write the document, decoding every row, in a few MiB.
bool CheckPrepared(DocumentSource& document, const PreparePlan& plan, std::string& why);

// The prepared document's bytes, in memory. False with the refusal or the
// decoding error.
bool PrepareDocument(const PrepareBytes& document, bool keepLayers, PrepareBytes& prepared, std::string& why,
                     bool flatten = false, PreparePlan* plan = nullptr);

// Reads a whole file; false with the reason when it cannot be opened or read, or
// does not fit in memory.
bool ReadWholeFile(const char* path, PrepareBytes& bytes, std::string& why);

// Reads inPath, prepares it and writes outPath through the library's output
// writer, streaming; on any failure outPath is left as it was. plan, when given, receives
// what was planned for the document.
bool PrepareFile(const char* inPath, const char* outPath, bool keepLayers, std::string& why,
                 PreparePlan* plan = nullptr, bool flatten = false);

// The command: prints what it did; exit status 0, 1 when refused or failed, 2 for
// wrong arguments.
int RunPrepare(const std::vector<const char*>& arguments);

}  // namespace varnel
