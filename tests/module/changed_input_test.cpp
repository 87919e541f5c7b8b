// Another program rewrites a document's header while commands read it: a thread
// swaps the height and width fields (the same number of pixels, so that a reader
// of the other header sees rows of the wrong length) as fast as it can, and the
// commands run over and over. An output with status 0 must be the command
// applied to one whole version of the document; any other status leaves the
// output as it was. The document changed is one the command only reads, so that
// the thread never writes into the output itself.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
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

}  // namespace
}  // namespace varnel::test
