#include "convert/colour.h"

#include <lcms2.h>
#include <lcms2_plugin.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace varnel {

// What Little CMS holds for one converter, which a profile's tables may not take
// past kLittleCmsBudget.
struct LittleCmsBudget {
    uint64_t used = 0;
    bool exceeded = false;
};

namespace {

constexpr uint64_t kLittleCmsBudget = uint64_t{64} << 20;

// Every block Little CMS takes carries its size in front, so that freeing it gives
// it back to the budget.
constexpr size_t kBlockHeader = 16;

void* BudgetMalloc(cmsContext context, cmsUInt32Number size)
{
    auto* budget = static_cast<LittleCmsBudget*>(cmsGetContextUserData(context));
    if (size > kLittleCmsBudget - budget->used) {
        budget->exceeded = true;
        return nullptr;
    }
    auto* block = static_cast<unsigned char*>(std::malloc(size + kBlockHeader));
    if (block == nullptr) return nullptr;
    const uint64_t length = size;
    std::memcpy(block, &length, sizeof length);
    budget->used += length;
    return block + kBlockHeader;
}

void BudgetFree(cmsContext context, void* pointer)
{
    if (pointer == nullptr) return;
    auto* block = static_cast<unsigned char*>(pointer) - kBlockHeader;
    uint64_t length;
    std::memcpy(&length, block, sizeof length);
    static_cast<LittleCmsBudget*>(cmsGetContextUserData(context))->used -= length;
    std::free(block);
}

void* BudgetRealloc(cmsContext context, void* pointer, cmsUInt32Number size)
{
    void* fresh = BudgetMalloc(context, size);
    if (fresh == nullptr || pointer == nullptr) return fresh;
    uint64_t length;
    std::memcpy(&length, static_cast<unsigned char*>(pointer) - kBlockHeader, sizeof length);
    std::memcpy(fresh, pointer, static_cast<size_t>(std::min<uint64_t>(length, size)));
    BudgetFree(context, pointer);
    return fresh;
}

cmsPluginMemHandler budgetPlugin = {
    {cmsPluginMagicNumber, 2000, cmsPluginMemHandlerSig, nullptr},
    BudgetMalloc, BudgetFree, BudgetRealloc, nullptr, nullptr, nullptr};

// Pixels converted at a time: the scratch is this many pixels, interleaved.
constexpr int kChunkPixels = 2048;

uint16_t BigEndian16(const uint8_t* bytes) { return static_cast<uint16_t>(bytes[0] << 8 | bytes[1]); }

float BigEndianFloat(const uint8_t* bytes)
{
    const uint32_t bits = uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// A linear-light sample clipped to 0..1, NaN as 0.
float Clipped(float value)
{
    if (!(value > 0.0f)) return 0.0f;  // also NaN
    return value < 1.0f ? value : 1.0f;
}

// Text from a profile as the user may see it: printable ASCII kept, other bytes
// as \xNN, at most 64 characters.
std::string Shown(const std::string& text)
{
    static const char kHex[] = "0123456789abcdef";
    std::string shown;
    for (const char c : text) {
        if (shown.size() >= 64) return shown + "...";
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7f && byte != '\\' && byte != '"') {
            shown += c;
        } else {
            shown += "\\x";
            shown += kHex[byte >> 4];
            shown += kHex[byte & 15];
        }
    }
    return shown;
}

std::string Description(cmsHPROFILE profile)
{
    char text[256] = {};
    if (cmsGetProfileInfoASCII(profile, cmsInfoDescription, "en", "US", text, sizeof text) == 0) return "";
    return text;
}

// "the document's colour profile "NAME"", or without its name where it has none.
std::string ProfileName(cmsHPROFILE profile)
{
    const std::string description = Description(profile);
    if (description.empty()) return "the document's colour profile (which has no name)";
    return "the document's colour profile \"" + Shown(description) + "\"";
}

// The colour model a profile's colour space signature names, as the user knows it.
std::string SpaceName(uint32_t space)
{
    switch (space) {
    case cmsSigCmykData: return "CMYK";
    case cmsSigRgbData: return "RGB";
    case cmsSigGrayData: return "Gray";
    case cmsSigLabData: return "Lab";
    case cmsSigXYZData: return "XYZ";
    default: break;
    }
    const uint32_t bits = space;
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) text += static_cast<char>(bits >> shift & 0xff);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return Shown(text);
}

