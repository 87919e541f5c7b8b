#include <gtest/gtest.h>

#include <cstdlib>

#include "module.h"
#include "system/display.h"

namespace varnel {
namespace {

struct FactorCase { const char* name; int sizeMm; int resolution; int pixelsPerInch; float factor; };
const FactorCase kFactorCases[] = {
    {"logical inch is the physical inch", 508, 1920, 96, 1.0f},
    {"larger logical resolution", 508, 1920, 120, 0.8f},
    {"1280 pixels on 340 mm", 340, 1280, 96, 0.9960784316f},
    // Only the single-precision 25.4 and double-precision arithmetic round to this
    // float; 25.4 in double, or the divisions done in float, give 1.35466671.
    {"single-precision millimetres per inch", 200, 1024, 96, 1.35466659069f},
    {"no pixels", 508, 0, 96, 0.0f},
    {"no physical width", 0, 1920, 96, 1.0f},
    {"negative physical width", -508, 1920, 96, 1.0f},
    {"no logical resolution", 508, 1920, 0, 1.0f},
    {"nothing reported", 0, 0, 0, 1.0f},
};

TEST(ComputeScreenFactor, Cases)
{
    for (const FactorCase& c : kFactorCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ComputeScreenFactor(c.sizeMm, c.resolution, c.pixelsPerInch), c.factor);
    }
    EXPECT_NEAR(ComputeScreenFactor(340, 1280, 96), 0.99608f, 1e-5f);
}

// Natively, with no X server named, the documented defaults stand in for the screen.
TEST(DisplayMetrics, DefaultsWithoutAnXServer)
{
    const char* display = std::getenv("DISPLAY");
    if (test::RunningUnderWine() || (display != nullptr && *display != '\0'))
        GTEST_SKIP() << "only natively with DISPLAY unset";
    EXPECT_EQ(DesktopWidth(), 1920.0f);
    EXPECT_EQ(DesktopHeight(), 1080.0f);
    EXPECT_EQ(ScreenFactor(), 1.0f);
}

}  // namespace
}  // namespace varnel
