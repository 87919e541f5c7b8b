#include "icc_profiles.h"

namespace varnel::test {

Bytes SavedProfile(cmsHPROFILE profile)
{
    cmsUInt32Number length = 0;
    Bytes bytes;
    if (profile != nullptr && cmsSaveProfileToMem(profile, nullptr, &length)) {
        bytes.resize(length);
        cmsSaveProfileToMem(profile, bytes.data(), &length);
    }
    if (profile != nullptr) cmsCloseProfile(profile);
    return bytes;
}

Bytes SrgbPrimariesProfile(double gamma, double redX, const char* description)
{
    const cmsCIExyYTRIPLE primaries = {{redX, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
    const cmsCIExyY white = {0.3127, 0.3290, 1.0};
    cmsToneCurve* curve = cmsBuildGamma(nullptr, gamma);
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(curve);
    if (profile != nullptr && description != nullptr) {
        cmsMLU* name = cmsMLUalloc(nullptr, 1);
        cmsMLUsetASCII(name, "en", "US", description);
        cmsWriteTag(profile, cmsSigProfileDescriptionTag, name);
        cmsMLUfree(name);
    }
    return SavedProfile(profile);
}

Bytes LinearSrgbProfile(double redX)
{
    return SrgbPrimariesProfile(1.0, redX, "sRGB IEC61966-2.1 (Linear RGB Profile)");
}

}  // namespace varnel::test