const char* ModelName(ColourModel model)
{
    switch (model) {
    case ColourModel::Cmyk: return "CMYK";
    case ColourModel::Lab: return "Lab";
    case ColourModel::Rgb: return "RGB";
    case ColourModel::Gray: return "Gray";
    }
    return "";
}

cmsColorSpaceSignature ModelSpace(ColourModel model)
{
    switch (model) {
    case ColourModel::Cmyk: return cmsSigCmykData;
    case ColourModel::Lab: return cmsSigLabData;
    case ColourModel::Rgb: return cmsSigRgbData;
    case ColourModel::Gray: return cmsSigGrayData;
    }
    return cmsSigRgbData;
}

// The format Little CMS reads the interleaved scratch in.
cmsUInt32Number InputFormat(ColourModel model, int depth)
{
    switch (model) {
    // The document stores CMYK with 0 as full ink, the reverse of Little CMS's.
    case ColourModel::Cmyk: return depth == 8 ? TYPE_CMYK_8_REV : TYPE_CMYK_16_REV;
    case ColourModel::Lab: return TYPE_Lab_FLT;
    case ColourModel::Rgb: return TYPE_RGB_FLT;
    case ColourModel::Gray: return TYPE_GRAY_FLT;
    }
    return TYPE_RGB_8;
}

// Whether a matrix-shaper profile's curves are straight lines and, for RGB, its
// primaries are sRGB's (within what different makers' rounding gives, far from any
// other RGB space's): linear-light sRGB, which the transfer function encodes. The
// profile's name is not what decides; one not recognised goes through Little CMS,
// which gives the same within a level.
bool IsLinearSrgb(cmsHPROFILE profile, ColourModel model)
{
    if (!cmsIsMatrixShaper(profile)) return false;
    if (model == ColourModel::Gray) {
        const auto* curve = static_cast<const cmsToneCurve*>(cmsReadTag(profile, cmsSigGrayTRCTag));
        return curve != nullptr && cmsIsToneCurveLinear(curve);
    }
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    bool linear = srgb != nullptr;
    const cmsTagSignature curves[] = {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag};
    const cmsTagSignature colorants[] = {cmsSigRedColorantTag, cmsSigGreenColorantTag, cmsSigBlueColorantTag};
    for (int i = 0; linear && i < 3; ++i) {
        const auto* curve = static_cast<const cmsToneCurve*>(cmsReadTag(profile, curves[i]));
        const auto* xyz = static_cast<const cmsCIEXYZ*>(cmsReadTag(profile, colorants[i]));
        const auto* expected = static_cast<const cmsCIEXYZ*>(cmsReadTag(srgb, colorants[i]));
        linear = curve != nullptr && cmsIsToneCurveLinear(curve) && xyz != nullptr && expected != nullptr &&
                 std::fabs(xyz->X - expected->X) < 0.005 && std::fabs(xyz->Y - expected->Y) < 0.005 &&
                 std::fabs(xyz->Z - expected->Z) < 0.005;
    }
    if (srgb != nullptr) cmsCloseProfile(srgb);
    return linear;
}

// The sRGB transfer function's 256 levels' upper edges in linear light: a sample
// below edge[i] (and at or above edge[i - 1]) rounds to level i.
struct LevelEdges {
    float edge[255];
    LevelEdges()
    {
        for (int i = 0; i < 255; ++i) {
            const double encoded = (i + 0.5) / 255.0;
            const double linear =
                encoded <= 0.04045 ? encoded / 12.92 : std::pow((encoded + 0.055) / 1.055, 2.4);
            edge[i] = static_cast<float>(linear);
        }
    }
};

}  // namespace

