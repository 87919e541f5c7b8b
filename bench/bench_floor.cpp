// bench_floor: the least work each command must do, as a program of its own, to
// time the commands against. Every floor holds what the command holds: the whole
// file, read with one sized read into a buffer advised for huge pages (the
// cheapest way on Linux to get that much fresh memory; --plain-buffer uses plain
// malloc instead), and writes what the command writes to a new file, 1 MiB per
// write() call: larger calls let the page cache ask for 2 MiB folios, and on a
// machine whose memory is fragmented some of those calls stall in compaction for
// hundreds of milliseconds (--write-block=0 writes everything in one call,
// --write-block=N in calls of N bytes).
//
//   bench_floor [OPTIONS] rewrite IN OUT        read IN whole, write it to OUT
//   bench_floor [OPTIONS] pair FIRST SECOND OUT read both whole, write SECOND to OUT
//   bench_floor [OPTIONS] plane IN OUT          read IN whole, write its bytes up to the
//                                               image data and one plane to OUT
//   bench_floor [OPTIONS] read IN               read IN whole
//   bench_floor concat OUT IN...                the INs one after another into OUT,
//                                               copied inside the kernel as cat does
//   bench_floor stream IN OUT                   IN copied to OUT without holding it: 1 MiB
//                                               positioned reads and writes into a
//                                               temporary file beside OUT, then renamed
//                                               over OUT (what a streaming command that
//                                               changes nothing must do at least)
//   bench_floor stream-swap IN OUT              the same with a swap pass over the three
//                                               planes, one 1 MiB block of each at a time
//                                               (red becomes blue, branchless)
//   bench_floor stream-plane IN OUT             the bytes before the image data and the three
//                                               planes read in 1 MiB blocks, the bytes before
//                                               the image data and one plane written (grayscale)
//   bench_floor stream-pair FIRST SECOND OUT    FIRST's three planes read and SECOND streamed
//                                               to OUT (merge: two inputs in, one out)
//   bench_floor heal DONOR BASE OUT rows|columns  BASE copied to OUT in the kernel, then the
//                                               strips' bytes read from DONOR and written:
//                                               rows mode as the command places them (two
//                                               pieces a plane), columns mode the same number
//                                               of bytes in one piece a plane (a bound no
//                                               command can reach without a call per row)
//   bench_floor thumbnail IN N OUT              the bytes before the image data and an N x N
//                                               thumbnail's three planes: read from IN where
//                                               IN's planes hold that many, and written
//
// The stream modes (all but rewrite, pair, plane, read and concat) write into a
// temporary file beside OUT and rename it over OUT, and hold one small buffer
// whatever the size of IN; bench/run times them, like cp and the commands, over an
// output that exists already.
//
// Exit status 0 on success, 1 when a file cannot be read or written.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr size_t kHugePageBytes = size_t{2} << 20;
constexpr size_t kLargestTransfer = size_t{1} << 30;
constexpr size_t kCopyBlock = size_t{128} << 10;

bool plainBuffer = false;
// Bytes handed to one write() call; 0 hands everything at once.
size_t writeBlock = size_t{1} << 20;

struct Buffer {
    uint8_t* data = nullptr;
    size_t length = 0;
    ~Buffer() { std::free(data); }
};

bool Fail(const char* what, const std::string& path)
{
    std::fprintf(stderr, "bench_floor: cannot %s %s: %s\n", what, path.c_str(), std::strerror(errno));
    return false;
}

void* Allocate(size_t length)
{
    if (plainBuffer || length < kHugePageBytes) return std::malloc(length > 0 ? length : 1);
    const size_t rounded = (length + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
    void* data = std::aligned_alloc(kHugePageBytes, rounded);
    if (data != nullptr) madvise(data, rounded, MADV_HUGEPAGE);
    return data;
}

// The whole file in one sized read.
bool ReadWhole(const std::string& path, Buffer& buffer)
{
    const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) return Fail("open", path);
    struct stat info;
    if (fstat(descriptor, &info) != 0) {
        close(descriptor);
        return Fail("stat", path);
    }
    buffer.length = static_cast<size_t>(info.st_size);
    buffer.data = static_cast<uint8_t*>(Allocate(buffer.length));
    if (buffer.data == nullptr) {
        close(descriptor);
        return Fail("allocate for", path);
    }
    size_t done = 0;
    while (done < buffer.length) {
        const size_t piece = buffer.length - done < kLargestTransfer ? buffer.length - done : kLargestTransfer;
        const ssize_t got = read(descriptor, buffer.data + done, piece);
        if (got > 0) {
            done += static_cast<size_t>(got);
        } else if (got == 0 || errno != EINTR) {
            close(descriptor);
            return Fail("read", path);
        }
    }
    close(descriptor);
    return true;
}

