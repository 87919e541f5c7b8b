#include "viewer/inspect.h"

#include <cstdio>
#include <cstring>

#include "status.h"
#include "viewer/picture.h"
#include "viewer/png_file.h"
#include "psd/document.h"

namespace varnel {
namespace {

// How far ParsePsdHeader got through the header before it stopped; the fields
// it had not reached yet are not shown.
enum class Reach { Nothing, Signature, Version, Fields, ResourcesLength, LayerLength, Compression, Done };

constexpr int kMinimumHealSize = 100;

std::string Number(int64_t value) { return std::to_string(value); }

std::string Decimal(double value)
{
    char text[40];
    std::snprintf(text, sizeof text, "%.0f", value);
    return text;
}

struct ParseOutcome {
    Reach reach = Reach::Nothing;
    std::string reason;
};

// A parse that stopped where the file ends before a field, or where a section runs
// past the end.
ParseOutcome EndsBefore(Reach reach, const char* field, const std::string& at)
{
    return {reach, "the file ends before " + std::string(field) + " at offset " + at + "; refused with -1"};
}

ParseOutcome PastEnd(Reach reach, const char* section, int64_t sectionLength, const std::string& at, int64_t length)
{
    return {reach, std::string(section) + " (" + Number(sectionLength) + " bytes from offset " + at +
                       ") runs past the end of the file (" + Number(length) + " bytes); refused with -1"};
}

// Puts the record of where ParsePsdHeader stopped, and why, into words.
ParseOutcome ExplainParse()
{
    const PsdHeader& header = DocumentHeader();
    const ParseRecord& record = DocumentParseRecord();
    const int64_t length = DocumentLength();
    const std::string at = Number(record.position);
    ParseOutcome outcome;
    switch (record.stop) {
    case ParseStop::Accepted:
        outcome.reach = Reach::Done;
        break;
    case ParseStop::BadVersion:
        outcome.reach = Reach::Version;
        outcome.reason = "version " + Number(header.version) + " documents are refused with -2 (only version 1)";
        break;
    case ParseStop::ColourModeData:
        outcome.reach = Reach::Fields;
        outcome.reason = "documents with colour mode data (" + Number(header.colourModeDataLength) +
                         " bytes here: indexed colour, duotone and the like) are refused with -3";
        break;
    case ParseStop::Compressed:
        outcome.reach = Reach::Compression;
        outcome.reason = "compressed image data (compression " + Number(header.compression) +
                         (header.compression == kCompressionRunLength ? ", run-length" : "") + ") is refused with -4 (only raw data)";
        break;
    case ParseStop::ShorterThanSignature:
        outcome.reason = "the file is " + Number(length) + " bytes long, too short to be a PSD document; refused with -1";
        break;
    case ParseStop::ReadFailed:
        outcome.reason = "the file cannot be read; refused with -1";
        break;
    case ParseStop::NotPsd:
        outcome.reach = Reach::Signature;
        outcome.reason = "the file does not begin with \"8BPS\", so it is not a PSD document; refused with -1";
        break;
    case ParseStop::EndsInHeader:
        outcome.reach = Reach::Signature;
        outcome.reason = "the file ends inside the header (" + Number(length) + " bytes); refused with -1";
        break;
    case ParseStop::EndsBeforeResourcesLength:
        return EndsBefore(Reach::Fields, "the image resources length", at);
    case ParseStop::ResourcesPastEnd:
        return PastEnd(Reach::ResourcesLength, "the image resources section", header.imageResourcesLength, at, length);
    case ParseStop::EndsBeforeLayerLength:
        return EndsBefore(Reach::ResourcesLength, "the layer and mask length", at);
    case ParseStop::LayersPastEnd:
        return PastEnd(Reach::LayerLength, "the layer and mask section", header.layerAndMaskLength, at, length);
    case ParseStop::EndsBeforeCompression:
        return EndsBefore(Reach::LayerLength, "the compression word", at);
    }
    return outcome;
}

// The checks the commands that read three 8-bit colour planes make after the parse.
Verdict JudgeRgbPlanes(const std::string& command)
{
    const PsdHeader& header = DocumentHeader();
    const float status = CheckRgbPlanes();
    Verdict verdict{command, status, {}};
    if (status == kStatusOk) return verdict;
    if (status == kStatusUnsupported && header.depth != 8) {
        verdict.reason = Number(header.depth) + "-bit documents are refused with -3 (only 8 bits per channel)";
    } else if (status == kStatusUnsupported) {
        verdict.reason = "documents with " + Number(header.channels) +
                         " channel(s) are refused with -3 (three colour planes are needed)";
    } else {
        const int64_t room = DocumentLength() - ImageDataOffset();
        verdict.reason = "the file holds " + Number(room) + " bytes of image data, fewer than the three planes of " +
                         Number(PlaneBytes()) + " bytes it declares; refused with -1";
    }
    return verdict;
}

std::string SizeText()
{
    const PsdHeader& header = DocumentHeader();
    return Number(header.width) + " x " + Number(header.height);
}

}  // namespace

std::string PreviewText(const Picture& picture, const char* how)
{
    static const char* const kKinds[] = {"", "Grayscale", "Grayscale with transparency", "RGB",
                                         "RGB with transparency"};
    std::string text = std::string(kKinds[picture.channels]) + " PNG of " + Number(picture.width) + " x " +
                       Number(picture.height) + how;
    if (!PngAvailable()) text += ", in the native build (this one writes no PNG files)";
    return text;
}

namespace {

// What the commands that read three colour planes do with a CMYK document: they
// do not look at the colour mode.
constexpr const char* kCmykPlanes =
    "; in this CMYK document they are C, M and Y, which the command treats as red, green and blue (K is left as it "
    "is), so the colours it matches and writes are not the ones shown";

std::vector<Verdict> JudgeParsedDocument()
{
    const PsdHeader& header = DocumentHeader();
    std::vector<Verdict> verdicts;
    for (const char* command : {"SwapColorsPSD", "MakeStencilPSD"}) {
        Verdict verdict = JudgeRgbPlanes(command);
        if (verdict.status == kStatusOk) verdict.reason = "recolours the three colour planes in place";
        if (verdict.status == kStatusOk && header.colourMode == kColourModeCmyk) verdict.reason += kCmykPlanes;
        verdicts.push_back(verdict);
    }
    {
        Verdict verdict = JudgeRgbPlanes("CreateThumbnail");
        if (verdict.status == kStatusOk && header.colourMode == kColourModeCmyk) {
            verdict.status = kStatusUnsupported;
            verdict.reason = std::string("colour mode ") + ColourModeName(header.colourMode) +
                             " documents are refused with -3 (a thumbnail has three planes only)";
        } else if (verdict.status == kStatusOk) {
            verdict.reason = "for a SIZE of 1 to 65535 (other sizes give -8); the thumbnail keeps 3 colour planes";
        }
        verdicts.push_back(verdict);
    }
    {
        Verdict verdict{"RGBtoGrayscale", kStatusUnsupported, {}};
        if (header.colourMode != kColourModeRgb) {
            verdict.reason = std::string("colour mode ") + ColourModeName(header.colourMode) +
                             " documents are refused with -3 (only RGB converts)";
        } else {
            verdict = JudgeRgbPlanes("RGBtoGrayscale");
            if (verdict.status == kStatusOk) verdict.reason = "as the source; the output has one Grayscale plane";
        }
        verdicts.push_back(verdict);
    }
    {
        Verdict verdict = JudgeRgbPlanes("HealPSDfiles donor");
        if (verdict.status == kStatusOk && (header.height < kMinimumHealSize || header.width < kMinimumHealSize)) {
            verdict.status = kStatusTooSmall;
            verdict.reason = "the donor is " + SizeText() + "; a donor under 100 x 100 is refused with -9";
        } else if (verdict.status == kStatusOk) {
            verdict.reason = "with a base of " + SizeText() + " (another size gives -6)";
        }
        if (verdict.status == kStatusOk && header.colourMode == kColourModeCmyk) verdict.reason += kCmykPlanes;
        verdicts.push_back(verdict);
    }
    for (const char* command : {"HealPSDfiles base", "MergePSDfiles overlay", "MergePSDfiles base"}) {
        Verdict verdict = JudgeRgbPlanes(command);
        if (verdict.status == kStatusOk)
            verdict.reason = "with a partner of " + SizeText() + " (another size gives -6)";
        if (verdict.status == kStatusOk && header.colourMode == kColourModeCmyk) verdict.reason += kCmykPlanes;
        verdicts.push_back(verdict);
    }
    {
        Picture picture;
        std::string why;
        Verdict verdict{"preview", kStatusOk, {}};
        if (ReadComposite(picture, why)) {
            verdict.reason = PreviewText(picture, "");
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

void PrintField(const char* name, const std::string& value) { std::printf("  %-22s %s\n", name, value.c_str()); }

}  // namespace

std::string DescribeParseFailure(float) { return ExplainParse().reason; }

DocumentReport InspectDocument(const char* path)
{
    DocumentReport report;
    report.loaded = LoadDocument(path);
    if (!report.loaded) {
        report.parseStatus = kStatusCannotRead;
        report.parseReason = "the file cannot be opened or read whole; every command refuses it with -1";
        for (const char* command : kVerdictCommands)
            report.verdicts.push_back({command, kStatusCannotRead, "the file cannot be read; refused with -1"});
        return report;
    }
    report.fileLength = DocumentLength();
    report.parseStatus = ParsePsdHeader();
    if (report.parseStatus != kStatusOk) {
        report.parseReason = ExplainParse().reason;
        for (const char* command : kVerdictCommands)
            report.verdicts.push_back({command, report.parseStatus, report.parseReason});
        return report;
    }
    report.verdicts = JudgeParsedDocument();
    return report;
}

int RunInfo(const char* path, const DocumentReport& report)
{
    std::printf("%s\n", path);
    if (!report.loaded) {
        std::printf("  %s\n", report.parseReason.c_str());
        return 1;
    }
    const PsdHeader& header = DocumentHeader();
    const Reach reach = ExplainParse().reach;
    PrintField("file length", Number(report.fileLength) + " bytes");
    if (reach >= Reach::Signature) {
        std::string signature;
        for (char c : header.signature) signature += (c >= 32 && c < 127) ? c : '.';
        PrintField("signature", "\"" + signature + "\"");
    }
    if (reach >= Reach::Version) PrintField("version", Number(header.version));
    if (reach >= Reach::Fields) {
        PrintField("channels", Number(header.channels));
        PrintField("height", Number(header.height) + " rows");
        PrintField("width", Number(header.width) + " columns");
        PrintField("depth", Number(header.depth) + " bits per channel");
        PrintField("colour mode", ColourModeName(header.colourMode));
        PrintField("colour mode data", Number(header.colourModeDataLength) + " bytes (length at offset " +
                                           Number(kColourModeDataLengthOffset) + ")");
    }
    if (reach >= Reach::ResourcesLength && report.parseStatus != kStatusUnsupported)
        PrintField("image resources", Number(header.imageResourcesLength) + " bytes (length at offset " +
                                          Number(kImageResourcesLengthOffset) + ")");
    if (reach >= Reach::LayerLength)
        PrintField("layer and mask info", Number(header.layerAndMaskLength) + " bytes (length at offset " +
                                              Number(kImageResourcesOffset + header.imageResourcesLength) + ")");
    if (reach >= Reach::Compression) {
        const int64_t position = reach == Reach::Done ? ImageDataOffset() - kCompressionBytes : ImageDataOffset();
        PrintField("compression", Number(header.compression) + (header.compression == kCompressionRaw ? " (raw)" : "") +
                                      " at offset " + Number(position));
    }
    if (reach == Reach::Done) {
        const int64_t room = report.fileLength - ImageDataOffset();
        const int64_t bytesPerSample = header.depth > 8 ? (header.depth + 7) / 8 : 1;
        // In floating point: a huge height, width and channel count must not overflow.
        const double declared = static_cast<double>(PlaneBytes()) * static_cast<double>(bytesPerSample) *
                                (header.channels > 0 ? header.channels : 0);
        PrintField("image data offset", Number(ImageDataOffset()));
        PrintField("image data", Number(room) + " bytes in the file; " + Number(header.channels) + " plane(s) of " +
                                     Number(PlaneBytes() * bytesPerSample) + " bytes make " + Decimal(declared));
        std::printf("  the library's parse accepts the header (0)\n");
    } else {
        std::printf("  the library's parse refuses it: %s\n", report.parseReason.c_str());
    }

    const auto printHints = [&report]() {
        if (report.prepareHints.empty()) return;
        std::printf("\n`varnel prepare`:\n");
        for (const std::string& hint : report.prepareHints) std::printf("  %s\n", hint.c_str());
    };
    if (report.parseStatus != kStatusOk) {
        const Verdict& preview = report.verdicts.back();
        std::printf("\nevery command refuses it with %g; %s\n", static_cast<double>(report.parseStatus),
                    preview.status == kStatusOk ? ("preview: " + preview.reason).c_str() : "there is no preview");
        printHints();
        return 0;
    }
    std::printf("\nwhat each command would do with it:\n");
    for (const Verdict& verdict : report.verdicts) {
        if (verdict.status == kStatusOk) {
            std::printf("  %-22s accepted: %s\n", verdict.command.c_str(), verdict.reason.c_str());
        } else if (verdict.command == "preview") {
            std::printf("  %-22s not available: %s\n", verdict.command.c_str(), verdict.reason.c_str());
        } else {
            std::printf("  %-22s refused: %s\n", verdict.command.c_str(), verdict.reason.c_str());
        }
    }
    printHints();
    return 0;
}

}  // namespace varnel