uint8_t EncodeLinearSample(float value)
{
    // The levels' edges rather than the power per sample: the same rounding to
    // nearest, exact at the edges on every platform's arithmetic.
    static const LevelEdges levels;
    const float clipped = Clipped(value);
    return static_cast<uint8_t>(std::upper_bound(levels.edge, levels.edge + 255, clipped) - levels.edge);
}

ColourConverter::ColourConverter() = default;

ColourConverter::~ColourConverter() { Close(); }

void ColourConverter::Close()
{
    if (transform_ != nullptr) cmsDeleteTransform(static_cast<cmsHTRANSFORM>(transform_));
    if (context_ != nullptr) cmsDeleteContext(static_cast<cmsContext>(context_));
    transform_ = nullptr;
    context_ = nullptr;
    budget_.reset();
}

bool ColourConverter::Open(ColourModel model, int depth, const std::vector<uint8_t>& profile, std::string& why)
{
    Close();
    const bool deep = model == ColourModel::Rgb || model == ColourModel::Gray;
    if (deep ? depth != 32 : depth != 8 && depth != 16) {
        why = std::string("colour conversion takes CMYK and Lab at 8 or 16 bits and RGB and Gray at 32, not ") +
              ModelName(model) + " at " + std::to_string(depth) + " bits.";
        return false;
    }
    model_ = model;
    depth_ = depth;
    planes_ = model == ColourModel::Cmyk ? 4 : model == ColourModel::Gray ? 1 : 3;
    inkFormula_ = false;
    linearSrgb_ = false;

    budget_ = std::make_unique<LittleCmsBudget>();
    context_ = cmsCreateContext(&budgetPlugin, budget_.get());
    if (context_ == nullptr) {
        why = "the colour conversion cannot be set up.";
        return false;
    }
    // Whatever failed, a profile whose tables would take more than the budget is
    // refused for that.
    const auto refuse = [&](std::string sentence) {
        why = budget_->exceeded ? "the document's colour profile (image resource 1039, " +
                                      std::to_string(profile.size()) + " bytes) needs more than " +
                                      std::to_string(kLittleCmsBudget >> 20) + " MiB of memory to convert."
                                : std::move(sentence);
        return false;
    };
    const auto context = static_cast<cmsContext>(context_);
    cmsHPROFILE source = nullptr;
    if (!profile.empty()) {
        // An ICC profile's header: 128 bytes with its signature, and its length,
        // which tells one cut short (Little CMS reads tags only when needed).
        const bool header = profile.size() >= 128 && std::memcmp(profile.data() + 36, "acsp", 4) == 0;
        const uint64_t declared = header ? uint64_t{profile[0]} << 24 | uint64_t{profile[1]} << 16 |
                                               uint64_t{profile[2]} << 8 | profile[3]
                                         : 0;
        if (header && declared > profile.size()) {
            why = "the document's colour profile (image resource 1039) is cut short: its header gives " +
                  std::to_string(declared) + " bytes, the resource holds " + std::to_string(profile.size()) + ".";
            return false;
        }
        if (header) {
            source =
                cmsOpenProfileFromMemTHR(context, profile.data(), static_cast<cmsUInt32Number>(profile.size()));
        }
        if (source == nullptr) {
            return refuse("the document's colour profile (image resource 1039, " + std::to_string(profile.size()) +
                          " bytes) is not an ICC profile that can be read.");
        }
        // The colour space as the header's bytes give it: any four bytes, which
        // Little CMS's enumeration does not hold.
        const uint32_t space = uint32_t{profile[16]} << 24 | uint32_t{profile[17]} << 16 |
                               uint32_t{profile[18]} << 8 | profile[19];
        if (space != static_cast<uint32_t>(ModelSpace(model))) {
            why = ProfileName(source) + " is for " + SpaceName(space) + " colours, not the document's " +
                  ModelName(model) + " samples.";
            cmsCloseProfile(source);
            return false;
        }
        if (deep && IsLinearSrgb(source, model)) {
            cmsCloseProfile(source);
            linearSrgb_ = true;
            return true;
        }
    } else if (model == ColourModel::Cmyk) {
        inkFormula_ = true;
        return true;
    } else if (model == ColourModel::Lab) {
        source = cmsCreateLab4ProfileTHR(context, cmsD50_xyY());
    } else {
        linearSrgb_ = true;  // the format's 32-bit samples are linear light
        return true;
    }
    // The whole pipeline for every pixel: the table Little CMS would precalculate
    // instead (six times faster) interpolates between clipped and unclipped
    // corners, up to 7 levels off at the edge of sRGB's gamut.
    cmsHPROFILE srgb = cmsCreate_sRGBProfileTHR(context);
    if (source != nullptr && srgb != nullptr) {
        transform_ =
            cmsCreateTransformTHR(context, source, InputFormat(model, depth), srgb, TYPE_RGB_8,
                                  INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_BLACKPOINTCOMPENSATION | cmsFLAGS_NOOPTIMIZE);
    }
    const std::string failure = transform_ != nullptr ? ""
                                : source == nullptr || profile.empty()
                                    ? "the colour conversion cannot be set up."
                                    : "Little CMS cannot convert from " + ProfileName(source) + " to sRGB.";
    if (source != nullptr) cmsCloseProfile(source);
    if (srgb != nullptr) cmsCloseProfile(srgb);
    if (transform_ == nullptr) return refuse(failure);
    const size_t samples = static_cast<size_t>(kChunkPixels) * planes_;
    if (model == ColourModel::Cmyk && depth == 8) in8_.resize(samples);
    else if (model == ColourModel::Cmyk) in16_.resize(samples);
    else inFloat_.resize(samples);
    out_.resize(static_cast<size_t>(kChunkPixels) * 3);
    return true;
}