bool WriteAll(int descriptor, const uint8_t* data, size_t length)
{
    const size_t block = writeBlock > 0 ? writeBlock : kLargestTransfer;
    size_t done = 0;
    while (done < length) {
        const size_t piece = length - done < block ? length - done : block;
        const ssize_t put = write(descriptor, data + done, piece);
        if (put > 0) {
            done += static_cast<size_t>(put);
        } else if (put == 0 || errno != EINTR) {
            return false;
        }
    }
    return true;
}

bool WriteWhole(const std::string& path, const uint8_t* data, size_t length)
{
    const int descriptor = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (descriptor < 0) return Fail("create", path);
    const bool written = WriteAll(descriptor, data, length);
    if (close(descriptor) != 0 || !written) return Fail("write", path);
    return true;
}

uint32_t ReadBig32(const Buffer& buffer, size_t position)
{
    if (position > buffer.length || buffer.length - position < 4) return 0xFFFFFFFFu;
    const uint8_t* p = buffer.data + position;
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

// The bytes before the image data and the first plane: what a one-channel
// document made from this one holds.
bool WriteHeaderAndPlane(const Buffer& buffer, const std::string& path)
{
    const uint64_t height = ReadBig32(buffer, 14);
    const uint64_t width = ReadBig32(buffer, 18);
    const uint64_t resources = ReadBig32(buffer, 30);
    const uint64_t layers = ReadBig32(buffer, 34 + resources);
    const uint64_t imageData = 40 + resources + layers;
    const uint64_t plane = height * width;
    if (ReadBig32(buffer, 26) != 0 || imageData > buffer.length || plane > buffer.length - imageData) {
        std::fprintf(stderr, "bench_floor: %s is not an uncompressed document this floor reads\n", path.c_str());
        return false;
    }
    const int descriptor = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (descriptor < 0) return Fail("create", path);
    const bool written = WriteAll(descriptor, buffer.data, static_cast<size_t>(imageData + plane));
    if (close(descriptor) != 0 || !written) return Fail("write", path);
    return true;
}

// One input appended to the output: copy_file_range first, as cat does, and plain
// reads and writes where the file systems do not allow it.
bool AppendFile(int output, const std::string& path)
{
    const int input = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (input < 0) return Fail("open", path);
    bool copied = true;
    for (;;) {
        const ssize_t moved = copy_file_range(input, nullptr, output, nullptr, kLargestTransfer, 0);
        if (moved > 0) continue;
        if (moved == 0) break;
        if (errno == EINTR) continue;
        if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
            copied = false;
            break;
        }
        std::vector<uint8_t> block(kCopyBlock);
        for (;;) {
            const ssize_t got = read(input, block.data(), block.size());
            if (got == 0) break;
            if (got < 0 && errno == EINTR) continue;
            if (got < 0 || !WriteAll(output, block.data(), static_cast<size_t>(got))) {
                copied = false;
                break;
            }
        }
        break;
    }
    close(input);
    return copied || Fail("copy", path);
}


// Bytes per positioned read and write of the stream modes (--stream-block=N).
size_t kStreamBlock = size_t{1} << 20;

bool ReadAt(int descriptor, uint8_t* data, size_t length, uint64_t position)
{
    size_t done = 0;
    while (done < length) {
        const ssize_t got = pread(descriptor, data + done, length - done, static_cast<off_t>(position + done));
        if (got > 0) {
            done += static_cast<size_t>(got);
        } else if (got == 0 || errno != EINTR) {
            return false;
        }
    }
    return true;
}

bool WriteAt(int descriptor, const uint8_t* data, size_t length, uint64_t position)
{
    size_t done = 0;
    while (done < length) {
        const ssize_t put = pwrite(descriptor, data + done, length - done, static_cast<off_t>(position + done));
        if (put > 0) {
            done += static_cast<size_t>(put);
        } else if (put == 0 || errno != EINTR) {
            return false;
        }
    }
    return true;
}

// length bytes from position in one file to the same position in the other,
// through block.
bool CopyRange(int input, int output, uint8_t* block, uint64_t position, uint64_t length)
{
    while (length > 0) {
        const size_t piece = length < kStreamBlock ? static_cast<size_t>(length) : kStreamBlock;
        if (!ReadAt(input, block, piece, position) || !WriteAt(output, block, piece, position)) return false;
        position += piece;
        length -= piece;
    }
    return true;
}

