// Arbitrary bytes as documents, through every PSD command. The input is read as
// [document A][document B][8 control bytes] (fuzz_input.h); a seed made by the PSD
// writer with a control trailer starts the fuzzer on documents every command
// accepts.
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

#include "fuzz_input.h"
#include "fuzz_support.h"
#include "exports/exports.h"
#include "status.h"
#include "layout_of.h"
#include "psd/document.h"

namespace varnel::fuzz {
namespace {

struct Layout {
    float status = kStatusCannotRead;  // the header parse, then the 8-bit RGB check
    int64_t imageDataOffset = 0;
    int64_t planeBytes = 0;
    int32_t height = 0;
    int32_t width = 0;
};

// How the core reads the document at path: the status a command that needs
// three 8-bit planes must give, and where the planes lie.
Layout LayoutOf(const std::string& path)
{
    Layout layout;
    DocumentLayout read;
    layout.status = test::RgbLayoutOf(path, read);
    layout.imageDataOffset = read.imageData;
    layout.planeBytes = read.planeBytes;
    layout.height = read.header.height;
    layout.width = read.header.width;
    return layout;
}

bool SameRange(const Bytes& a, const Bytes& b, int64_t from, int64_t to)
{
    if (from < 0 || to < from || to > static_cast<int64_t>(a.size()) || to > static_cast<int64_t>(b.size()))
        return false;
    return std::memcmp(a.data() + from, b.data() + from, static_cast<size_t>(to - from)) == 0;
}

// Whether written is source but for the first three planes of the image data,
// which lie as layout says.
bool SameButThreePlanes(const Bytes& written, const Bytes& source, const Layout& layout)
{
    const int64_t planesEnd = layout.imageDataOffset + 3 * layout.planeBytes;
    return written.size() == source.size() && SameRange(written, source, 0, layout.imageDataOffset) &&
           SameRange(written, source, planesEnd, static_cast<int64_t>(source.size()));
}

std::string StatusText(float status) { return StatusName(status) + std::string(" (") + std::to_string(status) + ")"; }

uint32_t BigEndianAt(const Bytes& bytes, int64_t position, int length)
{
    uint32_t value = 0;
    for (int i = 0; i < length; ++i) value = value << 8 | bytes[static_cast<size_t>(position + i)];
    return value;
}

// Where a gray document written from bytes ends its sections: a layer and mask
// section that holds layer records (a layer info length that fits inside it and a
// non-zero layer count) is written empty, anything else is carried as it stands.
int64_t GrayPrefixLength(const Bytes& bytes, const Layout& layout)
{
    const int64_t section = 34 + static_cast<int64_t>(BigEndianAt(bytes, 30, 4));
    const int64_t sectionLength = static_cast<int32_t>(BigEndianAt(bytes, section, 4));
    if (sectionLength < 6) return layout.imageDataOffset;
    const int64_t infoLength = static_cast<int32_t>(BigEndianAt(bytes, section + 4, 4));
    const bool records = infoLength >= 2 && infoLength <= sectionLength - 4 && BigEndianAt(bytes, section + 8, 2) != 0;
    return records ? section + 4 + 2 : layout.imageDataOffset;
}

class Run {
public:
    Run(const uint8_t* data, size_t size) : input_(SplitDocumentInput(data, size)), a_(input_.a), b_(input_.b)
    {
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
        TwoDocuments("MergePSDfiles", input_.newColour, false);
        TwoDocuments("HealPSDfiles", 0.0, false);
        TwoDocuments("HealPSDfiles", 1.0, false);
        if (input_.samePath) {
            TwoDocuments("MergePSDfiles", input_.inColour, true);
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
        Require(IsKnownStatus(status, CommandGroup::Psd), std::string(command) + " returned an unknown status " + std::to_string(status));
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
        SetInColor(nullptr, input_.inColour, none, none);
        const float status = stencil ? MakeStencilPSD(pathA_.c_str(), input_.newColour, none, none)
                                     : SwapColorsPSD(pathA_.c_str(), input_.newColour, none, none);
        CheckCommon(command, status, false);
        Require(status == layoutA_.status, std::string(command) + " returned " + StatusText(status) +
                                               " where the document reads as " + StatusText(layoutA_.status));
        if (status != kStatusOk) {
            CheckUnchanged(command, status);
        } else {
            Require(SameButThreePlanes(ReadBytes(pathA_), a_, layoutA_),
                    std::string(command) + " changed the document's length or bytes outside the first three planes");
        }
        Restore(status);
    }

    void Thumbnail()
    {
        const float status = CreateThumbnail(pathA_.c_str(), input_.size, nullptr, nullptr);
        CheckCommon("CreateThumbnail", status, false);
        if (layoutA_.status != kStatusOk)
            Require(status != kStatusOk, "CreateThumbnail accepted a document that reads as " +
                                             StatusText(layoutA_.status));
        if (status != kStatusOk) {
            CheckUnchanged("CreateThumbnail", status);
        } else {
            const int64_t size = static_cast<int64_t>(input_.size);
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
        const std::string& output = input_.grayscaleInPlace ? pathA_ : pathGray_;
        std::vector<char> block(output.begin(), output.end());
        block.push_back('\0');
        const float status = RGBtoGrayscale(pathA_.c_str(), input_.level, block.data(), nullptr);
        const bool wrote = status == kStatusOk && !input_.grayscaleInPlace;
        CheckCommon("RGBtoGrayscale", status, wrote);
        if (layoutA_.status != kStatusOk)
            Require(status != kStatusOk, "RGBtoGrayscale accepted a document that reads as " +
                                             StatusText(layoutA_.status));
        if (status != kStatusOk) {
            CheckUnchanged("RGBtoGrayscale", status);
        } else {
            const Bytes written = ReadBytes(output);
            const int64_t prefix = GrayPrefixLength(a_, layoutA_);
            Require(static_cast<int64_t>(written.size()) == prefix + layoutA_.planeBytes,
                    "RGBtoGrayscale wrote a document of the wrong length");
            const int64_t carried = prefix == layoutA_.imageDataOffset ? prefix : prefix - 6;
            Require(SameRange(written, a_, 0, 12) && SameRange(written, a_, 14, 24) &&
                        SameRange(written, a_, 26, carried),
                    "RGBtoGrayscale changed header bytes other than the channels and colour mode");
            if (!input_.grayscaleInPlace) Require(ReadBytes(pathA_) == a_, "RGBtoGrayscale changed its source");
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
            Require(SameButThreePlanes(ReadBytes(pathA_), baseBytes, baseLayout),
                    std::string(command) + " wrote a document of the wrong length or changed base bytes outside "
                                           "the first three planes");
            Require(layoutA_.height == baseLayout.height && layoutA_.width == baseLayout.width,
                    std::string(command) + " accepted documents of different sizes");
            if (!samePath) Require(ReadBytes(pathB_) == b_, std::string(command) + " changed the base document");
        }
        Restore(status);
    }

    const DocumentInput input_;
    const Bytes& a_;
    const Bytes& b_;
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
