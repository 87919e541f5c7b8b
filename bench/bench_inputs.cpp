// bench_inputs: writes the benchmark's inputs.
//
//   bench_inputs document OUT WIDTH HEIGHT CHANNELS SEED KEY-PERCENT
//       an uncompressed 8-bit RGB document (CHANNELS 3, or 4 with a transparency
//       plane) with empty resource and layer sections. The picture is runs of 1 to
//       64 pixels, each of one colour from a small palette: black (the merge's key
//       colour) for about KEY-PERCENT of the runs, and red (the colour the swap
//       looks for), white and five others for the rest, so that the pixel passes
//       meet changes of colour at unpredictable places, as in a painted picture.
//   bench_inputs sparse OUT WIDTH HEIGHT CHANNELS
//       the same header with planes that are holes (black, taking no disk space):
//       a document of gigabytes for the memory rows.
//   bench_inputs members PREFIX TOTAL-BYTES SEED
//       the 26 project members PREFIX1.nwq ... PREFIX12.dat, of mixed sizes (a few
//       large, many small, one of a single byte) adding up to TOTAL-BYTES.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr size_t kBlockBytes = size_t{8} << 20;

struct Colour {
    uint8_t red, green, blue;
};

constexpr Colour kPalette[] = {
    {0, 0, 0},       {255, 0, 0},   {255, 255, 255}, {0, 128, 255},
    {34, 139, 34},   {200, 200, 200}, {90, 60, 30},  {255, 220, 0},
};
constexpr unsigned kPaletteSize = sizeof kPalette / sizeof kPalette[0];

// The project's 26 member suffixes, in slot order.
const char* const kMemberSuffixes[26] = {
    "1.nwq",  "1.dat",  ".nwq",   ".dat",   "2.nwq",  "2.dat",  "3.nwq",  "3.dat",  "4.nwq",
    "4.dat",  "5.nwq",  "5.dat",  "6.nwq",  "6.dat",  "7.nwq",  "7.dat",  "8.nwq",  "8.dat",
    "9.nwq",  "9.dat",  "10.nwq", "10.dat", "11.nwq", "11.dat", "12.nwq", "12.dat",
};

// Relative member sizes: scene files from a few hundred kilobytes to a tenth of
// the project, their data files mostly small.
constexpr double kMemberWeights[26] = {
    60, 2, 110, 0.5, 35, 4, 90, 1, 20, 8, 75, 0.05, 45, 3, 5, 0.2, 100, 12, 15, 0.8, 55, 6, 30, 0, 70, 1.5,
};

struct Random {
    uint64_t state;
    uint64_t Next()
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
};

bool WriteAll(int descriptor, const uint8_t* data, size_t length)
{
    size_t done = 0;
    while (done < length) {
        const ssize_t put = write(descriptor, data + done, length - done);
        if (put > 0) {
            done += static_cast<size_t>(put);
        } else if (put == 0 || errno != EINTR) {
            return false;
        }
    }
    return true;
}

void PutBig16(std::vector<uint8_t>& bytes, uint16_t value)
{
    bytes.push_back(static_cast<uint8_t>(value >> 8));
    bytes.push_back(static_cast<uint8_t>(value));
}

void PutBig32(std::vector<uint8_t>& bytes, uint32_t value)
{
    PutBig16(bytes, static_cast<uint16_t>(value >> 16));
    PutBig16(bytes, static_cast<uint16_t>(value));
}

// One plane of the picture. Every plane replays the same runs from the seed and
// takes its own component of each run's colour; the transparency plane (3) is
// opaque but for the key-coloured runs.
bool WritePlane(int descriptor, uint64_t pixels, int plane, uint64_t seed, unsigned keyPercent)
{
    Random random{seed * 0x9E3779B97F4A7C15ull + 1};
    std::vector<uint8_t> block(kBlockBytes);
    uint64_t done = 0;
    size_t filled = 0;
    uint64_t runLeft = 0;
    uint8_t value = 0;
    while (done < pixels) {
        if (runLeft == 0) {
            const uint64_t draw = random.Next();
            runLeft = 1 + (draw & 63);
            const bool key = (draw >> 8) % 100 < keyPercent;
            const Colour colour = key ? kPalette[0] : kPalette[1 + (draw >> 24) % (kPaletteSize - 1)];
            value = plane == 0 ? colour.red : plane == 1 ? colour.green : plane == 2 ? colour.blue : key ? 0 : 255;
        }
        const uint64_t room = block.size() - filled;
        uint64_t take = runLeft < room ? runLeft : room;
        if (take > pixels - done) take = pixels - done;
        std::memset(block.data() + filled, value, static_cast<size_t>(take));
        filled += static_cast<size_t>(take);
        runLeft -= take;
        done += take;
        if (filled == block.size() || done == pixels) {
            if (!WriteAll(descriptor, block.data(), filled)) return false;
            filled = 0;
        }
    }
    return true;
}