// Red (255, 0, 0) becomes blue (0, 0, 255): a compare and a select per sample that
// gcc turns into vector instructions (kept out of line: inlined, the restrict
// qualifiers are lost and the loop stays scalar).
__attribute__((noinline)) void SwapRedForBlue(uint8_t* __restrict red, uint8_t* __restrict green, uint8_t* __restrict blue, size_t pixels)
{
    for (size_t i = 0; i < pixels; ++i) {
        const uint8_t r = red[i];
        const uint8_t g = green[i];
        const uint8_t b = blue[i];
        const uint8_t match = static_cast<uint8_t>(-static_cast<int>((r == 255) & (g == 0) & (b == 0)));
        red[i] = static_cast<uint8_t>(r & ~match);
        blue[i] = static_cast<uint8_t>(b | match);
    }
}

// Where the three planes lie, from the header; false when the document is not one
// this floor reads.
bool FindPlanes(int input, uint64_t fileLength, uint64_t& imageData, uint64_t& plane)
{
    uint8_t header[34];
    if (!ReadAt(input, header, sizeof header, 0)) return false;
    const auto big32 = [](const uint8_t* p) {
        return (uint64_t{p[0]} << 24) | (uint64_t{p[1]} << 16) | (uint64_t{p[2]} << 8) | uint64_t{p[3]};
    };
    const uint64_t resources = big32(header + 30);
    uint8_t layers[4];
    if (!ReadAt(input, layers, 4, 34 + resources)) return false;
    imageData = 40 + resources + big32(layers);
    plane = big32(header + 14) * big32(header + 18);
    return imageData <= fileLength && 3 * plane <= fileLength - imageData;
}

