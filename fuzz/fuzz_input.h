// How the fuzz targets read their input, shared with the regression test that
// replays kept inputs through the module, so that a kept input means the same
// documents and values in both. Header only, standard library only.
//
// Documents: [document A][document B][8 control bytes]. The control bytes give
// B's length (0: B is a copy of A), the colours, the thumbnail size, the black
// level and a few variants; an input shorter than 8 bytes is document A alone.
// Projects: [n][n count-file bytes][project-file bytes].
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace varnel::fuzz {

struct DocumentInput {
    std::vector<uint8_t> a, b;
    double inColour = 0.0;
    double newColour = 0.0;
    double size = 1.0;
    double level = 0.0;
    bool grayscaleInPlace = false;  // RGBtoGrayscale writes over its source
    bool samePath = false;          // MergePSDfiles and HealPSDfiles also get A as both documents
};

struct ProjectInput {
    std::vector<uint8_t> countFile, projectFile;
};

inline DocumentInput SplitDocumentInput(const uint8_t* data, size_t size)
{
    constexpr double kNotANumber = std::numeric_limits<double>::quiet_NaN();
    constexpr double kInfinity = std::numeric_limits<double>::infinity();
    // Packed colours, ordinary and hostile.
    const double colours[16] = {0.0,  16777215.0,    255.0,         65280.0,     16711680.0, 8421504.0,
                                -1.0, 16777216.0,    255.9,         kNotANumber, kInfinity,  -kInfinity,
                                1e30, -2147483648.0, 2147483648.0, 1234567.0};
    // Thumbnail sizes outside 1..65535 and values that are not whole numbers.
    const double oddSizes[8] = {0.0, -1.0, -0.5, 65536.0, 1e10, -1e10, kNotANumber, 0.99};
    const double oddLevels[4] = {-10.0, 300.0, kNotANumber, 127.9};
    constexpr size_t kControlBytes = 8;

    DocumentInput input;
    size_t documents = size;
    size_t lengthB = 0;
    if (size >= kControlBytes) {
        const uint8_t* t = data + size - kControlBytes;
        documents = size - kControlBytes;
        lengthB = size_t{t[0]} | (size_t{t[1]} << 8) | (static_cast<size_t>(t[7] & 0x03) << 16);
        input.inColour = colours[t[2] & 0x0F];
        input.newColour = colours[t[2] >> 4];
        input.size = t[3] >= 0xF8 ? oddSizes[t[3] & 0x07] : 1 + t[3] % 96;
        input.level = (t[5] & 0x01) != 0 ? oddLevels[t[4] & 0x03] : t[4];
        input.grayscaleInPlace = (t[5] & 0x02) != 0;
        input.samePath = (t[5] & 0x04) != 0;
        // A raw 24-bit colour from the input instead of the table.
        if ((t[5] & 0x08) != 0) input.newColour = double(t[6]) * 65536.0 + double(t[4]) * 256.0 + t[3];
    }
    if (lengthB > documents) lengthB = documents;
    input.a.assign(data, data + (documents - lengthB));
    if (lengthB == 0) {
        input.b = input.a;
    } else {
        input.b.assign(data + (documents - lengthB), data + documents);
    }
    return input;
}

inline ProjectInput SplitProjectInput(const uint8_t* data, size_t size)
{
    ProjectInput input;
    if (size == 0) return input;
    const size_t countLength = data[0] <= size - 1 ? data[0] : size - 1;
    input.countFile.assign(data + 1, data + 1 + countLength);
    input.projectFile.assign(data + 1 + countLength, data + size);
    return input;
}

}  // namespace varnel::fuzz
