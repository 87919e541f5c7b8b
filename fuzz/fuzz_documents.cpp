// Arbitrary bytes as documents, through every PSD command. The input is read as
//   [document A][document B][8 control bytes]
// where the control bytes choose B's length (0: B is a copy of A), the colours,
// the thumbnail size, the black level and a few variants. A seed made by the PSD
// writer with a control trailer therefore starts the fuzzer on documents every
// command accepts.
//
// Besides the sanitizers' findings, every call is held to the promises the
// commands make: a known status; a failing command leaves every file byte for
// byte and no temporary file behind; a document whose header is refused is never
// written; a successful command writes a file of the length its format gives.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "fuzz_support.h"
#include "host/exports.h"
#include "host/status.h"
#include "psd/document.h"

namespace varnel::fuzz {
namespace {

constexpr size_t kControlBytes = 8;
constexpr float kNotANumber = std::numeric_limits<float>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Packed colours, ordinary and hostile.
const double kColours[16] = {0.0,      16777215.0,  255.0,          65280.0,       16711680.0, 8421504.0,
                             -1.0,     16777216.0,  255.9,          kNotANumber,   kInfinity,  -kInfinity,
                             1e30,     -2147483648.0, 2147483648.0, 1234567.0};
// Thumbnail sizes outside 1..65535 and values that are not whole numbers.
const double kOddSizes[8] = {0.0, -1.0, -0.5, 65536.0, 1e10, -1e10, kNotANumber, 0.99};
const double kOddLevels[4] = {-10.0, 300.0, kNotANumber, 127.9};

struct Controls {
    size_t lengthB = 0;
    double inColour = 0.0;
    double newColour = 0.0;
    double size = 1.0;
    double level = 0.0;
    bool grayscaleInPlace = false;
    bool samePath = false;
};

struct Layout {
    float status = kStatusCannotRead;  // the header parse, then the 8-bit RGB check
    int64_t imageDataOffset = 0;
    int64_t planeBytes = 0;
    int32_t height = 0;
    int32_t width = 0;
};

Controls ReadControls(const uint8_t* trailer)
{
    Controls controls;
    controls.lengthB = size_t{trailer[0]} | (size_t{trailer[1]} << 8) | (static_cast<size_t>(trailer[7] & 0x03) << 16);
    controls.inColour = kColours[trailer[2] & 0x0F];
    controls.newColour = kColours[trailer[2] >> 4];
    controls.size = trailer[3] >= 0xF8 ? kOddSizes[trailer[3] & 0x07] : 1 + trailer[3] % 96;
    controls.level = (trailer[5] & 0x01) != 0 ? kOddLevels[trailer[4] & 0x03] : trailer[4];
    controls.grayscaleInPlace = (trailer[5] & 0x02) != 0;
    controls.samePath = (trailer[5] & 0x04) != 0;
    if ((trailer[5] & 0x08) != 0) {
        // A raw 24-bit colour from the input instead of the table.
        controls.newColour = double(trailer[6]) * 65536.0 + double(trailer[4]) * 256.0 + trailer[3];
    }
    return controls;
}

// How the core reads the document at path: the status a command that needs
// three 8-bit planes must give, and where the planes lie.
Layout LayoutOf(const std::string& path)
{
    Layout layout;
    if (!LoadDocument(path.c_str())) return layout;
    layout.status = ParsePsdHeader();
    if (layout.status == kStatusOk) layout.status = CheckRgbPlanes();
    layout.imageDataOffset = ImageDataOffset();
    layout.planeBytes = PlaneBytes();
    layout.height = DocumentHeader().height;
    layout.width = DocumentHeader().width;
    ClearDocument();
    return layout;
}

bool SameRange(const Bytes& a, const Bytes& b, int64_t from, int64_t to)
{
    if (from < 0 || to < from || to > static_cast<int64_t>(a.size()) || to > static_cast<int64_t>(b.size()))
        return false;
    return std::memcmp(a.data() + from, b.data() + from, static_cast<size_t>(to - from)) == 0;
}

std::string StatusText(float status) { return StatusName(status) + std::string(" (") + std::to_string(status) + ")"; }

class Run {
public:
    Run(const uint8_t* data, size_t size)
    {
        size_t documents = size;
        if (size >= kControlBytes) {
            controls_ = ReadControls(data + size - kControlBytes);
            documents = size - kControlBytes;
        }
        const size_t lengthB = controls_.lengthB <= documents ? controls_.lengthB : documents;
        a_.assign(data, data + (documents - lengthB));
        b_ = lengthB == 0 ? a_ : Bytes(data + (documents - lengthB), data + documents);
        pathA_ = ScratchPath("a.psd");
        pathB_ = ScratchPath("b.psd");
        pathGray_ = ScratchPath("gray.psd");
        EmptyScratchFolder();
        WriteBytes(pathA_, a_);
        WriteBytes(pathB_, b_);
        layoutA_ = LayoutOf(pathA_);
        layoutB_ = LayoutOf(pathB_);
    }

