#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <limits>

#include "exports/values.h"

namespace varnel {
namespace {

struct TruncateCase { double value; int32_t truncated; int32_t level; };
const TruncateCase kTruncateCases[] = {
    {64.9, 64, 64},      {-3.7, -3, 0},      {-0.5, 0, 0},        {0.999999, 0, 0},
    {127.9, 127, 127},   {300.0, 300, 255},  {-10.0, -10, 0},     {255.0, 255, 255},
    {2147483647.9, 2147483647, 255},         {2147483648.0, 2147483647, 255},
    {-2147483648.9, -2147483647 - 1, 0},     {-2147483649.0, -2147483647 - 1, 0},
    {1e300, 2147483647, 255},                {-1e300, -2147483647 - 1, 0},
    {std::numeric_limits<double>::infinity(), 2147483647, 255},
    {std::nan(""), 0, 0},
};

TEST(Values, TruncationIgnoresAndKeepsTheRoundingMode)
{
    for (int mode : {FE_TONEAREST, FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
        ASSERT_EQ(std::fesetround(mode), 0);
        for (const TruncateCase& c : kTruncateCases) {
            SCOPED_TRACE(c.value);
            EXPECT_EQ(TruncateToInt32(c.value), c.truncated);
            EXPECT_EQ(ClampAndTruncateLevel(c.value), c.level);
        }
        EXPECT_EQ(std::fegetround(), mode);
    }
    std::fesetround(FE_TONEAREST);
}

TEST(Values, NarrowingAndThePositiveTest)
{
    EXPECT_EQ(NarrowToFloat(16777215.0), 16777215.0f);
    EXPECT_EQ(NarrowToFloat(1.3), 1.3f);
    EXPECT_EQ(NarrowToFloat(1e300), std::numeric_limits<float>::infinity());
    EXPECT_EQ(NarrowToFloat(-1e300), -std::numeric_limits<float>::infinity());
    EXPECT_TRUE(std::isnan(NarrowToFloat(std::nan(""))));
    EXPECT_TRUE(IsPositive(0.001));
    EXPECT_FALSE(IsPositive(0.0));
    EXPECT_FALSE(IsPositive(-1.0));
    EXPECT_FALSE(IsPositive(std::nan("")));
}

}  // namespace
}  // namespace varnel