int WriteDocument(const char* path, uint32_t width, uint32_t height, uint16_t channels, uint64_t seed,
                  unsigned keyPercent, bool sparse = false)
{
    std::vector<uint8_t> header = {'8', 'B', 'P', 'S'};
    PutBig16(header, 1);
    header.insert(header.end(), 6, 0);
    PutBig16(header, channels);
    PutBig32(header, height);
    PutBig32(header, width);
    PutBig16(header, 8);  // depth
    PutBig16(header, 3);  // RGB
    PutBig32(header, 0);  // colour mode data
    PutBig32(header, 0);  // image resources
    PutBig32(header, 0);  // layer and mask information
    PutBig16(header, 0);  // raw image data

    const int descriptor = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (descriptor < 0) {
        std::fprintf(stderr, "bench_inputs: cannot create %s: %s\n", path, std::strerror(errno));
        return 1;
    }
    bool written = WriteAll(descriptor, header.data(), header.size());
    const uint64_t pixels = uint64_t{width} * height;
    if (sparse) written = written && ftruncate(descriptor, static_cast<off_t>(header.size() + channels * pixels)) == 0;
    for (int plane = 0; plane < channels && written && !sparse; ++plane)
        written = WritePlane(descriptor, pixels, plane, seed, keyPercent);
    if (close(descriptor) != 0 || !written) {
        std::fprintf(stderr, "bench_inputs: cannot write %s: %s\n", path, std::strerror(errno));
        return 1;
    }
    return 0;
}

int WriteMembers(const std::string& prefix, uint64_t totalBytes, uint64_t seed)
{
    double weightSum = 0;
    for (double weight : kMemberWeights) weightSum += weight;
    Random random{seed * 0x9E3779B97F4A7C15ull + 7};
    std::vector<uint8_t> block(kBlockBytes);
    uint64_t assigned = 0;
    for (int slot = 0; slot < 26; ++slot) {
        uint64_t length = static_cast<uint64_t>(static_cast<double>(totalBytes) * kMemberWeights[slot] / weightSum);
        if (kMemberWeights[slot] == 0) length = 1;
        if (slot == 25 || assigned + length > totalBytes) length = totalBytes > assigned ? totalBytes - assigned : 0;
        assigned += length;

        const std::string path = prefix + kMemberSuffixes[slot];
        const int descriptor = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (descriptor < 0) {
            std::fprintf(stderr, "bench_inputs: cannot create %s: %s\n", path.c_str(), std::strerror(errno));
            return 1;
        }
        bool written = true;
        for (uint64_t done = 0; done < length && written;) {
            const size_t take = static_cast<size_t>(length - done < block.size() ? length - done : block.size());
            for (size_t i = 0; i + 8 <= take; i += 8) {
                const uint64_t word = random.Next();
                std::memcpy(block.data() + i, &word, 8);
            }
            for (size_t i = take / 8 * 8; i < take; ++i) block[i] = static_cast<uint8_t>(random.Next());
            written = WriteAll(descriptor, block.data(), take);
            done += take;
        }
        if (close(descriptor) != 0 || !written) {
            std::fprintf(stderr, "bench_inputs: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
            return 1;
        }
    }
    return 0;
}

int Usage()
{
    std::fprintf(stderr,
                 "usage: bench_inputs document OUT WIDTH HEIGHT CHANNELS SEED KEY-PERCENT\n"
                 "       bench_inputs sparse OUT WIDTH HEIGHT CHANNELS\n"
                 "       bench_inputs members PREFIX TOTAL-BYTES SEED\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 8 && std::strcmp(argv[1], "document") == 0) {
        const unsigned long width = std::strtoul(argv[3], nullptr, 10);
        const unsigned long height = std::strtoul(argv[4], nullptr, 10);
        const unsigned long channels = std::strtoul(argv[5], nullptr, 10);
        const unsigned long keyPercent = std::strtoul(argv[7], nullptr, 10);
        if (width < 1 || width > 300000 || height < 1 || height > 300000 || channels < 3 || channels > 4 ||
            keyPercent > 100)
            return Usage();
        return WriteDocument(argv[2], static_cast<uint32_t>(width), static_cast<uint32_t>(height),
                             static_cast<uint16_t>(channels), std::strtoull(argv[6], nullptr, 10),
                             static_cast<unsigned>(keyPercent));
    }
    if (argc == 6 && std::strcmp(argv[1], "sparse") == 0) {
        const unsigned long width = std::strtoul(argv[3], nullptr, 10);
        const unsigned long height = std::strtoul(argv[4], nullptr, 10);
        const unsigned long channels = std::strtoul(argv[5], nullptr, 10);
        if (width < 1 || width > 300000 || height < 1 || height > 300000 || channels < 3 || channels > 56)
            return Usage();
        return WriteDocument(argv[2], static_cast<uint32_t>(width), static_cast<uint32_t>(height),
                             static_cast<uint16_t>(channels), 0, 0, true);
    }
    if (argc == 5 && std::strcmp(argv[1], "members") == 0)
        return WriteMembers(argv[2], std::strtoull(argv[3], nullptr, 10), std::strtoull(argv[4], nullptr, 10));
    return Usage();
}