bool Stream(const std::string& inPath, const std::string& outPath, bool swap)
{
    const int input = open(inPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (input < 0) return Fail("open", inPath);
    struct stat info;
    if (fstat(input, &info) != 0) {
        close(input);
        return Fail("stat", inPath);
    }
    const uint64_t length = static_cast<uint64_t>(info.st_size);
    const std::string temporary = outPath + ".floor-tmp";
    const int output = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (output < 0) {
        close(input);
        return Fail("create", temporary);
    }
    std::vector<uint8_t> blocks(3 * kStreamBlock);
    bool done = true;
    if (!swap) {
        done = CopyRange(input, output, blocks.data(), 0, length);
    } else {
        uint64_t imageData = 0;
        uint64_t plane = 0;
        done = FindPlanes(input, length, imageData, plane) && CopyRange(input, output, blocks.data(), 0, imageData);
        uint8_t* red = blocks.data();
        uint8_t* green = red + kStreamBlock;
        uint8_t* blue = green + kStreamBlock;
        for (uint64_t at = 0; done && at < plane; at += kStreamBlock) {
            const size_t piece = plane - at < kStreamBlock ? static_cast<size_t>(plane - at) : kStreamBlock;
            done = ReadAt(input, red, piece, imageData + at) && ReadAt(input, green, piece, imageData + plane + at) &&
                   ReadAt(input, blue, piece, imageData + 2 * plane + at);
            if (!done) break;
            SwapRedForBlue(red, green, blue, piece);
            done = WriteAt(output, red, piece, imageData + at) && WriteAt(output, green, piece, imageData + plane + at) &&
                   WriteAt(output, blue, piece, imageData + 2 * plane + at);
        }
        const uint64_t rest = imageData + 3 * plane;
        if (done) done = CopyRange(input, output, blocks.data(), rest, length - rest);
    }
    close(input);
    if (close(output) != 0) done = false;
    if (done && rename(temporary.c_str(), outPath.c_str()) != 0) done = false;
    if (!done) {
        unlink(temporary.c_str());
        return Fail("stream to", outPath);
    }
    return true;
}

// A temporary file beside path, renamed over it by Finish().
struct SafeOutput {
    std::string target;
    std::string temporary;
    int descriptor = -1;

    explicit SafeOutput(const std::string& path) : target(path), temporary(path + ".floor-tmp")
    {
        descriptor = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (descriptor < 0) Fail("create", temporary);
    }
    bool Finish(bool done)
    {
        if (close(descriptor) != 0) done = false;
        if (done && rename(temporary.c_str(), target.c_str()) != 0) done = false;
        if (!done) {
            unlink(temporary.c_str());
            return Fail("stream to", target);
        }
        return true;
    }
};

struct StreamInput {
    int descriptor = -1;
    uint64_t length = 0;
    uint64_t imageData = 0;
    uint64_t plane = 0;

    explicit StreamInput(const std::string& path)
    {
        descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat info;
        if (descriptor < 0 || fstat(descriptor, &info) != 0) {
            Fail("open", path);
            return;
        }
        length = static_cast<uint64_t>(info.st_size);
        if (!FindPlanes(descriptor, length, imageData, plane)) {
            std::fprintf(stderr, "bench_floor: %s is not an uncompressed document this floor reads\n", path.c_str());
            close(descriptor);
            descriptor = -1;
        }
    }
    ~StreamInput()
    {
        if (descriptor >= 0) close(descriptor);
    }
};

// Grayscale's floor: three planes in, one out.
bool StreamPlane(const std::string& inPath, const std::string& outPath)
{
    StreamInput input(inPath);
    if (input.descriptor < 0) return false;
    SafeOutput output(outPath);
    if (output.descriptor < 0) return false;
    std::vector<uint8_t> blocks(3 * kStreamBlock);
    bool done = CopyRange(input.descriptor, output.descriptor, blocks.data(), 0, input.imageData);
    for (uint64_t at = 0; done && at < input.plane; at += kStreamBlock) {
        const size_t piece = input.plane - at < kStreamBlock ? static_cast<size_t>(input.plane - at) : kStreamBlock;
        for (int k = 0; done && k < 3; ++k)
            done = ReadAt(input.descriptor, blocks.data() + k * kStreamBlock, piece, input.imageData + k * input.plane + at);
        done = done && WriteAt(output.descriptor, blocks.data(), piece, input.imageData + at);
    }
    return output.Finish(done);
}

// Merge's floor: the first document's three planes read, the second streamed to OUT.
bool StreamPair(const std::string& firstPath, const std::string& secondPath, const std::string& outPath)
{
    StreamInput first(firstPath);
    StreamInput second(secondPath);
    if (first.descriptor < 0 || second.descriptor < 0) return false;
    SafeOutput output(outPath);
    if (output.descriptor < 0) return false;
    std::vector<uint8_t> blocks(3 * kStreamBlock);
    bool done = CopyRange(second.descriptor, output.descriptor, blocks.data(), 0, second.imageData);
    const uint64_t plane = second.plane < first.plane ? second.plane : first.plane;
    for (uint64_t at = 0; done && at < plane; at += kStreamBlock) {
        const size_t piece = plane - at < kStreamBlock ? static_cast<size_t>(plane - at) : kStreamBlock;
        for (int k = 0; done && k < 3; ++k) {
            const uint64_t from = first.imageData + k * first.plane + at;
            const uint64_t to = second.imageData + k * second.plane + at;
            done = ReadAt(first.descriptor, blocks.data(), piece, from) &&
                   ReadAt(second.descriptor, blocks.data() + kStreamBlock, piece, to) &&
                   WriteAt(output.descriptor, blocks.data() + kStreamBlock, piece, to);
        }
    }
    const uint64_t rest = second.imageData + 3 * second.plane;
    if (done) done = CopyRange(second.descriptor, output.descriptor, blocks.data(), rest, second.length - rest);
    return output.Finish(done);
}

// Heal's floor: the base copied in the kernel, then the strips.
bool HealFloor(const std::string& donorPath, const std::string& basePath, const std::string& outPath, bool columns)
{
    StreamInput donor(donorPath);
    StreamInput base(basePath);
    if (donor.descriptor < 0 || base.descriptor < 0) return false;
    SafeOutput output(outPath);
    if (output.descriptor < 0) return false;
    bool done = true;
    for (uint64_t copied = 0; done && copied < base.length;) {
        loff_t in = static_cast<loff_t>(copied);
        loff_t out = static_cast<loff_t>(copied);
        const ssize_t moved = copy_file_range(base.descriptor, &in, output.descriptor, &out, base.length - copied, 0);
        if (moved > 0) copied += static_cast<uint64_t>(moved);
        else if (moved == 0 || errno != EINTR) done = false;
    }
    uint8_t header[22];
    done = done && ReadAt(base.descriptor, header, sizeof header, 0);
    const uint64_t width = (uint64_t{header[18]} << 24) | (uint64_t{header[19]} << 16) | (uint64_t{header[20]} << 8) |
                           header[21];
    const uint64_t height = width > 0 ? base.plane / width : 0;
    std::vector<uint8_t> strip(columns ? 4 * (height - 3) : 20 * width);
    for (int k = 0; done && k < 3; ++k) {
        const uint64_t from = donor.imageData + k * donor.plane;
        const uint64_t to = base.imageData + k * base.plane;
        if (columns) {
            done = ReadAt(donor.descriptor, strip.data(), strip.size(), from + 2 * width) &&
                   WriteAt(output.descriptor, strip.data(), strip.size(), to + 2 * width);
        } else {
            const size_t half = strip.size() / 2;
            done = ReadAt(donor.descriptor, strip.data(), strip.size(), from + 40 * width) &&
                   WriteAt(output.descriptor, strip.data() + half, half, to) &&
                   WriteAt(output.descriptor, strip.data(), half, to + (height - 10) * width);
        }
    }
    return output.Finish(done);
}

// The thumbnail's floor: its bytes read (where the source holds that many) and written.
bool ThumbnailFloor(const std::string& inPath, const std::string& outPath, uint64_t size)
{
    StreamInput input(inPath);
    if (input.descriptor < 0) return false;
    SafeOutput output(outPath);
    if (output.descriptor < 0) return false;
    std::vector<uint8_t> block(kStreamBlock);
    bool done = CopyRange(input.descriptor, output.descriptor, block.data(), 0, input.imageData);
    const uint64_t bytes = 3 * size * size;
    const bool read = bytes <= 3 * input.plane;
    if (!read) std::memset(block.data(), 0, block.size());
    for (uint64_t at = 0; done && at < bytes; at += kStreamBlock) {
        const size_t piece = bytes - at < kStreamBlock ? static_cast<size_t>(bytes - at) : kStreamBlock;
        done = (!read || ReadAt(input.descriptor, block.data(), piece, input.imageData + at)) &&
               WriteAt(output.descriptor, block.data(), piece, input.imageData + at);
    }
    return output.Finish(done);
}

int Usage()
{
    std::fprintf(stderr,
                 "usage: bench_floor [--plain-buffer] [--write-block=BYTES] rewrite IN OUT | pair FIRST SECOND OUT |"
                 " plane IN OUT | read IN\n       bench_floor concat OUT IN... | stream IN OUT | stream-swap IN OUT |"
                 " stream-plane IN OUT\n       bench_floor stream-pair FIRST SECOND OUT | heal DONOR BASE OUT"
                 " rows|columns | thumbnail IN N OUT\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    while (!args.empty() && args[0].rfind("--", 0) == 0) {
        if (args[0] == "--plain-buffer") {
            plainBuffer = true;
        } else if (args[0].rfind("--stream-block=", 0) == 0) {
            kStreamBlock = std::strtoull(args[0].c_str() + 15, nullptr, 10);
            if (kStreamBlock == 0) return Usage();
        } else if (args[0].rfind("--write-block=", 0) == 0) {
            writeBlock = std::strtoull(args[0].c_str() + 14, nullptr, 10);
        } else {
            return Usage();
        }
        args.erase(args.begin());
    }
    if (args.empty()) return Usage();
    const std::string mode = args[0];
    if (mode == "rewrite" && args.size() == 3) {
        Buffer document;
        return ReadWhole(args[1], document) && WriteWhole(args[2], document.data, document.length) ? 0 : 1;
    }
    if (mode == "pair" && args.size() == 4) {
        Buffer first;
        Buffer second;
        return ReadWhole(args[1], first) && ReadWhole(args[2], second) &&
                       WriteWhole(args[3], second.data, second.length)
                   ? 0
                   : 1;
    }
    if (mode == "plane" && args.size() == 3) {
        Buffer document;
        return ReadWhole(args[1], document) && WriteHeaderAndPlane(document, args[2]) ? 0 : 1;
    }
    if (mode == "read" && args.size() == 2) {
        Buffer document;
        return ReadWhole(args[1], document) ? 0 : 1;
    }
    if ((mode == "stream" || mode == "stream-swap") && args.size() == 3)
        return Stream(args[1], args[2], mode == "stream-swap") ? 0 : 1;
    if (mode == "stream-plane" && args.size() == 3) return StreamPlane(args[1], args[2]) ? 0 : 1;
    if (mode == "stream-pair" && args.size() == 4) return StreamPair(args[1], args[2], args[3]) ? 0 : 1;
    if (mode == "heal" && args.size() == 5 && (args[4] == "rows" || args[4] == "columns"))
        return HealFloor(args[1], args[2], args[3], args[4] == "columns") ? 0 : 1;
    if (mode == "thumbnail" && args.size() == 4)
        return ThumbnailFloor(args[1], args[3], std::strtoull(args[2].c_str(), nullptr, 10)) ? 0 : 1;
    if (mode == "concat" && args.size() >= 2) {
        const int output = open(args[1].c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (output < 0) return Fail("create", args[1]) ? 0 : 1;
        bool copied = true;
        for (size_t i = 2; i < args.size() && copied; ++i) copied = AppendFile(output, args[i]);
        if (close(output) != 0) copied = Fail("write", args[1]);
        return copied ? 0 : 1;
    }
    return Usage();
}
