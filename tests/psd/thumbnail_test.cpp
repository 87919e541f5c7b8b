// The thumbnail's sampling walk as a pure function, over many source shapes and at
// the ends of the number ranges, and the command run on every corruption of a
// small document.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>

#include "layout_of.h"
#include "module.h"
#include "status.h"
#include "psd/document.h"
#include "psd/thumbnail.h"

namespace varnel {
namespace {

using test::Bytes;

// For a source at least as large as the thumbnail on one side, the walk never
// reaches past either end of the source: a wide source fills whole rows (the
// columns never run out), a tall one takes a source row in every thumbnail row
// (the rows never run out). Within a row the source columns rise, from row to row
// the source rows rise, and the picture starts at the source's top left pixel.
TEST(ThumbnailSourcePixels, StaysInsideTheSourceAndInOrder)
{
    for (int32_t size = 1; size <= 20; ++size) {
        for (int32_t width = 1; width <= 45; ++width) {
            for (int32_t height = 1; height <= 45; ++height) {
                SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height) + " at " + std::to_string(size));
                const std::vector<int64_t> sources = ThumbnailSourcePixels(width, height, size);
                ASSERT_EQ(sources.size(), static_cast<size_t>(size * size));
                const bool small = width < size && height < size;
                const bool wide = width >= height;
                int64_t lastRow = -1;
                int takenInFirstRow = -1;
                bool first = true;
                for (int32_t row = 0; row < size; ++row) {
                    int taken = 0;
                    int64_t lastColumn = -1;
                    int64_t sourceRow = -1;
                    for (int32_t column = 0; column < size; ++column) {
                        const int64_t source = sources[static_cast<size_t>(row * size + column)];
                        if (source < 0) continue;
                        ASSERT_LT(source, int64_t{width} * height);
                        if (first) {
                            EXPECT_EQ(source, 0);
                        }
                        first = false;
                        const int64_t y = source / width;
                        const int64_t x = source % width;
                        if (sourceRow >= 0) {
                            EXPECT_EQ(y, sourceRow);
                        }
                        sourceRow = y;
                        EXPECT_GT(x, lastColumn);
                        lastColumn = x;
                        ++taken;
                    }
                    if (taken > 0) {
                        EXPECT_GT(sourceRow, lastRow);
                        lastRow = sourceRow;
                    }
                    if (small) continue;
                    if (wide) {
                        EXPECT_TRUE(taken == 0 || taken == size) << "row " << row;
                    } else {
                        if (takenInFirstRow < 0) takenInFirstRow = taken;
                        EXPECT_GT(taken, 0) << "row " << row;
                        EXPECT_EQ(taken, takenInFirstRow) << "row " << row;
                    }
                }
            }
        }
    }
}

// The walk as written out pixel by pixel, one counter of advances along each axis
// running on across row ends and through black pixels; the library works out
// whole rows at once (black rows skipped in one jump of the counter, the columns
// of a row without a column period reused).
std::vector<int64_t> WalkedPixelByPixel(int32_t width, int32_t height, int32_t size)
{
    std::vector<int64_t> sources;
    const bool wide = width >= height;
    int32_t step = width < size && height < size ? 1 : (wide ? width : height) / size;
    if (step == 0) step = 1;
    const int32_t lead = (size - (wide ? height : width) / step) / 2;
    const auto periodOf = [&](int32_t side) {
        const int64_t rest = int64_t{side} - int64_t{size} * step;
        return rest > 0 ? static_cast<int32_t>(size / rest) : 0;
    };
    const int32_t columnPeriod = periodOf(width);
    const int32_t rowPeriod = periodOf(height);
    const auto advance = [&](int32_t& counter, int32_t period) {
        if (period == 0) return step;
        if (counter >= period) {
            counter = 0;
            return step + 1;
        }
        ++counter;
        return step;
    };
    int64_t y = 0;
    int32_t columnCounter = 0;
    int32_t rowCounter = 0;
    int32_t top = wide ? lead : 0;
    int32_t left = wide ? 0 : lead;
    for (int32_t row = 0; row < size; ++row) {
        int64_t x = 0;
        for (int32_t column = 0; column < size; ++column) {
            const bool taken = (wide ? top <= 0 : left <= 0) && y < height && x < width;
            sources.push_back(taken ? y * width + x : -1);
            const int32_t by = advance(columnCounter, columnPeriod);
            if (left <= 0) x += by;
            if (left > 0) --left;
        }
        const int32_t by = advance(rowCounter, rowPeriod);
        if (top <= 0) {
            y += by;
            if (!wide) left = lead;
        } else {
            --top;
        }
    }
    return sources;
}