void ColourConverter::ConvertRow(const uint8_t* const* planes, int64_t count, uint8_t* red, uint8_t* green,
                                 uint8_t* blue)
{
    for (int64_t first = 0; first < count; first += kChunkPixels) {
        const int chunk = static_cast<int>(std::min<int64_t>(kChunkPixels, count - first));
        ConvertChunk(planes, first, chunk, red + first, green + first, blue + first);
    }
}

void ColourConverter::ConvertChunk(const uint8_t* const* planes, int64_t first, int count, uint8_t* red,
                                   uint8_t* green, uint8_t* blue)
{
    const int sampleBytes = depth_ / 8;
    if (linearSrgb_) {
        const uint8_t* r = planes[0] + first * sampleBytes;
        const uint8_t* g = planes[planes_ == 1 ? 0 : 1] + first * sampleBytes;
        const uint8_t* b = planes[planes_ == 1 ? 0 : 2] + first * sampleBytes;
        for (int i = 0; i < count; ++i) {
            red[i] = EncodeLinearSample(BigEndianFloat(r + 4 * i));
            green[i] = planes_ == 1 ? red[i] : EncodeLinearSample(BigEndianFloat(g + 4 * i));
            blue[i] = planes_ == 1 ? red[i] : EncodeLinearSample(BigEndianFloat(b + 4 * i));
        }
        return;
    }
    if (inkFormula_) {
        // Stored samples are 0 for full ink, so 1 - ink is the sample over its
        // largest: R = top × (c / top)(k / top), rounded to nearest.
        const double top = depth_ == 8 ? 255.0 : 65535.0;
        const double scale = 255.0 / (top * top);
        const auto sample = [&](int p, int i) -> double {
            const uint8_t* plane = planes[p] + (first + i) * sampleBytes;
            return depth_ == 8 ? plane[0] : BigEndian16(plane);
        };
        uint8_t* const out[3] = {red, green, blue};
        for (int i = 0; i < count; ++i) {
            const double black = sample(3, i);
            for (int p = 0; p < 3; ++p) out[p][i] = static_cast<uint8_t>(sample(p, i) * black * scale + 0.5);
        }
        return;
    }

    if (model_ == ColourModel::Cmyk && depth_ == 8) {
        for (int p = 0; p < 4; ++p) {
            const uint8_t* plane = planes[p] + first;
            for (int i = 0; i < count; ++i) in8_[4 * i + p] = plane[i];
        }
    } else if (model_ == ColourModel::Cmyk) {
        uint16_t* samples = in16_.data();
        for (int p = 0; p < 4; ++p) {
            const uint8_t* plane = planes[p] + 2 * first;
            for (int i = 0; i < count; ++i) samples[4 * i + p] = BigEndian16(plane + 2 * i);
        }
    } else {
        float* samples = inFloat_.data();
        for (int p = 0; p < planes_; ++p) {
            const uint8_t* plane = planes[p] + first * sampleBytes;
            for (int i = 0; i < count; ++i) {
                float value;
                if (model_ != ColourModel::Lab) {
                    value = Clipped(BigEndianFloat(plane + 4 * i));
                } else if (depth_ == 8) {
                    value = p == 0 ? plane[i] * (100.0f / 255.0f) : plane[i] - 128.0f;
                } else {
                    const uint16_t sample = BigEndian16(plane + 2 * i);
                    value = p == 0 ? sample * (100.0f / 65535.0f) : (sample - 32768) / 256.0f;
                }
                samples[planes_ * i + p] = value;
            }
        }
    }
    const void* in = model_ != ColourModel::Cmyk ? static_cast<const void*>(inFloat_.data())
                     : depth_ == 8 ? static_cast<const void*>(in8_.data())
                                   : static_cast<const void*>(in16_.data());
    cmsDoTransform(static_cast<cmsHTRANSFORM>(transform_), in, out_.data(), static_cast<cmsUInt32Number>(count));
    for (int i = 0; i < count; ++i) {
        red[i] = out_[3 * i];
        green[i] = out_[3 * i + 1];
        blue[i] = out_[3 * i + 2];
    }
}

