// Another program rewrites a document's header while commands read it: a thread
// swaps the height and width fields (the same number of pixels, so that a reader
// of the other header sees rows of the wrong length) as fast as it can, and the
// commands run over and over. An output with status 0 must be the command
// applied to one whole version of the document; any other status leaves the
// output as it was. The document changed is one the command only reads, so that
// the thread never writes into the output itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "module.h"
#include "status.h"

namespace varnel::test {
namespace {

constexpr int32_t kWidth = 256;
constexpr int32_t kHeight = 128;
constexpr int kTrials = 300;  // per command: 600 in all

PsdRecipe Version(bool swapped)
{
    PsdRecipe recipe;
    recipe.width = swapped ? kHeight : kWidth;
    recipe.height = swapped ? kWidth : kHeight;
    return recipe;  // the same planes either way
}

// Rewrites the height and width fields of the file at path, one version and then
// the other, until told to stop; each write opens and closes the file, so that a
// replace of the output is never held up by it.
class HeaderFlipper {
public:
    explicit HeaderFlipper(std::string path) : path_(std::move(path)), thread_([this] { Run(); }) {}
    ~HeaderFlipper()
    {
        stop_ = true;
        thread_.join();
    }

private:
    void Run()
    {
        const Bytes first = BuildPsd(Version(false));
        const Bytes second = BuildPsd(Version(true));
        for (bool swapped = true; !stop_; swapped = !swapped) {
            std::FILE* file = std::fopen(path_.c_str(), "r+b");
            if (file == nullptr) continue;
            const Bytes& version = swapped ? second : first;
            if (std::fseek(file, 14, SEEK_SET) == 0) std::fwrite(version.data() + 14, 1, 8, file);
            std::fclose(file);
        }
    }