// Shapes with column and row periods, black rows or columns before the picture,
// rows past the source's end, and small sources.
TEST(ThumbnailSourcePixels, EqualsThePixelByPixelWalk)
{
    const int32_t shapes[][3] = {{10, 6, 4},      {10, 4, 4},     {1030, 770, 256}, {770, 1030, 256},
                                 {513, 257, 256}, {257, 513, 256}, {301, 299, 256}, {299, 301, 256},
                                 {2000, 1999, 1000}, {1999, 2000, 999}, {700, 90, 250}, {90, 700, 250},
                                 {400, 300, 1024}, {300, 400, 1024}, {8000, 60, 256}, {60, 8000, 255}};
    for (const auto& shape : shapes) {
        SCOPED_TRACE(std::to_string(shape[0]) + " x " + std::to_string(shape[1]) + " at " + std::to_string(shape[2]));
        EXPECT_TRUE(ThumbnailSourcePixels(shape[0], shape[1], shape[2]) ==
                    WalkedPixelByPixel(shape[0], shape[1], shape[2]));
    }
    for (int32_t size = 1; size <= 12; ++size) {
        for (int32_t width = 1; width <= 30; ++width) {
            for (int32_t height = 1; height <= 30; ++height) {
                ASSERT_TRUE(ThumbnailSourcePixels(width, height, size) == WalkedPixelByPixel(width, height, size))
                    << width << " x " << height << " at " << size;
            }
        }
    }
}

// Sides at the ends of the 32-bit range: positions are 64-bit and nothing wraps
// (the sanitizers report any signed overflow).
TEST(ThumbnailSourcePixels, ExtremeSidesDoNotOverflow)
{
    const int32_t kMax = 2147483647;
    const int32_t shapes[][3] = {{kMax, 1, 3}, {1, kMax, 2}, {kMax, kMax, 1}, {kMax, kMax - 1, 5}, {kMax - 1, kMax, 5},
                                 {kMax, 2, 65535 / 256}, {3, 65535, 7}};
    for (const auto& shape : shapes) {
        SCOPED_TRACE(std::to_string(shape[0]) + " x " + std::to_string(shape[1]) + " at " + std::to_string(shape[2]));
        const std::vector<int64_t> sources = ThumbnailSourcePixels(shape[0], shape[1], shape[2]);
        ASSERT_EQ(sources.size(), static_cast<size_t>(shape[2] * shape[2]));
        bool anyTaken = false;
        for (const int64_t source : sources) {
            EXPECT_LT(source, int64_t{shape[0]} * shape[1]);
            anyTaken = anyTaken || source >= 0;
        }
        EXPECT_TRUE(anyTaken);
    }
}

TEST(ThumbnailSourcePixels, NoPixelsGiveBlackAndBadSizesGiveNothing)
{
    for (const int32_t side : {0, -1, -2147483647 - 1}) {
        for (const std::vector<int64_t>& sources :
             {ThumbnailSourcePixels(side, 5, 3), ThumbnailSourcePixels(5, side, 3), ThumbnailSourcePixels(side, side, 3)}) {
            EXPECT_EQ(sources, std::vector<int64_t>(9, -1));
        }
    }
    EXPECT_TRUE(ThumbnailSourcePixels(4, 4, 0).empty());
    EXPECT_TRUE(ThumbnailSourcePixels(4, 4, 65536).empty());
}

TEST(MakeThumbnail, SurvivesEveryCorruption)
{
    test::ScratchFolder folder;
    const std::string path = folder / "picture.psd";
    const Bytes valid = test::BuildPsd(test::SmallDocumentWithSections(5, 3));
    const std::set<float> refusals = {kStatusCannotRead, kStatusBadVersion, kStatusUnsupported, kStatusCompressed};
    for (const Bytes& document : test::CorruptionsOf(valid)) {
        ASSERT_TRUE(test::WriteFile(path, document));
        const float status = MakeThumbnail(path.c_str(), 4);
        if (status == kStatusOk) {
            // The thumbnail reads back as a 4 x 4 document of exactly three planes.
            DocumentLayout layout;
            ASSERT_STATUS(test::RgbLayoutOf(path, layout), kStatusOk);
            EXPECT_EQ(layout.header.height, 4);
            EXPECT_EQ(layout.header.width, 4);
            EXPECT_EQ(layout.header.channels, 3);
            EXPECT_EQ(layout.fileLength, layout.imageData + 3 * 16);
        } else {
            EXPECT_EQ(refusals.count(status), 1u) << StatusName(status);
            EXPECT_EQ(test::ReadFile(path), document);
        }
    }
}

}  // namespace
}  // namespace varnel