const std::vector<uint8_t>& SrgbProfileBytes()
{
    static const std::vector<uint8_t> bytes = [] {
        std::vector<uint8_t> saved;
        cmsContext context = cmsCreateContext(nullptr, nullptr);
        cmsHPROFILE srgb = context != nullptr ? cmsCreate_sRGBProfileTHR(context) : nullptr;
        cmsUInt32Number length = 0;
        if (srgb != nullptr && cmsSaveProfileToMem(srgb, nullptr, &length) && length > 0) {
            saved.resize(length);
            if (!cmsSaveProfileToMem(srgb, saved.data(), &length)) saved.clear();
        }
        if (srgb != nullptr) cmsCloseProfile(srgb);
        if (context != nullptr) cmsDeleteContext(context);
        // Little CMS stamps the time it made the profile (header bytes 24 to 35, six
        // big-endian numbers) and the platform it was built for (40 to 43): a fixed
        // date and no platform make every output's profile the same.
        if (saved.size() >= 128) {
            const uint16_t date[6] = {2023, 1, 1, 0, 0, 0};
            for (int i = 0; i < 6; ++i) {
                saved[24 + 2 * i] = static_cast<uint8_t>(date[i] >> 8);
                saved[25 + 2 * i] = static_cast<uint8_t>(date[i] & 0xff);
            }
            std::fill(saved.begin() + 40, saved.begin() + 44, uint8_t{0});
        }
        return saved;
    }();
    return bytes;
}

}  // namespace varnel