    std::string path_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The two-document commands with the base rewritten: the first document (the
// overlay, the donor), where the output goes, keeps the first version's size, so
// only a base read whole in that version can be accepted; a base read in the other
// gives kStatusSizeMismatch. Where the header is read twice, an accepted output
// carries the other version's header over the first version's rows.
struct RaceCase {
    const char* command;
    double value;
};
const RaceCase kCases[] = {{"MergePSDfiles", -1.0}, {"HealPSDfiles", 0.0}};

TEST(ChangedInputRace, NoTornOutputWhileTheBaseHeaderIsRewritten)
{
    const Bytes first = BuildPsd(Version(false));
    for (const RaceCase& c : kCases) {
        SCOPED_TRACE(c.command);
        ScratchFolder folder;
        const std::string output = folder / "first.psd";
        const std::string base = folder / "base.psd";
        ASSERT_TRUE(WriteFile(output, first));
        ASSERT_TRUE(WriteFile(base, first));
        ASSERT_STATUS(CallWithPath(c.command, output.c_str(), c.value, base), kStatusOk);
        const Bytes expected = ReadFile(output);
        int accepted = 0;
        int refused = 0;
        int torn = 0;
        for (int trial = 0; trial < kTrials; ++trial) {
            ASSERT_TRUE(WriteFile(output, first));
            ASSERT_TRUE(WriteFile(base, first));
            float status = 0.0f;
            {
                HeaderFlipper flipper(base);
                status = CallWithPath(c.command, output.c_str(), c.value, base);
            }
            const Bytes written = ReadFile(output);
            if (status == kStatusOk) {
                ++accepted;
                if (written != expected) ++torn;
            } else {
                ++refused;
                EXPECT_EQ(written, first) << "status " << status;
            }
        }
        EXPECT_EQ(torn, 0) << accepted << " accepted, " << refused << " refused";
        EXPECT_EQ(FolderNames(folder.Path()), (std::vector<std::string>{"base.psd", "first.psd"}));
        std::printf("%s: %d trials, %d accepted, %d refused, %d torn\n", c.command, kTrials, accepted, refused, torn);
    }
}

// Another program writing the planes of a document in one write call, as a save
// does: natively the system moves the file's times when the write begins, so a
// command that opens the file during the write sees no later change of them and
// reads old blocks and new. Two versions of one size, with different planes.
// 1600 x 1600 (7.7 MB of planes) and 16 trials a command here; the figures in the
// docs come from scripts/changed-input-figures, which sets VARNEL_WRITE_SIZE
// (WIDTHxHEIGHT) and VARNEL_WRITE_TRIALS for larger documents and more trials.
int32_t WriteSide(bool height)
{
    int32_t width = 1600;
    int32_t tall = 1600;
    if (const char* size = std::getenv("VARNEL_WRITE_SIZE")) std::sscanf(size, "%dx%d", &width, &tall);
    return height ? tall : width;
}

int WriteTrials()
{
    const char* trials = std::getenv("VARNEL_WRITE_TRIALS");
    return trials != nullptr && std::atoi(trials) > 1 ? std::atoi(trials) : 16;
}

Bytes PlanesVersion(bool second)
{
    PsdRecipe recipe;
    recipe.width = WriteSide(false);
    recipe.height = WriteSide(true);
    recipe.imageData.resize(size_t{3} * static_cast<size_t>(recipe.width) * static_cast<size_t>(recipe.height));
    for (size_t at = 0; at < recipe.imageData.size(); ++at)
        recipe.imageData[at] = static_cast<uint8_t>(second ? 255 - at % 251 : at % 253);
    return BuildPsd(recipe);
}

// Writes the planes of version into the file at path with one write call, from an
// open it makes first; the time it took.
double WriteThePlanes(const std::string& path, const Bytes& version, std::atomic<bool>* writing = nullptr)
{
    constexpr size_t kPlanesAt = 40;  // no resources, no layers
    std::FILE* file = std::fopen(path.c_str(), "r+b");
    if (file == nullptr) return -1.0;
    std::setvbuf(file, nullptr, _IONBF, 0);
    std::fseek(file, static_cast<long>(kPlanesAt), SEEK_SET);
    const auto start = std::chrono::steady_clock::now();
    if (writing != nullptr) *writing = true;
    std::fwrite(version.data() + kPlanesAt, 1, version.size() - kPlanesAt, file);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::fclose(file);
    return took.count();
}

struct WriteCase {
    const char* command;
    const char* output;  // where the command writes: the document itself, or another file
};
const WriteCase kWriteCases[] = {{"RGBtoGrayscale", "gray.psd"}, {"SwapColorsPSD", "doc.psd"}};

float RunCommand(const WriteCase& c, const ScratchFolder& folder)
{
    const std::string document = folder / "doc.psd";
    if (std::string(c.output) == "doc.psd") return Call(c.command, document.c_str(), 0.0);
    return CallWithPath(c.command, document.c_str(), 0.0, folder / c.output);
}

// The command's output on one version, unchanged.
Bytes OutputOf(const WriteCase& c, const Bytes& version)
{
    ScratchFolder folder;
    EXPECT_TRUE(WriteFile(folder / "doc.psd", version));
    EXPECT_STATUS(RunCommand(c, folder), kStatusOk);
    return ReadFile(folder / c.output);
}

// The write begins 0 to 1 write-times before the command (natively a write of this
// process, which the watch on the input sees; in the DLL a write of a Windows
// program, whose open handle keeps the command's input from opening until it is
// closed). An output with status 0 is the command applied to one version whole.
TEST(ChangedInputRace, NoTornOutputFromAWriteUnderWayAsTheCommandStarts)
{
    const Bytes first = PlanesVersion(false);
    const Bytes second = PlanesVersion(true);
    for (const WriteCase& c : kWriteCases) {
        SCOPED_TRACE(c.command);
        const Bytes fromFirst = OutputOf(c, first);
        const Bytes fromSecond = OutputOf(c, second);
        ScratchFolder folder;
        const std::string document = folder / "doc.psd";
        std::vector<double> times;
        for (int round = 0; round < 3; ++round) {
            ASSERT_TRUE(WriteFile(document, first));
            times.push_back(WriteThePlanes(document, second));
        }
        std::sort(times.begin(), times.end());
        const double writeTime = times[1];
        ASSERT_GT(writeTime, 0.0);
        const int trials = WriteTrials();
        int accepted = 0;
        int refused = 0;
        int torn = 0;
        for (int trial = 0; trial < trials; ++trial) {
            ASSERT_TRUE(WriteFile(document, first));
            std::remove((folder / "gray.psd").c_str());
            std::atomic<bool> writing{false};
            std::thread writer([&] { WriteThePlanes(document, second, &writing); });
            while (!writing) std::this_thread::yield();
            std::this_thread::sleep_for(std::chrono::duration<double>(writeTime * trial / (trials - 1)));
            const float status = RunCommand(c, folder);
            writer.join();
            const Bytes written = ReadFile(folder / c.output);
            if (status == kStatusOk) {
                ++accepted;
                if (written != fromFirst && written != fromSecond) ++torn;
            } else {
                ++refused;
                EXPECT_STATUS(status, kStatusCannotRead);
                // The document as the writer left it, and nothing else.
                EXPECT_EQ(ReadFile(document), second);
                EXPECT_EQ(FolderNames(folder.Path()), std::vector<std::string>{"doc.psd"});
            }
        }
        EXPECT_EQ(torn, 0) << accepted << " accepted, " << refused << " refused";
        std::printf("%s: one write of %.1f ms, %d trials, %d accepted, %d refused, %d torn\n", c.command,
                    writeTime * 1000, trials, accepted, refused, torn);
    }
}

// Another program that writes the planes once while the command reads them, at a
// moment spread over the command's first run, in the folder given; with
// timePutBack it then puts the modification time back as it was. The counts of
// the trials, and whether any output with status 0 was torn.
struct MidCommandCounts {
    int trials = 0;
    int accepted = 0;
    int refused = 0;
    int torn = 0;
};

MidCommandCounts WriteDuringTheCommand(const std::string& folderPath, bool timePutBack)
{
    const Bytes first = PlanesVersion(false);
    const Bytes second = PlanesVersion(true);
    const WriteCase& c = kWriteCases[0];
    const Bytes fromFirst = OutputOf(c, first);
    const Bytes fromSecond = OutputOf(c, second);
    const std::string document = folderPath + "/doc.psd";
    const std::string output = folderPath + "/" + c.output;
    MidCommandCounts counts;
    EXPECT_TRUE(WriteFile(document, first));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_STATUS(CallWithPath(c.command, document.c_str(), 0.0, output), kStatusOk);
    const std::chrono::duration<double> commandTime = std::chrono::steady_clock::now() - start;
    counts.trials = WriteTrials();
    for (int trial = 0; trial < counts.trials; ++trial) {
        EXPECT_TRUE(WriteFile(document, first));
        std::remove(output.c_str());
        std::error_code error;
        const auto modified = std::filesystem::last_write_time(document, error);
        EXPECT_FALSE(error);
        std::thread writer([&] {
            std::this_thread::sleep_for(commandTime * trial / counts.trials);
            if (WriteThePlanes(document, second) < 0 || !timePutBack) return;
            std::error_code ignored;
            std::filesystem::last_write_time(document, modified, ignored);
        });
        const float status = CallWithPath(c.command, document.c_str(), 0.0, output);
        writer.join();
        const Bytes written = ReadFile(output);
        if (status == kStatusOk) {
            ++counts.accepted;
            if (written != fromFirst && written != fromSecond) ++counts.torn;
        } else {
            ++counts.refused;
            EXPECT_STATUS(status, kStatusCannotRead);
            EXPECT_FALSE(FileExists(output));
        }
    }
    return counts;
}

// The time put back: the change time still moves (natively the watch sees the
// write too; in the DLL the write does not get in while the command holds the
// document). An output with status 0 is one version whole.
TEST(ChangedInputRace, NoTornOutputWhenTheModificationTimeIsPutBack)
{
    ScratchFolder folder;
    const MidCommandCounts counts = WriteDuringTheCommand(folder.Path(), true);
    EXPECT_EQ(counts.torn, 0) << counts.accepted << " accepted, " << counts.refused << " refused";
    std::printf("%s with the time put back: %d trials, %d accepted, %d refused, %d torn\n", kWriteCases[0].command,
                counts.trials, counts.accepted, counts.refused, counts.torn);
}

// A file system that keeps whole seconds (ext4 with 128-byte inodes, mounted from
// an image in the scratch folder): a write within the second of the document's
// last change leaves its times as they were, and only the watch shows it.
TEST(ChangedInputRace, NoTornOutputOnAFileSystemOfWholeSeconds)
{
    if (RunningUnderWine()) GTEST_SKIP() << "natively: the DLL keeps writers out by sharing, whatever the clock";
    ScratchFolder folder;
    const std::string mounted = folder / "mounted";
    const std::string made = RunUnixShell("cd '" + folder.Path() + "' && [ \"$(id -u)\" = 0 ] && mkdir mounted && "
                                          "truncate -s 96M image && mkfs.ext4 -q -I 128 image >/dev/null 2>&1 && "
                                          "mount -o loop image mounted 2>/dev/null && echo mounted");
    if (made != "mounted\n") GTEST_SKIP() << "needs root and a loop device to mount an ext4 image";
    struct Unmount {
        std::string path;
        ~Unmount() { RunUnixShell("umount '" + path + "'"); }
    } unmount{mounted};
    const MidCommandCounts counts = WriteDuringTheCommand(mounted, false);
    EXPECT_EQ(counts.torn, 0) << counts.accepted << " accepted, " << counts.refused << " refused";
    std::printf("%s on whole seconds: %d trials, %d accepted, %d refused, %d torn\n", kWriteCases[0].command,
                counts.trials, counts.accepted, counts.refused, counts.torn);
}

}  // namespace
}  // namespace varnel::test
