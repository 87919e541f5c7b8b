// How outputs replace their targets, through the module on both builds: nothing
// is left beside a target (not after a process is killed while writing, not when
// other temporary names are taken), a link stays a link and the file it points to
// keeps its permission bits, and two processes writing one document do not make
// each other's commands fail.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "module.h"
#include "status.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace varnel {
namespace {

using test::Bytes;
using test::Call;
using test::ScratchFolder;
using test::ToolProcess;

Bytes Document(int32_t side, uint8_t seed)
{
    return test::BuildPsd(test::RgbRecipe(side, side, [seed](int32_t x, int32_t y) {
        return test::Rgb{static_cast<uint8_t>(x + seed), static_cast<uint8_t>(y + seed), static_cast<uint8_t>(x ^ y)};
    }));
}

// The first pixel's colour becomes white: every call changes the document.
float SwapFirstColour(const std::string& path, uint8_t seed)
{
    Call("SetInColor", nullptr, seed * 65536.0 + seed * 256.0);
    return Call("SwapColorsPSD", path.c_str(), 16777215.0);
}

unsigned long ProcessNumber()
{
#ifdef _WIN32
    return GetCurrentProcessId();
#else
    return static_cast<unsigned long>(getpid());
#endif
}

// Names of this process's number that another run of this program could have
// taken (a Wine process gets the same number after each restart): none of them
// stops a write, and none is touched, since none is of the writer's own pattern
// (its random part has 12 hex digits; tests/io/file_test.cpp has the files of that
// pattern, removed only once their writer is gone).
TEST(WrittenFiles, TakenTemporaryNamesNeitherStopAWriteNorAreRemoved)
{
    ScratchFolder folder;
    const std::string path = folder / "doc.psd";
    ASSERT_TRUE(test::WriteFile(path, Document(40, 5)));
    std::vector<std::string> expected{"doc.psd"};
    for (int n = 0; n < 100; ++n) {
        const std::string name = ".varnel-" + std::to_string(ProcessNumber()) + "-" + std::to_string(n) + ".tmp";
        ASSERT_TRUE(test::WriteFile(folder / name, Bytes{static_cast<uint8_t>(n)}));
        expected.push_back(name);
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(SwapFirstColour(path, 5), kStatusOk);
    EXPECT_NE(test::ReadFile(path), Document(40, 5));
    EXPECT_EQ(test::FolderNames(folder.Path()), expected);
    EXPECT_EQ(test::ReadFile(folder / (".varnel-" + std::to_string(ProcessNumber()) + "-7.tmp")), Bytes{7});
}

// A document reached through a symbolic link: the file it points to is replaced and
// keeps its permission bits, the link stays. Under Wine a mode is carried through
// Wine's security descriptors, which show the owner's and everyone's bits but not
// the group's: the group gets everyone's bits.
TEST(WrittenFiles, ALinkStaysALinkAndItsFileKeepsItsPermissionBits)
{
    struct Case {
        const char* mode;
        const char* native;
        const char* underWine;
    };
    const Case cases[] = {{"600", "600", "600"}, {"644", "644", "644"}, {"666", "666", "666"}, {"640", "640", "600"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        ScratchFolder folder;
        const std::string real = folder / "real.psd";
        const std::string link = folder / "link.psd";
        ASSERT_TRUE(test::WriteFile(real, Document(40, 9)));
        ASSERT_EQ(test::RunUnixShell(std::string("chmod ") + c.mode + " " + real + " && ln -s real.psd " + link +
                                     " && echo ready"),
                  "ready\n");
        EXPECT_EQ(SwapFirstColour(link, 9), kStatusOk);
        EXPECT_NE(test::ReadFile(real), Document(40, 9));
        EXPECT_EQ(test::ReadFile(link), test::ReadFile(real));
        const std::string mode = test::RunningUnderWine() ? c.underWine : c.native;
        EXPECT_EQ(test::RunUnixShell("stat -c '%a %F' " + real + " " + link),
                  mode + " regular file\n777 symbolic link\n");
        EXPECT_EQ(test::FolderNames(folder.Path()), (std::vector<std::string>{"link.psd", "real.psd"}));
        // The link goes first: the runtime's folder removal under Wine does not
        // expect one.
        test::RunUnixShell("rm -f " + link);
    }
}

// Two hosts rewriting one document at once: each command reads the document whole
// and replaces it whole, so neither may fail because the other holds the file for
// a moment. The other host runs a long chain of calls while this one calls on.
TEST(WrittenFiles, TwoProcessesOnOneDocumentDoNotFailEachOther)
{
    ScratchFolder folder;
    const std::string path = folder / "doc.psd";
    const Bytes original = Document(300, 1);
    ASSERT_TRUE(test::WriteFile(path, original));
    // The other host loads the module under test too.
    const char* configured = std::getenv("VARNEL_MODULE");
    std::vector<std::string> chain{"--module", configured != nullptr && *configured != '\0' ? configured : ModuleBesideProgram(),
                                   "SetInColor", "65793"};
    for (int call = 0; call < 300; ++call) {
        for (const char* word : {"+", "SwapColorsPSD", path.c_str(), "16777215"}) chain.push_back(word);
    }
    ToolProcess other;
    ASSERT_TRUE(other.Start(chain));
    int calls = 0;
    int failures = 0;
    float failure = kStatusOk;
    while (other.Running() && calls < 5000) {
        const float status = SwapFirstColour(path, 1);
        ++calls;
        if (status != kStatusOk) {
            ++failures;
            failure = status;
        }
    }
    EXPECT_EQ(other.Finish(), 0) << "a call of the other process failed";
    EXPECT_EQ(failures, 0) << "of " << calls << " calls, for instance with " << failure;
    EXPECT_GT(calls, 10) << "the two processes hardly overlapped";
    EXPECT_EQ(test::ReadFile(path).size(), original.size());
    EXPECT_EQ(test::FolderNames(folder.Path()), std::vector<std::string>{"doc.psd"});
}

// A folder that takes new names but neither renames nor removes them (chattr +a):
// natively the writer sees the flag and writes the document in place, so ten calls
// succeed and leave nothing beside it, with the same result as in a plain folder.
// The DLL cannot see the flag: its first call keeps its temporary file and fails,
// and every later call finds that file, cannot remove it, and writes in place
// (see docs/bad-input-and-faults.md).
TEST(WrittenFiles, AnAppendOnlyFolderKeepsNothingBesideTheDocument)
{
    ScratchFolder folder;
    const std::string plain = folder / "plain.psd";
    const std::string kept = folder / "kept";
    ASSERT_TRUE(test::RunUnixShell("mkdir " + kept + " && echo done") == "done\n");
    const std::string path = kept + "/doc.psd";
    ASSERT_TRUE(test::WriteFile(path, Document(300, 1)) && test::WriteFile(plain, Document(300, 1)));
    if (test::RunUnixShell("chattr +a " + kept + " && echo done") != "done\n")
        GTEST_SKIP() << "cannot make a folder append-only here (needs chattr and root)";
    const bool dll = test::RunningUnderWine();
    int failures = 0;
    for (uint8_t call = 0; call < 10; ++call) {
        if (SwapFirstColour(path, call) != kStatusOk) ++failures;
        if (!dll || call > 0) SwapFirstColour(plain, call);
    }
    const std::vector<std::string> names = test::FolderNames(kept);
    test::RunUnixShell("chattr -a " + kept);
    EXPECT_EQ(failures, dll ? 1 : 0);
    EXPECT_EQ(test::ReadFile(path), test::ReadFile(plain));
    EXPECT_EQ(names.size(), dll ? 2u : 1u);
    EXPECT_TRUE(std::find(names.begin(), names.end(), "doc.psd") != names.end());
}

#ifndef _WIN32
// A process killed while its output is being written (by SIGKILL at moments spread
// over the write, and by SIGXFSZ when the output passes the file-size limit)
// leaves the old document or the new one, whole, and nothing else: the new file
// has no name until it is complete. The one exception is a kill that lands
// between linking the complete file in under its temporary name and renaming it
// over the target (two calls, which the system cannot make one): that name then
// holds the whole new document. A loaded machine stretches that moment, so a
// kill meant for the write can land there; what stays must then be exactly that.
TEST(WrittenFiles, AProcessKilledWhileWritingLeavesNoTemporaryFile)
{
    ScratchFolder folder;
    const std::string path = folder / "doc.psd";
    const Bytes original = Document(3000, 1);
    ASSERT_TRUE(test::WriteFile(path, original));
    // What every call of the child writes (its first call changes the document,
    // the later ones write the same again); swapped before the fork, so the child
    // finds the module mapped.
    ScratchFolder reference;
    ASSERT_TRUE(test::WriteFile(reference / "doc.psd", original));
    ASSERT_EQ(SwapFirstColour(reference / "doc.psd", 1), kStatusOk);
    const Bytes swapped = test::ReadFile(reference / "doc.psd");
    ASSERT_NE(swapped, original);

    struct Kill {
        int delayMicroseconds;
        bool fileSizeLimit;
    };
    const Kill kills[] = {{1000, false},  {3000, false},  {7000, false},  {12000, false}, {20000, false},
                          {35000, false}, {60000, false}, {90000, false}, {0, true}};
    for (const Kill& kill : kills) {
        SCOPED_TRACE(kill.fileSizeLimit ? std::string("SIGXFSZ") : std::to_string(kill.delayMicroseconds) + " us");
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            alarm(20);
            if (kill.fileSizeLimit) {
                const auto half = static_cast<rlim_t>(original.size() / 2);
                const rlimit limit{half, half};
                signal(SIGXFSZ, SIG_DFL);
                setrlimit(RLIMIT_FSIZE, &limit);
            }
            for (;;) SwapFirstColour(path, 1);
        }
        if (!kill.fileSizeLimit) {
            usleep(static_cast<useconds_t>(kill.delayMicroseconds));
            ::kill(child, SIGKILL);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(WTERMSIG(status), kill.fileSizeLimit ? SIGXFSZ : SIGKILL);
        std::vector<std::string> others = test::FolderNames(folder.Path());
        const auto document = std::find(others.begin(), others.end(), "doc.psd");
        ASSERT_NE(document, others.end());
        others.erase(document);
        EXPECT_LE(others.size(), 1u);
        for (const std::string& name : others) {
            EXPECT_EQ(name.rfind(".varnel-" + std::to_string(child) + "-", 0), 0u) << name;
            EXPECT_TRUE(test::ReadFile(folder / name) == swapped) << name << " is not the whole new document";
            std::remove((folder / name).c_str());  // so that the next kill starts from the document alone
        }
        const Bytes left = test::ReadFile(path);
        EXPECT_TRUE(left == original || left == swapped) << "the document is neither the old one nor the new one";
    }
}
#endif

}  // namespace
}  // namespace varnel
