#include "viewer/inspect.h"

#include <cstdio>
#include <cstring>

#include "status.h"
#include "io/file.h"
#include "viewer/file_cause.h"
#include "viewer/picture.h"
#include "viewer/png_file.h"
#include "viewer/shown_text.h"
#include "psd/document.h"
#include "psd/grayscale.h"
#include "psd/heal.h"
#include "psd/merge.h"
#include "psd/recolour.h"
#include "psd/thumbnail.h"

namespace varnel {
namespace {

std::string Number(int64_t value) { return std::to_string(value); }


std::string Decimal(double value)
{
    char text[40];
    std::snprintf(text, sizeof text, "%.0f", value);
    return text;
}

struct ParseOutcome {
    std::string reason;
};

// A parse that stopped where the file ends before a field, or where a section runs
// past the end.
ParseOutcome EndsBefore(const char* field, const std::string& at)
{
    return {"the file ends before " + std::string(field) + " at offset " + at + "; " +
                       RefusedWith(kStatusCannotRead)};
}

ParseOutcome PastEnd(const char* section, int64_t sectionLength, const std::string& at, int64_t length)
{
    return {std::string(section) + " (" + Number(sectionLength) + " bytes from offset " + at +
                       ") runs past the end of the file (" + Number(length) + " bytes); " +
                       RefusedWith(kStatusCannotRead)};
}

// Puts the record of where the parse stopped, and why, into words.
ParseOutcome ExplainParse(const DocumentLayout& layout)
{
    const PsdHeader& header = layout.header;
    const ParseRecord& record = layout.parse;
    const int64_t length = layout.fileLength;
    const std::string at = Number(record.position);
    ParseOutcome outcome;
    switch (record.stop) {
    case ParseStop::Accepted:
        break;
    case ParseStop::BadVersion:
        outcome.reason = "version " + Number(header.version) + " documents are " + RefusedWith(kStatusBadVersion) + " (only version " +
                         Number(kDocumentVersion) + ")";
        break;
    case ParseStop::ColourModeData:
        outcome.reason = "documents with colour mode data (" + Number(header.colourModeDataLength) +
                         " bytes here: indexed colour, duotone and the like) are " + RefusedWith(kStatusUnsupported);
        break;
    case ParseStop::Compressed:
        outcome.reason = "compressed image data (compression " + Number(header.compression) +
                         (header.compression == kCompressionRunLength ? ", run-length" : "") + ") is " +
                         RefusedWith(kStatusCompressed) + " (only raw data)";
        break;
    case ParseStop::ShorterThanSignature:
        outcome.reason = "the file is " + Number(length) + " bytes long, too short to be a PSD document; " +
                         RefusedWith(kStatusCannotRead);
        break;
    case ParseStop::ReadFailed:
        outcome.reason = "the file cannot be read; " + RefusedWith(kStatusCannotRead);
        break;
    case ParseStop::NotPsd:
        outcome.reason = "the file does not begin with \"8BPS\", so it is not a PSD document; " +
                         RefusedWith(kStatusCannotRead);
        break;
    case ParseStop::EndsInHeader:
        outcome.reason = "the file ends inside the header (" + Number(length) + " bytes); " + RefusedWith(kStatusCannotRead);
        break;
    case ParseStop::EndsBeforeResourcesLength:
        return EndsBefore("the image resources length", at);
    case ParseStop::ResourcesPastEnd:
        return PastEnd("the image resources section", header.imageResourcesLength, at, length);
    case ParseStop::EndsBeforeLayerLength:
        return EndsBefore("the layer and mask length", at);
    case ParseStop::LayersPastEnd:
        return PastEnd("the layer and mask section", header.layerAndMaskLength, at, length);
    case ParseStop::EndsBeforeCompression:
        return EndsBefore("the compression word", at);
    }
    return outcome;
}

// Why a command refused the document, for a refusal that CheckRgbPlanes gives too.
std::string RgbPlanesReason(const DocumentLayout& layout, float status)
{
    const PsdHeader& header = layout.header;
    if (status == kStatusUnsupported && header.depth != 8)
        return Number(header.depth) + "-bit documents are " + RefusedWith(status) + " (only 8 bits per channel)";
    if (status == kStatusUnsupported)
        return "documents with " + Number(header.channels) + " channel(s) are " + RefusedWith(status) +
               " (three colour planes are needed)";
    const int64_t room = layout.fileLength - layout.imageData;
    return "the file holds " + Number(room) + " bytes of image data, fewer than the three planes of " +
           Number(layout.planeBytes) + " bytes it declares; " + RefusedWith(status);
}

std::string SizeText(const DocumentLayout& layout)
{
    return Number(layout.header.width) + " x " + Number(layout.header.height);
}

// Whether check refuses the document for its colour mode: it accepts the same
// document read as RGB.
template <typename Check>
bool RefusedForColourMode(const DocumentLayout& layout, Check check)
{
    DocumentLayout asRgb = layout;
    asRgb.header.colourMode = kColourModeRgb;
    return check(layout) != kStatusOk && check(asRgb) == kStatusOk;
}

}  // namespace

std::string PreviewText(int32_t width, int32_t height, int channels, const char* how)
{
    static const char* const kKinds[] = {"", "Grayscale", "Grayscale with transparency", "RGB",
                                         "RGB with transparency"};
    std::string text = std::string(kKinds[channels]) + " PNG of " + Number(width) + " x " + Number(height) + how;
    if (!PngAvailable()) text += ", in the native build (this one writes no PNG files)";
    return text;
}

namespace {

// What the commands that read three colour planes do with a CMYK document: they
// do not look at the colour mode.
constexpr const char* kCmykPlanes =
    "; in this CMYK document they are C, M and Y, which the command treats as red, green and blue (K is left as it "
    "is), so the colours it matches and writes are not the ones shown";

// The same for a document of any colour mode but RGB, whose first three planes the
// commands take for red, green and blue.
std::string PlanesNote(int16_t colourMode)
{
    if (colourMode == kColourModeRgb) return "";
    if (colourMode == kColourModeCmyk) return kCmykPlanes;
    if (colourMode == kColourModeLab)
        return "; in this Lab document they are L, a and b, which the command treats as red, green and blue, so the "
               "colours it matches and writes are not the ones shown";
    return "; in this colour mode " + std::string(ColourModeName(colourMode)) +
           " document the first three planes are not red, green and blue, which the command takes them for, so the "
           "colours it matches and writes are not the ones shown";
}

// A verdict from a command's own check: accepted with the words given, refused
// for its planes in CheckRgbPlanes's words, or for the command's own rule in the
// words given for it.
Verdict Judge(const char* command, const DocumentLayout& layout, float status, const std::string& accepted,
              const std::string& ownRule)
{
    if (status == kStatusOk) return {command, status, accepted};
    if (status == CheckRgbPlanes(layout)) return {command, status, RgbPlanesReason(layout, status)};
    return {command, status, ownRule};
}

std::vector<Verdict> JudgeParsedDocument(const DocumentLayout& layout)
{
    const std::string mode = ColourModeName(layout.header.colourMode);
    const std::string size = SizeText(layout);
    const std::string withPartner = "with a partner of " + size + " (another size gives " +
                                    Code(kStatusSizeMismatch) + ")";
    const std::string planesNote = PlanesNote(layout.header.colourMode);
    std::vector<Verdict> verdicts;
    for (const char* command : {"SwapColorsPSD", "MakeStencilPSD"})
        verdicts.push_back(Judge(command, layout, CheckRecolourSource(layout),
                                 "recolours the three colour planes in place" + planesNote, ""));
    {
        const auto check = [](const DocumentLayout& l) { return CheckThumbnailSource(l, kSmallestThumbnailSize); };
        const std::string ownRule = RefusedForColourMode(layout, check)
                                        ? "colour mode " + mode + " documents are " + RefusedWith(kStatusUnsupported) +
                                              " (a thumbnail has three planes only)"
                                        : "";
        verdicts.push_back(Judge("CreateThumbnail", layout, check(layout),
                                 "for a SIZE of " + Number(kSmallestThumbnailSize) + " to " +
                                     Number(kLargestThumbnailSize) + " (other sizes give " +
                                     Code(kStatusBadThumbnailSize) + "); the thumbnail keeps 3 colour planes",
                                 ownRule));
    }
    {
        // The colour mode is checked before the planes: a refusal for it comes first.
        const float status = CheckGrayscaleSource(layout);
        Verdict verdict = Judge("RGBtoGrayscale", layout, status, "as the source; the output has one Grayscale plane", "");
        if (RefusedForColourMode(layout, CheckGrayscaleSource))
            verdict.reason = "colour mode " + mode + " documents are " + RefusedWith(status) + " (only RGB converts)";
        verdicts.push_back(verdict);
    }
    const std::string smallest = Number(kSmallestHealSide) + " x " + Number(kSmallestHealSide);
    verdicts.push_back(Judge("HealPSDfiles donor", layout, CheckHealDonor(layout), withPartner + planesNote,
                             "the donor is " + size + "; a donor under " + smallest + " is " +
                                 RefusedWith(kStatusTooSmall)));
    verdicts.push_back(Judge("HealPSDfiles base", layout, CheckHealPair(layout, layout), withPartner + planesNote,
                             "the base is " + size + ", and a donor of its size (under " + smallest + ") is " +
                                 RefusedWith(kStatusTooSmall)));
    verdicts.push_back(Judge("MergePSDfiles overlay", layout, CheckMergeOverlay(layout), withPartner + planesNote, ""));
    verdicts.push_back(Judge("MergePSDfiles base", layout, CheckMergePair(layout, layout), withPartner + planesNote, ""));
    {
        // ReadComposite fails only where PreviewPlanes does (or on a failed read):
        // the verdict reads no image data.
        int planes = 0;
        std::string why;
        Verdict verdict{"preview", kStatusOk, {}};
        if (PreviewPlanes(layout, planes, why)) {
            const PictureSize shown =
                ReducedSize(layout.header.width, layout.header.height, planes, kLargestPreviewBytes);
            verdict.reason = PreviewText(shown.width, shown.height, planes, "");
        } else {
            verdict.status = kStatusUnsupported;
            verdict.reason = why;
        }
        verdicts.push_back(verdict);
    }
    return verdicts;
}

const char* const kVerdictCommands[] = {"SwapColorsPSD",     "MakeStencilPSD",        "CreateThumbnail",
                                        "RGBtoGrayscale",    "HealPSDfiles donor",    "HealPSDfiles base",
                                        "MergePSDfiles overlay", "MergePSDfiles base", "preview"};

void PrintField(const char* name, const std::string& value) { Print(stdout, "  %-22s %s\n", name, value.c_str()); }

}  // namespace

std::string Code(float status)
{
    char text[16];
    std::snprintf(text, sizeof text, "%g", static_cast<double>(status));
    return text;
}

std::string RefusedWith(float status) { return "refused with " + Code(status); }

std::string DescribeParseFailure(const DocumentLayout& layout) { return ExplainParse(layout).reason; }

DocumentReport InspectDocument(const char* path)
{
    DocumentReport report;
    InputFile input(path);
    DocumentLayout layout;
    const float status = ReadLayout(input, layout);
    report.loaded = input.IsOpen() && input.Length() >= 0 && layout.parse.stop != ParseStop::ReadFailed;
    if (!report.loaded) {
        report.parseStatus = kStatusCannotRead;
        report.parseReason = "the file cannot be opened or read; every command refuses it with " +
                             Code(kStatusCannotRead);
        for (const char* command : kVerdictCommands)
            report.verdicts.push_back({command, kStatusCannotRead, "the file cannot be read; " +
                                                                       RefusedWith(kStatusCannotRead)});
        return report;
    }
    report.layout = layout;
    report.fileLength = layout.fileLength;
    report.parseStatus = status;
    if (report.parseStatus != kStatusOk) {
        report.parseReason = ExplainParse(report.layout).reason;
        for (const char* command : kVerdictCommands)
            report.verdicts.push_back({command, report.parseStatus, report.parseReason});
        return report;
    }
    report.verdicts = JudgeParsedDocument(layout);
    return report;
}

namespace {

// The report of a file that could be read, on stdout.
void PrintReport(const DocumentReport& report)
{
    const DocumentLayout& layout = report.layout;
    const PsdHeader& header = layout.header;
    // The fields the parse reached before it stopped (ParseStop's order); a failed
    // read shows none.
    const ParseStop reach = layout.parse.stop;
    PrintField("file length", Number(report.fileLength) + " bytes");
    if (reach >= ParseStop::NotPsd) {
        std::string signature;
        for (char c : header.signature) signature += (c >= 32 && c < 127) ? c : '.';
        PrintField("signature", "\"" + signature + "\"");
    }
    if (reach >= ParseStop::BadVersion) PrintField("version", Number(header.version));
    if (reach >= ParseStop::ColourModeData) {
        PrintField("channels", Number(header.channels));
        PrintField("height", Number(header.height) + " rows");
        PrintField("width", Number(header.width) + " columns");
        PrintField("depth", Number(header.depth) + " bits per channel");
        PrintField("colour mode", ColourModeName(header.colourMode));
        PrintField("colour mode data", Number(header.colourModeDataLength) + " bytes (length at offset " +
                                           Number(kColourModeDataLengthOffset) + ")");
    }
    if (reach >= ParseStop::ResourcesPastEnd && report.parseStatus != kStatusUnsupported)
        PrintField("image resources", Number(header.imageResourcesLength) + " bytes (length at offset " +
                                          Number(kImageResourcesLengthOffset) + ")");
    if (reach >= ParseStop::LayersPastEnd)
        PrintField("layer and mask info", Number(header.layerAndMaskLength) + " bytes (length at offset " +
                                              Number(kImageResourcesOffset + header.imageResourcesLength) + ")");
    if (reach >= ParseStop::Compressed) {
        const int64_t position = reach == ParseStop::Accepted ? layout.imageData - kCompressionBytes : layout.imageData;
        PrintField("compression", Number(header.compression) + (header.compression == kCompressionRaw ? " (raw)" : "") +
                                      " at offset " + Number(position));
    }
    if (reach == ParseStop::Accepted) {
        const int64_t room = report.fileLength - layout.imageData;
        const int64_t bytesPerSample = header.depth > 8 ? (header.depth + 7) / 8 : 1;
        // In floating point: a huge height, width and channel count must not overflow.
        const double declared = static_cast<double>(layout.planeBytes) * static_cast<double>(bytesPerSample) *
                                (header.channels > 0 ? header.channels : 0);
        PrintField("image data offset", Number(layout.imageData));
        PrintField("image data", Number(room) + " bytes in the file; " + Number(header.channels) + " plane(s) of " +
                                     Number(layout.planeBytes * bytesPerSample) + " bytes make " + Decimal(declared));
        Print(stdout, "  the library's parse accepts the header (%s)\n", Code(kStatusOk).c_str());
    } else {
        Print(stdout, "  the library's parse refuses it: %s\n", Shown(report.parseReason).c_str());
    }

    const auto printHints = [&report]() {
        if (report.prepareHints.empty()) return;
        Print(stdout, "\n`varnel prepare`:\n");
        for (const std::string& hint : report.prepareHints) Print(stdout, "  %s\n", Shown(hint).c_str());
    };
    if (report.parseStatus != kStatusOk) {
        const Verdict& preview = report.verdicts.back();
        Print(stdout, "\nevery command refuses it with %s; %s\n", Code(report.parseStatus).c_str(),
              preview.status == kStatusOk ? Shown("preview: " + preview.reason).c_str() : "there is no preview");
        printHints();
        return;
    }
    Print(stdout, "\nwhat each command would do with it:\n");
    for (const Verdict& verdict : report.verdicts) {
        const std::string reason = Shown(verdict.reason);
        if (verdict.status == kStatusOk) {
            Print(stdout, "  %-22s accepted: %s\n", verdict.command.c_str(), reason.c_str());
        } else if (verdict.command == "preview") {
            Print(stdout, "  %-22s not available: %s\n", verdict.command.c_str(), reason.c_str());
        } else {
            Print(stdout, "  %-22s refused: %s\n", verdict.command.c_str(), reason.c_str());
        }
    }
    printHints();
}

// Whether the file is no document the tool can show at all: every command
// refuses it with -1 (it is not a PSD document, or it is cut short) and there is
// no preview either.
bool Unreadable(const DocumentReport& report)
{
    for (const Verdict& verdict : report.verdicts)
        if (verdict.status != kStatusCannotRead && (verdict.command != "preview" || verdict.status == kStatusOk))
            return false;
    return true;
}

}  // namespace

int RunInfo(const char* path, const DocumentReport& report)
{
    if (!report.loaded) {
        Print(stderr, "varnel: cannot read %s: %s\n", Shown(path).c_str(), Shown(report.parseReason).c_str());
        return 1;
    }
    // The path, and reasons that may name a layer or a key from the document, are
    // shown escaped: the document's bytes never reach the terminal as they are.
    Print(stdout, "%s\n", Shown(path).c_str());
    PrintReport(report);
    if (!Unreadable(report)) return 0;
    std::fflush(stdout);
    Print(stderr, "varnel: %s; every command refuses it with %s\n", Shown(CannotRead(path)).c_str(),
                 Code(kStatusCannotRead).c_str());
    return 1;
}

}  // namespace varnel
