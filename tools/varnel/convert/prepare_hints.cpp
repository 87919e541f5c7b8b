#include "convert/prepare_hints.h"

#include <string>

#include "status.h"
#include "io/file.h"
#include "convert/composite.h"
#include "convert/layer_records.h"
#include "convert/prepare.h"
#include "convert/preview.h"
#include "viewer/file_cause.h"
#include "viewer/picture.h"
#include "psd/document.h"

namespace varnel {
namespace {

constexpr const char* kPrepareFixes = "; `varnel prepare` makes it readable";

// A large document (version 2), which the library refuses: what prepare reads
// of it, and whether prepare writes it as a version 1 document. False for
// other documents.
bool AddLargeDocumentHints(DocumentSource& document, const PreparePlan& plan, DocumentReport& report)
{
    if (plan.source.version != kLargeDocumentVersion) return false;
    const SourceLayout& source = plan.source;
    report.prepareHints.push_back(
        "large document (version 2, .psb): " + std::to_string(source.width) + " x " + std::to_string(source.height) +
        ", " + std::to_string(source.channels) + " channel(s) of " + std::to_string(source.depth) + " bits, " +
        ColourModeName(source.colourMode) + ", compression " + std::to_string(source.compression) +
        ", layer and mask information " + std::to_string(source.layersLength) + " bytes (8-byte length)");
    std::string why;
    if (!plan.convertible) {
        report.prepareHints.push_back("`varnel prepare` cannot convert it: " + plan.refusal);
    } else if (!CheckPrepared(document, plan, why)) {
        report.prepareHints.push_back("`varnel prepare` cannot convert it: " + why);
    } else {
        report.prepareHints.push_back("large document: " + RefusedWith(kStatusBadVersion) + kPrepareFixes +
                                      " (a version 1 document" +
                                      (plan.emptiesLayers ? ", its layer section emptied)" : ")"));
        for (Verdict& verdict : report.verdicts)
            if (verdict.status == kStatusBadVersion) verdict.reason += kPrepareFixes;
    }
    return true;
}

// Which composite prepare writes, as the version info (image resource 1057)
// decides it: the stored one where it says it is real; the layers drawn where it
// says it is not (a warning: the composite seen now is not the picture); without
// it, the stored one unless it is one colour beside visible layers with pixels.
// True where the composite is not real.
bool AddCompositeHint(DocumentSource& document, const PreparePlan& plan, DocumentReport& report)
{
    const VersionInfo info = ReadVersionInfo(document, plan.source);
    switch (info.merged) {
    case MergedData::kReal:
        report.prepareHints.push_back("composite: real, as its version info (image resource 1057) says; `varnel "
                                      "prepare` keeps it, also where it is one colour");
        break;
    case MergedData::kNotReal: {
        LayerRecords layers;
        std::string why;
        if (ReadLayerRecords(document, plan.source, layers, why) && layers.records.empty()) {
            report.prepareHints.push_back("composite: " + std::string(kNotRealComposite) + ", " + kOnlyPicture +
                                          " by `varnel prepare`");
            return false;
        }
        report.prepareHints.push_back("warning: " + std::string(kNotRealComposite) +
                                      "; `varnel prepare` draws the picture from the layers in its place");
        return true;
    }
    case MergedData::kDamaged:
        report.prepareHints.push_back("composite: " + info.damage + "; `varnel prepare` judges the composite as if "
                                      "it were absent");
        break;
    case MergedData::kAbsent:
        if (plan.source.layersLength > 0)
            report.prepareHints.push_back("composite: no version info (image resource 1057) says whether it is "
                                          "real; `varnel prepare` keeps it unless it is one colour beside visible "
                                          "layers with pixels");
        break;
    }
    return false;
}

// What prepare does to a CMYK, Lab, 32-bit, Bitmap or Duotone document, as hints.
void AddColourModeHints(const PreparePlan& plan, DocumentReport& report)
{
    const int16_t mode = plan.source.colourMode;
    const std::string refused = RefusedWith(kStatusUnsupported);
    const std::string profile = plan.inkFormula ? " with the plain ink formula: it carries no colour profile)"
                                                : " through its colour profile)";
    if (plan.convertsColour && mode == kColourModeCmyk && plan.source.depth != 32)
        report.prepareHints.push_back("CMYK: the commands read its inks as red, green and blue; `varnel prepare` makes "
                                      "it RGB (8-bit sRGB" + profile);
    if (plan.convertsColour && mode == kColourModeLab)
        report.prepareHints.push_back("Lab: the commands read its lightness and a and b axes as red, green and blue; "
                                      "`varnel prepare` makes it RGB (8-bit sRGB)");
    if (plan.convertsColour && plan.source.depth == 32)
        report.prepareHints.push_back("32 bits per channel: " + refused + kPrepareFixes + " (8-bit sRGB, as the " +
                                      "editor shows it" + (plan.skipsToning ? "; its HDR toning block skipped)" : ")"));
    if (plan.expandsBitmap)
        report.prepareHints.push_back("Bitmap: " + refused + kPrepareFixes + " (gray, 1 as black, in RGB)");
    if (plan.dropsDuotoneInks)
        report.prepareHints.push_back("Duotone: " + refused + kPrepareFixes +
                                      " (its gray plane in RGB; the inks are dropped)");
    if (plan.droppedSpots > 0)
        report.prepareHints.push_back(std::to_string(plan.droppedSpots) + " spot channel(s): `varnel prepare` drops "
                                      "them");
}

// The hints of `varnel prepare` for a document, and the refusals it fixes marked
// in the verdicts. A document the library refuses is prepared into nothing, block
// by block, so that a hint never promises what prepare would then refuse.
void AddPrepareHints(const char* path, DocumentReport& report)
{
    InputFile input(path);
    if (!input.IsOpen() || input.Length() < 0) return;
    FileSource document(input);
    std::string why;
    const PreparePlan plan = PlanPrepare(document, false);
    if (AddLargeDocumentHints(document, plan, report)) return;
    bool refused = false;
    for (const Verdict& verdict : report.verdicts)
        refused = refused || verdict.status == kStatusCompressed || verdict.status == kStatusUnsupported;
    if (AddCompositeHint(document, plan, report)) {
        if (!CheckPrepared(document, plan, why))
            report.prepareHints.push_back("`varnel prepare` cannot convert it: " + why);
        return;
    }
    // A composite of one colour beside layers with pixels: what the commands
    // would change is not the picture, and prepare flattens the layers into it.
    int blankLayers = 0;
    if (plan.convertible && !FindBlankComposite(document, plan, blankLayers, why)) {
        report.prepareHints.push_back("`varnel prepare` cannot convert it: " + why);
        return;
    }
    if (blankLayers > 0) {
        report.prepareHints.push_back("warning: " + std::string(kBlankComposite) + " (" +
                                      std::to_string(blankLayers) + " visible layer(s) hold pixels); `varnel "
                                      "prepare` flattens the layers into the composite");
        if (!CheckPrepared(document, plan, why))
            report.prepareHints.push_back("`varnel prepare` cannot convert it: " + why);
        return;
    }
    // CMYK and Lab planes the commands would take for RGB: prepare converts them
    // even where the commands accept the document.
    const bool convertsMode = plan.convertible && (plan.convertsColour || plan.expandsBitmap || plan.dropsDuotoneInks);
    if (!refused && !convertsMode) {
        if (plan.convertible && plan.source.layersLength > 0)
            report.prepareHints.push_back("layers: editors that draw the layers show no change after a command; "
                                          "`varnel prepare` empties the layer section so that they draw the "
                                          "composite");
        return;
    }
    if (!plan.convertible) {
        report.prepareHints.push_back("`varnel prepare` cannot convert it: " + plan.refusal);
        return;
    }
    if (!CheckPrepared(document, plan, why)) {
        report.prepareHints.push_back("`varnel prepare` cannot convert it: " + why);
        return;
    }
    if (!plan.ChangesAnything()) return;
    if (plan.decodesRunLength)
        report.prepareHints.push_back("run-length compressed: " + RefusedWith(kStatusCompressed) + kPrepareFixes);
    if (plan.decodesZip)
        report.prepareHints.push_back("ZIP-compressed: " + RefusedWith(kStatusCompressed) + kPrepareFixes);
    if (plan.mapsIndexed)
        report.prepareHints.push_back("Indexed colour: " + RefusedWith(kStatusUnsupported) + kPrepareFixes +
                                      " (RGB through its colour table" +
                                      (plan.transparentIndex >= 0 ? ", its transparent entry as transparency)" : ")"));
    if (plan.reducesDepth)
        report.prepareHints.push_back("16 bits per channel: " + RefusedWith(kStatusUnsupported) + kPrepareFixes +
                                      " (8 bits, rounded)");
    AddColourModeHints(plan, report);
    if (plan.expandsGrayscale && plan.source.colourMode == kColourModeGrayscale)
        report.prepareHints.push_back("Grayscale: " + RefusedWith(kStatusUnsupported) +
                                      " by the commands that need three colour planes and by RGBtoGrayscale" +
                                      kPrepareFixes + " (RGB, three equal planes)");
    if (plan.emptiesLayers) report.prepareHints.push_back("layers: prepare empties the layer section, so that "
                                                          "editors draw the composite");
    for (Verdict& verdict : report.verdicts)
        if (verdict.status == kStatusCompressed || verdict.status == kStatusUnsupported)
            verdict.reason += kPrepareFixes;
}

bool IsLargeDocument(const DocumentReport& report)
{
    return report.parseStatus == kStatusBadVersion && report.layout.header.version == kLargeDocumentVersion;
}

// The preview of a run-length or 16-bit document (or a large one), which the library's reading
// cannot show, decoded from the file into a picture of bounded size.
void JudgeFilePreview(const char* path, DocumentReport& report)
{
    for (Verdict& verdict : report.verdicts) {
        if (verdict.command != "preview" || verdict.status == kStatusOk) continue;
        if (report.parseStatus != kStatusCompressed && report.layout.header.depth != 16 &&
            report.layout.header.colourMode != kColourModeIndexed && !IsLargeDocument(report))
            continue;
        Picture picture;
        std::string why;
        if (!ReadFileComposite(path, picture, why, kLargestPreviewBytes)) {
            verdict.status = kStatusUnsupported;
            verdict.reason = why;
            continue;
        }
        verdict.status = kStatusOk;
        verdict.reason =
            PreviewText(picture.width, picture.height, picture.channels, ", decoded as prepare decodes it");
    }
}

}  // namespace

DocumentReport InspectWithPrepare(const char* path)
{
    DocumentReport report = InspectDocument(path);
    if (!report.loaded) {
        // Why, from the file itself, in place of the list of what -1 can mean.
        const std::string cause = DocumentFileCause(path);
        if (cause.empty()) return report;
        report.parseReason = cause + "; every command refuses it with " + Code(kStatusCannotRead);
        for (Verdict& verdict : report.verdicts) verdict.reason = cause + "; " + RefusedWith(kStatusCannotRead);
        return report;
    }
    JudgeFilePreview(path, report);
    AddPrepareHints(path, report);
    return report;
}

bool PrepareWouldFix(const char* path)
{
    InputFile input(path);
    if (!input.IsOpen() || input.Length() < 0) return false;
    FileSource document(input);
    const PreparePlan plan = PlanPrepare(document, false);
    return plan.convertible && plan.ChangesAnything();
}

}  // namespace varnel
