// Inputs the fuzz targets keep, replayed through the module as the host calls it,
// on both builds: the seed corpus under fuzz/corpus and every input that once
// broke a promise, kept under tests/regressions/<target>/. Each file is read the
// way the fuzz target reads it (fuzz_input.h), so a finding copied into
// tests/regressions reproduces here as it did there.
//
// Also the unload of the module: its document buffer is released by the unload
// hook, and a host may unload it from its own exit handlers, after the module's
// static objects are gone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "../../fuzz/fuzz_input.h"
#include "module.h"
#include "status.h"

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace varnel::test {
namespace {

namespace fs = std::filesystem;

// The kept inputs of one target, by file name with their bytes: the committed
// seeds and the regression cases.
std::vector<std::pair<std::string, Bytes>> KeptInputs(const std::string& target)
{
    std::vector<fs::path> files;
    const char* source = std::getenv("VARNEL_SOURCE_DIR");
    if (source == nullptr || *source == '\0') return {};
    for (const fs::path& folder : {fs::path(source) / "fuzz" / "corpus" / target,
                                  fs::path(source) / "tests" / "regressions" / target}) {
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(folder, error))
            if (entry.is_regular_file()) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    std::vector<std::pair<std::string, Bytes>> inputs;
    for (const fs::path& file : files) inputs.emplace_back(file.filename().string(), ReadFile(file.string()));
    return inputs;
}

// Every PSD command on the input's documents, with its values: a known status,
// and a failing command changes neither document.
TEST(Regressions, DocumentInputsThroughEveryCommand)
{
    const auto inputs = KeptInputs("fuzz_documents");
    if (inputs.empty()) GTEST_SKIP() << "VARNEL_SOURCE_DIR does not name the source tree";
    for (const auto& [name, bytes] : inputs) {
        SCOPED_TRACE(name);
        const fuzz::DocumentInput input = fuzz::SplitDocumentInput(bytes.data(), bytes.size());
        ScratchFolder folder;
        const std::string a = folder / "a.psd";
        const std::string b = folder / "b.psd";
        struct Step {
            const char* command;
            double value;
            std::string memblock1;
        };
        std::vector<Step> steps = {
            {"SwapColorsPSD", input.newColour, ""},          {"MakeStencilPSD", input.newColour, ""},
            {"CreateThumbnail", input.size, ""},              {"RGBtoGrayscale", input.level, input.grayscaleInPlace ? a : folder / "gray.psd"},
            {"MergePSDfiles", input.newColour, b},            {"HealPSDfiles", 0.0, b},
            {"HealPSDfiles", 1.0, b},
        };
        if (input.samePath) {
            steps.push_back({"MergePSDfiles", input.inColour, a});
            steps.push_back({"HealPSDfiles", 1.0, a});
        }
        for (const Step& step : steps) {
            SCOPED_TRACE(step.command);
            ASSERT_TRUE(WriteFile(a, input.a));
            ASSERT_TRUE(WriteFile(b, input.b));
            Call("SetInColor", nullptr, input.inColour);
            const float status = step.memblock1.empty() ? Call(step.command, a.c_str(), step.value)
                                                        : CallWithPath(step.command, a.c_str(), step.value, step.memblock1);
            EXPECT_TRUE(IsKnownStatus(status, CommandGroup::Psd)) << status;
            if (status != kStatusOk) {
                EXPECT_EQ(ReadFile(a), input.a);
                EXPECT_EQ(ReadFile(b), input.b);
            }
        }
    }
}

// OpenVNX on the input's count file and project file: a known status, neither
// file changed, and no member written when it fails.
TEST(Regressions, ProjectInputsThroughOpenVNX)
{
    const auto inputs = KeptInputs("fuzz_project");
    if (inputs.empty()) GTEST_SKIP() << "VARNEL_SOURCE_DIR does not name the source tree";
    for (const auto& [name, bytes] : inputs) {
        SCOPED_TRACE(name);
        const fuzz::ProjectInput input = fuzz::SplitProjectInput(bytes.data(), bytes.size());
        ScratchFolder folder;
        ASSERT_TRUE(WriteFile(folder / "scene.vnx", input.projectFile));
        ASSERT_TRUE(WriteFile(folder / "scene.dat", input.countFile));
        fs::create_directory(folder / "members");
        const float status = CallWithPath("OpenVNX", (folder / "scene.vnx").c_str(), 0.0, folder / "members/m");
        EXPECT_TRUE(IsKnownStatus(status, CommandGroup::Project)) << status;
        EXPECT_EQ(ReadFile(folder / "scene.vnx"), input.projectFile);
        EXPECT_EQ(ReadFile(folder / "scene.dat"), input.countFile);
        if (status != kStatusOk) {
            EXPECT_TRUE(FolderNames(folder / "members").empty());
        }
    }
}

// Unloading the module after a command has filled the document buffer, and
// loading it again, leaves a module that works as after its first load.
TEST(Regressions, ModuleUnloadsAndLoadsAgain)
{
    ScratchFolder folder;
    const Bytes document = BuildPsd(RgbRecipe(4, 4, [](int32_t x, int32_t y) {
        return Rgb{static_cast<uint8_t>(x), static_cast<uint8_t>(y), 7};
    }));
    ASSERT_TRUE(WriteFile(folder / "doc.psd", document));
    EXPECT_STATUS(Call("SwapColorsPSD", (folder / "doc.psd").c_str(), 0.0), kStatusOk);
    Module().Unload();
    ASSERT_TRUE(WriteFile(folder / "doc.psd", document));
    EXPECT_STATUS(Call("SwapColorsPSD", (folder / "doc.psd").c_str(), 0.0), kStatusOk);
    EXPECT_EQ(ReadFile(folder / "doc.psd"), document);  // no pixel of (x, y, 7) is black
}

#ifndef _WIN32
// A host that holds the module in a static object unloads it from its exit
// handlers, after the module's own static destructors have run: the document
// buffer was destroyed there and then freed again by the unload hook, and the
// process died of the double free at exit.
TEST(Regressions, ModuleUnloadedAtExitAfterACommand)
{
    ScratchFolder folder;
    ASSERT_TRUE(WriteFile(folder / "doc.psd", BuildPsd(RgbRecipe(4, 4, [](int32_t, int32_t) { return Rgb{1, 2, 3}; }))));
    const std::string path = folder / "doc.psd";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        Module().Unload();
        // Loaded after the program's static objects, as a host loads it: the unload
        // comes from Module()'s destructor at exit.
        const float status = Call("SwapColorsPSD", path.c_str(), 0.0);
        std::exit(status == kStatusOk ? 0 : 2);
    }
    int how = 0;
    ASSERT_EQ(waitpid(child, &how, 0), child);
    EXPECT_TRUE(WIFEXITED(how)) << "the process died of signal " << (WIFSIGNALED(how) ? WTERMSIG(how) : 0);
    EXPECT_EQ(WIFEXITED(how) ? WEXITSTATUS(how) : -1, 0);
}
#endif

}  // namespace
}  // namespace varnel::test
