// Colour profiles made with Little CMS for the tests and the fuzz seeds, as a
// document's image resource 1039 carries them.
#pragma once

#include <lcms2.h>

#include "psd_builder.h"

namespace varnel::test {

// The profile's bytes as Little CMS saves it; the profile is closed. Empty for none.
Bytes SavedProfile(cmsHPROFILE profile);

// An RGB profile of sRGB's primaries and white with one gamma for the three curves,
// red's x moved where asked, under a description where one is given.
Bytes SrgbPrimariesProfile(double gamma, double redX = 0.64, const char* description = nullptr);

// The editor's linear-light profile for 32-bit documents: sRGB's primaries and
// white, gamma 1.0, under its name; or with red moved to another x.
Bytes LinearSrgbProfile(double redX = 0.64);

}  // namespace varnel::test