    void Everything()
    {
        Recolour("SwapColorsPSD", false);
        Recolour("MakeStencilPSD", true);
        Thumbnail();
        Grayscale();
        TwoDocuments("MergePSDfiles", controls_.newColour, false);
        TwoDocuments("HealPSDfiles", 0.0, false);
        TwoDocuments("HealPSDfiles", 1.0, false);
        if (controls_.samePath) {
            TwoDocuments("MergePSDfiles", controls_.inColour, true);
            TwoDocuments("HealPSDfiles", 1.0, true);
        }
    }

private:
    // A failed call has been checked to leave the files as they were; after a
    // successful one the first document is written back and any output removed.
    void Restore(float status)
    {
        if (status != kStatusOk) return;
        WriteBytes(pathA_, a_);
        std::remove(pathGray_.c_str());
    }

    // What every call owes: a status the commands can give, no status that a
    // memory-backed folder with small documents cannot explain, and no file left
    // beside the ones the command may write.
    void CheckCommon(const char* command, float status, bool wroteGray)
    {
        Require(IsKnownStatus(status), std::string(command) + " returned an unknown status " + std::to_string(status));
        Require(status != kStatusCannotWrite, std::string(command) + " could not write to a writable folder");
        Require(status != kStatusOutOfMemory, std::string(command) + " ran out of memory on a small input");
        std::vector<std::string> expected = {"a.psd", "b.psd"};
        if (wroteGray) expected.push_back("gray.psd");
        std::sort(expected.begin(), expected.end());
        Require(Names(ScratchFolder()) == expected, std::string(command) + " left a file behind or removed one");
    }

    void CheckUnchanged(const char* command, float status)
    {
        Require(ReadBytes(pathA_) == a_, std::string(command) + " failed with " + StatusText(status) +
                                             " but changed its first document");
        Require(ReadBytes(pathB_) == b_, std::string(command) + " changed a document it only reads");
    }

    void Recolour(const char* command, bool stencil)
    {
        char* none = nullptr;
        SetInColor(nullptr, controls_.inColour, none, none);
        const float status = stencil ? MakeStencilPSD(pathA_.c_str(), controls_.newColour, none, none)
                                     : SwapColorsPSD(pathA_.c_str(), controls_.newColour, none, none);
        CheckCommon(command, status, false);
        Require(status == layoutA_.status, std::string(command) + " returned " + StatusText(status) +
                                               " where the document reads as " + StatusText(layoutA_.status));
        if (status != kStatusOk) {
            CheckUnchanged(command, status);
        } else {
            // Only the first three planes may change.
            const Bytes written = ReadBytes(pathA_);
            const int64_t planesEnd = layoutA_.imageDataOffset + 3 * layoutA_.planeBytes;
            Require(written.size() == a_.size(), std::string(command) + " changed the document's length");
            Require(SameRange(written, a_, 0, layoutA_.imageDataOffset) &&
                        SameRange(written, a_, planesEnd, static_cast<int64_t>(a_.size())),
                    std::string(command) + " changed bytes outside the first three planes");
        }
        Restore(status);
    }

