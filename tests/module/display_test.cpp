// Display metrics through the exports. Exact values need a screen of known size:
// the test command starts a virtual X display and names its size in
// VARNEL_TEST_DISPLAY ("1920x1080", at 96 pixels per inch).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "module.h"

namespace varnel::test {
namespace {

TEST(DisplayMetrics, ArgumentsAreIgnored)
{
    char block[8] = "garbage";
    for (const char* name : {"DispSizeH", "DispSizeV", "GetScreenFactor"}) {
        SCOPED_TRACE(name);
        const float plain = Call(name);
        EXPECT_TRUE(std::isfinite(plain));
        EXPECT_GT(plain, 0.0f);
        EXPECT_EQ(Call(name, "text", -7.5, block, block), plain);
        EXPECT_EQ(Call(name, nullptr, std::nan(""), nullptr, nullptr), plain);
    }
}

TEST(DisplayMetrics, KnownScreen)
{
    const char* known = std::getenv("VARNEL_TEST_DISPLAY");
    int width = 0;
    int height = 0;
    if (known == nullptr || std::sscanf(known, "%dx%d", &width, &height) != 2)
        GTEST_SKIP() << "VARNEL_TEST_DISPLAY names no screen size";
    EXPECT_EQ(Call("DispSizeH"), static_cast<float>(width));
    EXPECT_EQ(Call("DispSizeV"), static_cast<float>(height));
    // At 96 pixels per inch the screen's millimetres are derived from the same
    // inch, so the factor is 1 up to the rounding of the width to whole millimetres;
    // 1920 pixels are exactly 508 mm.
    const float factor = Call("GetScreenFactor");
    EXPECT_NEAR(factor, 1.0f, 0.005f);
    if (width == 1920) {
        EXPECT_EQ(factor, 1.0f);
    }
}

}  // namespace
}  // namespace varnel::test
