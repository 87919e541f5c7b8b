/*
 * Checks the numeric conversions of exports/values.h against tables of inputs and exact results,
 * then the positive test on its own. Both conversion tests run their whole table under each of the
 * four floating-point rounding modes, since the results must not depend on the mode and the mode
 * must survive the calls. They set nearest rounding again at the end, because the mode outlasts a
 * test.
 */
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <limits>

#include "exports/values.h"

namespace varnel {
namespace {

struct TruncateCase { double value; int32_t truncated; int32_t level; };
// Out-of-range values saturate and NaN becomes 0. The lowest integer is written -2147483647 - 1
// because 2147483648 does not fit a 32-bit int before the minus applies.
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
        // Read after the whole table has run, so a conversion that switches the mode and leaves it
        // switched is caught here.
        EXPECT_EQ(std::fegetround(), mode);
    }
    std::fesetround(FE_TONEAREST);
}

struct NarrowCase { double value; float nearest; };
const NarrowCase kNarrowCases[] = {
    {16777215.0, 16777215.0f},
    // Above 2^24 floats are two apart: halfway goes to the even one.
    {16777215.5, 16777216.0f},        {16777214.5, 16777214.0f},      {-16777215.5, -16777216.0f},
    {16777217.0, 16777216.0f},        {16777219.0, 16777220.0f},      {16777217.000001, 16777218.0f},
    {1.3, 1.3f},                      {-1.3, -1.3f},                  {0.1, 0.1f},
    {1e-50, 0.0f},                    {-1e-50, -0.0f},                {1.5e-45, 1.4e-45f},
    // Beyond the largest float: less than half a step rounds back to it; half a
    // step is a tie, and the even neighbour is infinity.
    {3.4028235e38, std::numeric_limits<float>::max()},
    {-3.4028235e38, -std::numeric_limits<float>::max()},
    {3.4028235677973366e38, std::numeric_limits<float>::infinity()},
    {1e300, std::numeric_limits<float>::infinity()},
    {-1e300, -std::numeric_limits<float>::infinity()},
};

// Narrowing keeps the nearest float in every rounding mode and leaves the mode.
TEST(Values, NarrowingIsToNearestInEveryRoundingMode)
{
    for (int mode : {FE_TONEAREST, FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(std::fesetround(mode), 0);
        for (const NarrowCase& c : kNarrowCases) {
            SCOPED_TRACE(c.value);
            const float narrowed = NarrowToFloat(c.value);
            EXPECT_EQ(narrowed, c.nearest);
            // Zeros of either sign compare equal, so only the sign bit shows that -1e-50 narrows
            // to -0.0f.
            EXPECT_EQ(std::signbit(narrowed), std::signbit(c.nearest));
        }
        // NaN is unequal even to itself, so it cannot stand in the table.
        EXPECT_TRUE(std::isnan(NarrowToFloat(std::nan(""))));
        EXPECT_EQ(std::fegetround(), mode);
    }
    std::fesetround(FE_TONEAREST);
}

TEST(Values, ThePositiveTest)
{
    EXPECT_TRUE(IsPositive(0.001));
    EXPECT_FALSE(IsPositive(0.0));
    EXPECT_FALSE(IsPositive(-1.0));
    // NaN has to count as not positive, as every ordered comparison with it is false.
    EXPECT_FALSE(IsPositive(std::nan("")));
}

}  // namespace
}  // namespace varnel