    void Thumbnail()
    {
        const float status = CreateThumbnail(pathA_.c_str(), controls_.size, nullptr, nullptr);
        CheckCommon("CreateThumbnail", status, false);
        if (layoutA_.status != kStatusOk)
            Require(status != kStatusOk, "CreateThumbnail accepted a document that reads as " +
                                             StatusText(layoutA_.status));
        if (status != kStatusOk) {
            CheckUnchanged("CreateThumbnail", status);
        } else {
            const int64_t size = static_cast<int64_t>(controls_.size);
            const Bytes written = ReadBytes(pathA_);
            Require(static_cast<int64_t>(written.size()) == layoutA_.imageDataOffset + 3 * size * size,
                    "CreateThumbnail wrote " + std::to_string(written.size()) + " bytes for size " +
                        std::to_string(size) + " at image data offset " + std::to_string(layoutA_.imageDataOffset));
            Require(SameRange(written, a_, 0, 12) && SameRange(written, a_, 22, layoutA_.imageDataOffset),
                    "CreateThumbnail changed header bytes other than the channels, height and width");
        }
        Restore(status);
    }

    void Grayscale()
    {
        const std::string& output = controls_.grayscaleInPlace ? pathA_ : pathGray_;
        std::vector<char> block(output.begin(), output.end());
        block.push_back('\0');
        const float status = RGBtoGrayscale(pathA_.c_str(), controls_.level, block.data(), nullptr);
        const bool wrote = status == kStatusOk && !controls_.grayscaleInPlace;
        CheckCommon("RGBtoGrayscale", status, wrote);
        if (layoutA_.status != kStatusOk)
            Require(status != kStatusOk, "RGBtoGrayscale accepted a document that reads as " +
                                             StatusText(layoutA_.status));
        if (status != kStatusOk) {
            CheckUnchanged("RGBtoGrayscale", status);
        } else {
            const Bytes written = ReadBytes(output);
            Require(static_cast<int64_t>(written.size()) == layoutA_.imageDataOffset + layoutA_.planeBytes,
                    "RGBtoGrayscale wrote a document of the wrong length");
            Require(SameRange(written, a_, 0, 12) && SameRange(written, a_, 14, 24) &&
                        SameRange(written, a_, 26, layoutA_.imageDataOffset),
                    "RGBtoGrayscale changed header bytes other than the channels and colour mode");
            if (!controls_.grayscaleInPlace) Require(ReadBytes(pathA_) == a_, "RGBtoGrayscale changed its source");
        }
        Restore(status);
    }

    // MergePSDfiles (overlay A, base B) and HealPSDfiles (donor A, base B) write
    // the base document, changed in its first three planes, over A.
    void TwoDocuments(const char* command, double value, bool samePath)
    {
        const std::string& base = samePath ? pathA_ : pathB_;
        std::vector<char> block(base.begin(), base.end());
        block.push_back('\0');
        const bool merge = std::strcmp(command, "MergePSDfiles") == 0;
        const float status = merge ? MergePSDfiles(pathA_.c_str(), value, block.data(), nullptr)
                                   : HealPSDfiles(pathA_.c_str(), value, block.data(), nullptr);
        CheckCommon(command, status, false);
        const Layout& baseLayout = samePath ? layoutA_ : layoutB_;
        const Bytes& baseBytes = samePath ? a_ : b_;
        if (layoutA_.status != kStatusOk || baseLayout.status != kStatusOk)
            Require(status != kStatusOk, std::string(command) + " accepted a document that does not read");
        if (status != kStatusOk) {
            CheckUnchanged(command, status);
        } else {
            const Bytes written = ReadBytes(pathA_);
            const int64_t planesEnd = baseLayout.imageDataOffset + 3 * baseLayout.planeBytes;
            Require(written.size() == baseBytes.size(), std::string(command) + " wrote a document of the wrong length");
            Require(SameRange(written, baseBytes, 0, baseLayout.imageDataOffset) &&
                        SameRange(written, baseBytes, planesEnd, static_cast<int64_t>(baseBytes.size())),
                    std::string(command) + " changed base bytes outside the first three planes");
            Require(layoutA_.height == baseLayout.height && layoutA_.width == baseLayout.width,
                    std::string(command) + " accepted documents of different sizes");
            if (!samePath) Require(ReadBytes(pathB_) == b_, std::string(command) + " changed the base document");
        }
        Restore(status);
    }

    Controls controls_;
    Bytes a_, b_;
    std::string pathA_, pathB_, pathGray_;
    Layout layoutA_, layoutB_;
};

}  // namespace
}  // namespace varnel::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    varnel::fuzz::Run run(data, size);
    run.Everything();
    return 0;
}
