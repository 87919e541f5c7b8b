// The seventeen exports as the host finds them, and the conversions of their
// value argument, observed through the commands.
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <limits>

#include "host.h"
#include "host/status.h"

namespace varnel::test {
namespace {

const char* const kExportNames[] = {
    "Version",         "SaveVNX",    "OpenVNX",       "OpenFolder",     "GetFile",      "CloseFolder",
    "FileDelete",      "DispSizeH",  "DispSizeV",     "GetScreenFactor", "CreateThumbnail", "SetInColor",
    "MergePSDfiles",   "RGBtoGrayscale", "HealPSDfiles", "SwapColorsPSD", "MakeStencilPSD",
};

TEST(Exports, EveryNameIsFound)
{
    for (const char* name : kExportNames) EXPECT_NE(Module().Find(name), nullptr) << name;
}

TEST(Exports, VersionIsTheFloatNearestOnePointThree)
{
    char block[16] = {};
    EXPECT_EQ(Call("Version"), 1.3f);
    EXPECT_EQ(Call("Version", "anything", -7.5, block, block), 1.3f);
    EXPECT_EQ(Call("Version", nullptr, std::nan(""), nullptr, nullptr), 1.3f);
}

TEST(Exports, SetInColorReturnsZeroForAnyValue)
{
    for (double value : {0.0, 16777215.0, -1.0, 1e300, -1e300, std::nan(""), std::numeric_limits<double>::infinity()})
        EXPECT_EQ(Call("SetInColor", nullptr, value), kStatusOk) << value;
    Call("SetInColor", nullptr, 0.0);
}

}  // namespace
}  // namespace varnel::test
