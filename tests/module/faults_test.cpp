// Faults from outside the library, injected while the commands run as the host
// calls them: a disk that fills up while a command writes, memory that runs out
// while a large document loads, targets that may not be written and inputs that
// may not be read. Every case checks the status and that every file in the
// folder is byte for byte what it was (or what the command documents), with no
// temporary file left behind.
//
// The disk and memory faults need a child process with resource limits and run
// natively only. Read-only targets use the immutable flag, which holds even for
// root, on both builds: under Wine the flag is set by starting the same Unix
// program through CreateProcess.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "module.h"
#include "status.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#if defined(__SANITIZE_ADDRESS__)
#define VARNEL_FAULTS_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VARNEL_FAULTS_UNDER_ASAN 1
#endif
#endif

namespace varnel::test {
namespace {

namespace fs = std::filesystem;

using Snapshot = FolderSnapshot;

// The pixel at (0, 0) is (seed, seed, seed); no pixel of a small document is black.
Bytes Document(int32_t width, int32_t height, uint8_t seed, int16_t channels = 3, size_t resourceBytes = 0)
{
    PsdRecipe recipe = RgbRecipe(
        width, height,
        [seed](int32_t x, int32_t y) {
            return Rgb{static_cast<uint8_t>(x * 3 + seed), static_cast<uint8_t>(y * 5 + seed),
                       static_cast<uint8_t>(x ^ y ^ seed)};
        },
        channels);
    recipe.imageResources = Bytes(resourceBytes, 0x42);
    return BuildPsd(recipe);
}

// A project in the folder: scene.vnx and scene.dat holding the given members by
// slot, written as the format lays them out.
void WriteProject(const ScratchFolder& folder, const std::map<int, Bytes>& members)
{
    std::vector<uint32_t> counts(kMemberSlots, 0);
    Bytes project;
    for (const auto& [slot, bytes] : members) {
        counts[static_cast<size_t>(slot)] = static_cast<uint32_t>(bytes.size());
        project.insert(project.end(), bytes.begin(), bytes.end());
    }
    ASSERT_TRUE(WriteFile(folder / "scene.vnx", project));
    ASSERT_TRUE(WriteFile(folder / "scene.dat", CountRecord(counts)));
}

// One call of a writing command on files prepared in a folder.
struct Scene {
    const char* name;
    // Writes the input files (and any earlier output) into the folder.
    std::function<void(const ScratchFolder&)> prepare;
    // Calls the export on them.
    std::function<float(const ScratchFolder&)> call;
    // The file the command writes, relative to the folder.
    const char* target;
};

float CallPsd(const char* command, const ScratchFolder& folder, const char* text, double value,
              const char* memblock1 = nullptr)
{
    const std::string path = folder / text;
    if (memblock1 == nullptr) return Call(command, path.c_str(), value);
    return CallWithPath(command, path.c_str(), value, folder / memblock1);
}

// The inputs the tests below put one fault on: two documents large enough to
// heal, a small one, and a project of one member.
void WriteInputs(const ScratchFolder& folder)
{
    ASSERT_TRUE(WriteFile(folder / "a.psd", Document(100, 100, 3)));
    ASSERT_TRUE(WriteFile(folder / "b.psd", Document(100, 100, 4)));
    ASSERT_TRUE(WriteFile(folder / "doc.psd", Document(8, 8, 5)));
    WriteProject(folder, {{0, Filler(20, 1)}});
}

// One call on those inputs, paths relative to the folder, with the path the
// fault is put on and the status expected.
struct InputCase {
    const char* name;
    const char* faulty;
    const char* command;
    const char* text;
    double value;
    const char* memblock1;  // nullptr: none
    float status;
};

float CallInput(const ScratchFolder& folder, const InputCase& c)
{
    return CallPsd(c.command, folder, c.text, c.value, c.memblock1);
}

// Every writing command, each with inputs large enough that a few kilobytes do
// not hold its output, and an earlier file at every path it writes.
std::vector<Scene> WritingScenes()
{
    const auto oneDocument = [](const ScratchFolder& f) { ASSERT_TRUE(WriteFile(f / "doc.psd", Document(64, 64, 1))); };
    const auto twoDocuments = [](const ScratchFolder& f) {
        ASSERT_TRUE(WriteFile(f / "a.psd", Document(100, 100, 7, 4)));
        // The base's own resources reach the result, so it differs from the overlay.
        ASSERT_TRUE(WriteFile(f / "b.psd", Document(100, 100, 90, 4, 16)));
    };
    const auto members = [](const ScratchFolder& f) {
        for (int slot : {0, 3, 25}) ASSERT_TRUE(WriteFile(f / (std::string("m") + kMemberSuffixes[slot]), Filler(9000, static_cast<uint8_t>(slot))));
        ASSERT_TRUE(WriteFile(f / "scene.vnx", Filler(300, 1)));
        ASSERT_TRUE(WriteFile(f / "scene.dat", Bytes(104, 0)));
    };
    const auto project = [](const ScratchFolder& f) {
        WriteProject(f, {{0, Filler(9000, 5)}, {3, Filler(9000, 6)}});
        for (int slot : {0, 3}) ASSERT_TRUE(WriteFile(f / (std::string("m") + kMemberSuffixes[slot]), Filler(50, 99)));
    };
    return {
        {"SwapColorsPSD", oneDocument, [](const ScratchFolder& f) {
             Call("SetInColor", nullptr, 65793.0);  // (1, 1, 1), the first pixel
             return CallPsd("SwapColorsPSD", f, "doc.psd", 16777215.0);
         }, "doc.psd"},
        {"MakeStencilPSD", oneDocument, [](const ScratchFolder& f) {
             Call("SetInColor", nullptr, 0.0);
             return CallPsd("MakeStencilPSD", f, "doc.psd", 16777215.0);
         }, "doc.psd"},
        {"CreateThumbnail", oneDocument, [](const ScratchFolder& f) { return CallPsd("CreateThumbnail", f, "doc.psd", 48.0); }, "doc.psd"},
        {"RGBtoGrayscale", [oneDocument](const ScratchFolder& f) {
             oneDocument(f);
             ASSERT_TRUE(WriteFile(f / "gray.psd", Filler(100, 3)));
         }, [](const ScratchFolder& f) { return CallPsd("RGBtoGrayscale", f, "doc.psd", 100.0, "gray.psd"); }, "gray.psd"},
        {"MergePSDfiles", twoDocuments, [](const ScratchFolder& f) { return CallPsd("MergePSDfiles", f, "a.psd", 0.0, "b.psd"); }, "a.psd"},
        {"HealPSDfiles rows", twoDocuments, [](const ScratchFolder& f) { return CallPsd("HealPSDfiles", f, "a.psd", 0.0, "b.psd"); }, "a.psd"},
        {"HealPSDfiles columns", twoDocuments, [](const ScratchFolder& f) { return CallPsd("HealPSDfiles", f, "a.psd", 1.0, "b.psd"); }, "a.psd"},
        {"SaveVNX", members, [](const ScratchFolder& f) { return CallWithPath("SaveVNX", (f / "m").c_str(), 0.0, f / "scene.vnx"); }, "scene.vnx"},
        {"OpenVNX", project, [](const ScratchFolder& f) { return CallWithPath("OpenVNX", (f / "scene.vnx").c_str(), 0.0, f / "m"); }, "m1.nwq"},
    };
}

// A read-only target: every writing command refuses it with its status and
// changes no file. SaveVNX finds an immutable count file before its project file
// moves, so the pair stays the earlier one.
TEST(Faults, ReadOnlyTargetsAreRefusedAndKept)
{
    struct Case {
        const char* scene;
        const char* immutable;
        float status;
    };
    const Case cases[] = {
        {"SwapColorsPSD", "doc.psd", kStatusCannotWrite},
        {"MakeStencilPSD", "doc.psd", kStatusCannotWrite},
        {"CreateThumbnail", "doc.psd", kStatusCannotWrite},
        {"RGBtoGrayscale", "gray.psd", kStatusCannotWrite},
        {"MergePSDfiles", "a.psd", kStatusCannotWrite},
        {"HealPSDfiles rows", "a.psd", kStatusCannotWrite},
        {"SaveVNX", "scene.vnx", kStatusCannotWrite},
        {"SaveVNX", "scene.dat", kStatusCountFile},
        // OpenVNX wants both of its inputs writable, and refuses a member it cannot replace.
        {"OpenVNX", "scene.dat", kStatusCountFile},
        {"OpenVNX", "scene.vnx", kStatusNoProject},
        {"OpenVNX", "m1.nwq", kStatusCannotWrite},
    };
    const std::vector<Scene> scenes = WritingScenes();
    // Without the flag every scene succeeds, so the flag is what refuses it below.
    for (const Scene& scene : scenes) {
        SCOPED_TRACE(std::string(scene.name) + " with nothing immutable");
        ScratchFolder folder;
        scene.prepare(folder);
        const Bytes old = ReadFile(folder / scene.target);
        EXPECT_STATUS(scene.call(folder), kStatusOk);
        EXPECT_NE(ReadFile(folder / scene.target), old);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.scene) + " with " + c.immutable + " immutable");
        const auto scene = std::find_if(scenes.begin(), scenes.end(), [&](const Scene& s) { return std::string(s.name) == c.scene; });
        ASSERT_NE(scene, scenes.end());
        ScratchFolder folder;
        scene->prepare(folder);
        const Snapshot before = TakeSnapshot(folder.Path());
        ImmutableFile locked(folder / c.immutable);
        if (!locked.Applied()) GTEST_SKIP() << "cannot make a file immutable here (needs root and chattr)";

        EXPECT_STATUS(scene->call(folder), c.status);
        const Snapshot after = TakeSnapshot(folder.Path());
        EXPECT_EQ(NamesOf(after), NamesOf(before)) << "a temporary file was left, or a file removed";
        for (const auto& [name, bytes] : before) {
            EXPECT_TRUE(after.count(name) != 0 && after.at(name) == bytes) << name << " changed";
        }
    }
}

// Inputs that cannot be read as files: a folder in place of a document, of a
// project file or of a count file. Nothing is written.
TEST(Faults, FolderInPlaceOfAnInputIsRefused)
{
    const InputCase cases[] = {
        {"SwapColorsPSD", "doc.psd", "SwapColorsPSD", "doc.psd", 0.0, nullptr, kStatusCannotRead},
        {"MakeStencilPSD", "doc.psd", "MakeStencilPSD", "doc.psd", 0.0, nullptr, kStatusCannotRead},
        {"CreateThumbnail", "doc.psd", "CreateThumbnail", "doc.psd", 16.0, nullptr, kStatusCannotRead},
        {"RGBtoGrayscale", "doc.psd", "RGBtoGrayscale", "doc.psd", 0.0, "gray.psd", kStatusCannotRead},
        {"MergePSDfiles base", "b.psd", "MergePSDfiles", "a.psd", 0.0, "b.psd", kStatusCannotRead},
        {"HealPSDfiles base", "b.psd", "HealPSDfiles", "a.psd", 0.0, "b.psd", kStatusCannotRead},
        {"OpenVNX count file", "scene.dat", "OpenVNX", "scene.vnx", 0.0, "m", kStatusCountFile},
        {"OpenVNX project", "scene.vnx", "OpenVNX", "scene.vnx", 0.0, "m", kStatusNoProject},
    };
    for (const InputCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder folder;
        WriteInputs(folder);
        fs::remove(folder / c.faulty);
        fs::create_directory(folder / c.faulty);
        ASSERT_TRUE(WriteFile(folder / (std::string(c.faulty) + "/inside"), Filler(10, 2)));
        const Snapshot before = TakeSnapshot(folder.Path());

        EXPECT_STATUS(CallInput(folder, c), c.status);
        EXPECT_EQ(TakeSnapshot(folder.Path()), before);
    }
}

#ifdef _WIN32
// Under Windows a file that another program holds open without sharing cannot
// be opened at all: the commands see an unreadable input.
TEST(Faults, LockedInputsAreRefusedUnderWindows)
{
    ScratchFolder folder;
    WriteInputs(folder);
    const Snapshot before = TakeSnapshot(folder.Path());
    for (const char* locked : {"doc.psd", "b.psd", "scene.dat", "scene.vnx"}) {
        SCOPED_TRACE(locked);
        const HANDLE handle = CreateFileA((folder / locked).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                          FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(handle, INVALID_HANDLE_VALUE);
        const std::string name = locked;
        if (name == "doc.psd") {
            EXPECT_STATUS(CallPsd("SwapColorsPSD", folder, "doc.psd", 0.0), kStatusCannotRead);
            EXPECT_STATUS(CallPsd("RGBtoGrayscale", folder, "doc.psd", 0.0, "gray.psd"), kStatusCannotRead);
        } else if (name == "b.psd") {
            EXPECT_STATUS(CallPsd("MergePSDfiles", folder, "a.psd", 0.0, "b.psd"), kStatusCannotRead);
        } else {
            const float status = CallWithPath("OpenVNX", (folder / "scene.vnx").c_str(), 0.0, folder / "m");
            EXPECT_STATUS(status, name == "scene.dat" ? kStatusCountFile : kStatusNoProject);
        }
        CloseHandle(handle);
        EXPECT_EQ(TakeSnapshot(folder.Path()), before);
    }
}
#endif

#ifdef _WIN32
// A document larger than the 32-bit module's address space is streamed, never
// held: the commands that read little of it (a thumbnail, the checks of a pair)
// finish at once, and the pair's files stay as they were.
TEST(Faults, DocumentBeyondTheAddressSpaceIsStreamed)
{
    ScratchFolder folder;
    PsdRecipe recipe = RgbRecipe(1, 1, [](int32_t, int32_t) { return Rgb{1, 2, 3}; });
    recipe.width = 32768;
    recipe.height = 32768;
    recipe.fillImageData = false;
    recipe.imageData.clear();
    ASSERT_TRUE(WriteFile(folder / "large.psd", BuildPsd(recipe)));
    // Three planes of 2^30 bytes, sparse: nothing is written to the disk.
    fs::resize_file(folder / "large.psd", fs::file_size(folder / "large.psd") + (uintmax_t{3} << 30));
    ASSERT_TRUE(WriteFile(folder / "small.psd", Document(8, 8, 1)));
    const auto sizeBefore = fs::file_size(folder / "large.psd");
    const Bytes smallBefore = ReadFile(folder / "small.psd");
    struct Case {
        const char* name;
        std::function<float()> call;
        float status;
    };
    const Case cases[] = {
        {"MergePSDfiles base", [&] { return CallPsd("MergePSDfiles", folder, "small.psd", 0.0, "large.psd"); },
         kStatusSizeMismatch},
        {"HealPSDfiles donor", [&] { return CallPsd("HealPSDfiles", folder, "large.psd", 0.0, "small.psd"); },
         kStatusSizeMismatch},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_STATUS(c.call(), c.status);
        EXPECT_EQ(fs::file_size(folder / "large.psd"), sizeBefore);
        EXPECT_EQ(ReadFile(folder / "small.psd"), smallBefore);
    }
    EXPECT_STATUS(CallPsd("CreateThumbnail", folder, "large.psd", 16.0), kStatusOk);
    EXPECT_EQ(fs::file_size(folder / "large.psd"), static_cast<uintmax_t>(ImageDataOffsetOf(recipe) + 3 * 16 * 16));
}
#endif

#ifndef _WIN32
// Runs call in a forked child with the given limits and gives back its status;
// the child's death by a signal fails the test. A file-size limit makes writes
// past it fail with EFBIG, as on a full disk, once SIGXFSZ is ignored.
struct Limits {
    int64_t fileSize = -1;          // bytes any file may grow to
    int64_t addressSpaceExtra = -1;  // bytes of address space beyond what the child starts with
    bool unprivileged = false;      // run as the user "nobody"
};

int64_t AddressSpaceInUse()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmSize:", 0) == 0) return std::stoll(line.substr(7)) * 1024;
    }
    return -1;
}

bool CallInChild(const std::function<float()>& call, const Limits& limits, float& status)
{
    Module();  // loaded before the fork, so the child finds it mapped
    int channel[2];
    if (pipe(channel) != 0) return false;
    const pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
        close(channel[0]);
        // A command that waits for ever ends the child, and so fails the test.
        alarm(20);
        signal(SIGXFSZ, SIG_IGN);
        if (limits.unprivileged) {
            const passwd* nobody = getpwnam("nobody");
            if (nobody == nullptr || setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0) _exit(3);
        }
        if (limits.fileSize >= 0) {
            const rlimit limit{static_cast<rlim_t>(limits.fileSize), static_cast<rlim_t>(limits.fileSize)};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(3);
        }
        if (limits.addressSpaceExtra >= 0) {
            const auto total = static_cast<rlim_t>(AddressSpaceInUse() + limits.addressSpaceExtra);
            const rlimit limit{total, total};
            if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(3);
        }
        const float result = call();
        const bool sent = write(channel[1], &result, sizeof result) == static_cast<ssize_t>(sizeof result);
        _exit(sent ? 0 : 4);
    }
    close(channel[1]);
    float result = 0.0f;
    const bool received = read(channel[0], &result, sizeof result) == static_cast<ssize_t>(sizeof result);
    close(channel[0]);
    int how = 0;
    waitpid(child, &how, 0);
    if (WIFSIGNALED(how)) ADD_FAILURE() << "the command died of signal " << WTERMSIG(how);
    if (WIFEXITED(how) && WEXITSTATUS(how) == 3) ADD_FAILURE() << "the child could not set its limits";
    status = result;
    return received && WIFEXITED(how) && WEXITSTATUS(how) == 0;
}

// A disk that fills up while the output is written: the command reports that
// it could not write, the earlier file at every path is kept byte for byte, and
// no temporary file is left.
TEST(Faults, FullDiskKeepsEveryEarlierFile)
{
    for (const Scene& scene : WritingScenes()) {
        // No limit first: the scene succeeds and writes its target, so that the
        // limit is what makes the other runs fail.
        for (const int64_t limit : {int64_t{-1}, int64_t{0}, int64_t{4096}}) {
            SCOPED_TRACE(std::string(scene.name) + ", files limited to " + std::to_string(limit) + " bytes");
            ScratchFolder folder;
            scene.prepare(folder);
            const Snapshot before = TakeSnapshot(folder.Path());
            float status = 0.0f;
            Limits limits;
            limits.fileSize = limit;
            ASSERT_TRUE(CallInChild([&] { return scene.call(folder); }, limits, status));
            const Snapshot after = TakeSnapshot(folder.Path());
            if (limit < 0) {
                EXPECT_STATUS(status, kStatusOk);
                EXPECT_NE(after.at(scene.target), before.at(scene.target));
            } else {
                EXPECT_STATUS(status, kStatusCannotWrite);
                EXPECT_EQ(after, before);
            }
        }
    }
}

// A document whose name leaves no room for a longer one beside it (file names
// are limited to 255 bytes): the new content still goes to a temporary file, so a
// full disk keeps the document.
TEST(Faults, FullDiskKeepsADocumentWithTheLongestName)
{
    ScratchFolder folder;
    const std::string name = std::string(245, 'n') + ".psd";
    ASSERT_TRUE(WriteFile(folder / name, Document(64, 64, 1)));
    const Snapshot before = TakeSnapshot(folder.Path());
    // The stencil paints every pixel black; the thumbnail is 48 x 48.
    for (const char* command : {"MakeStencilPSD", "CreateThumbnail"}) {
        SCOPED_TRACE(command);
        Call("SetInColor", nullptr, 16777215.0);
        float status = 0.0f;
        Limits limits;
        limits.fileSize = 4096;
        ASSERT_TRUE(CallInChild([&] { return CallPsd(command, folder, name.c_str(), command[0] == 'M' ? 0.0 : 48.0); },
                                limits, status));
        EXPECT_STATUS(status, kStatusCannotWrite);
        EXPECT_EQ(TakeSnapshot(folder.Path()), before);
    }
}

// Where the disk fills up part-way through a project, what was written before
// stays written and the rest is kept: SaveVNX with a project that fits but no
// room for the count file is refused with the earlier pair kept whole;
// OpenVNX that runs out of room at a later member keeps the earlier members'
// new contents and every later file's old one.
TEST(Faults, FullDiskPartWayThroughAProject)
{
    {
        SCOPED_TRACE("SaveVNX, no room for the count file");
        ScratchFolder folder;
        ASSERT_TRUE(WriteFile(folder / "m1.nwq", Filler(40, 1)));
        ASSERT_TRUE(WriteFile(folder / "scene.vnx", Filler(30, 2)));
        ASSERT_TRUE(WriteFile(folder / "scene.dat", Filler(104, 3)));
        const Snapshot before = TakeSnapshot(folder.Path());
        float status = 0.0f;
        Limits limits;
        limits.fileSize = 64;
        ASSERT_TRUE(CallInChild([&] { return CallWithPath("SaveVNX", (folder / "m").c_str(), 0.0, folder / "scene.vnx"); },
                                limits, status));
        EXPECT_STATUS(status, kStatusCountFile);
        EXPECT_EQ(TakeSnapshot(folder.Path()), before);
    }
    {
        SCOPED_TRACE("OpenVNX, no room for the third member");
        ScratchFolder folder;
        WriteProject(folder, {{0, Filler(100, 1)}, {1, Filler(200, 2)}, {2, Filler(9000, 3)}, {25, Filler(10, 4)}});
        for (int slot : {0, 1, 2, 25}) ASSERT_TRUE(WriteFile(folder / (std::string("m") + kMemberSuffixes[slot]), Filler(7, 50)));
        const Snapshot before = TakeSnapshot(folder.Path());
        float status = 0.0f;
        Limits limits;
        limits.fileSize = 4096;
        ASSERT_TRUE(CallInChild([&] { return CallWithPath("OpenVNX", (folder / "scene.vnx").c_str(), 0.0, folder / "m"); },
                                limits, status));
        EXPECT_STATUS(status, kStatusCannotWrite);
        Snapshot expected = before;
        expected["m1.nwq"] = Filler(100, 1);
        expected["m1.dat"] = Filler(200, 2);
        EXPECT_EQ(TakeSnapshot(folder.Path()), expected);
    }
}

// Inputs that the permission bits forbid reading, for a command run by an
// unprivileged user (root reads through permission bits).
TEST(Faults, UnreadableInputsAreRefused)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run a command as another user";
    const InputCase cases[] = {
        {"SwapColorsPSD", "doc.psd", "SwapColorsPSD", "doc.psd", 0.0, nullptr, kStatusCannotRead},
        {"CreateThumbnail", "doc.psd", "CreateThumbnail", "doc.psd", 4.0, nullptr, kStatusCannotRead},
        {"RGBtoGrayscale", "doc.psd", "RGBtoGrayscale", "doc.psd", 0.0, "gray.psd", kStatusCannotRead},
        {"MergePSDfiles base", "b.psd", "MergePSDfiles", "a.psd", 0.0, "b.psd", kStatusCannotRead},
        {"HealPSDfiles donor", "a.psd", "HealPSDfiles", "a.psd", 0.0, "b.psd", kStatusCannotRead},
        {"OpenVNX count file", "scene.dat", "OpenVNX", "scene.vnx", 0.0, "m", kStatusCountFile},
        {"OpenVNX project", "scene.vnx", "OpenVNX", "scene.vnx", 0.0, "m", kStatusNoProject},
        // The same user reads what it may: the folder is reachable and the rest is open.
        {"control: RGBtoGrayscale of a readable source", "b.psd", "RGBtoGrayscale", "doc.psd", 0.0, "gray.psd",
         kStatusOk},
    };
    for (const InputCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder folder;
        WriteInputs(folder);
        // Everything else may be read and written by anyone, so only the one
        // unreadable input can make the command fail.
        fs::permissions(folder.Path(), fs::perms::all);
        for (const char* name : {"a.psd", "b.psd", "doc.psd", "scene.dat", "scene.vnx"})
            fs::permissions(folder / name, fs::perms::owner_all | fs::perms::group_all | fs::perms::others_all);
        fs::permissions(folder / c.faulty, fs::perms::none);
        const Snapshot before = TakeSnapshot(folder.Path());
        float status = 0.0f;
        Limits limits;
        limits.unprivileged = true;
        ASSERT_TRUE(CallInChild([&] { return CallInput(folder, c); }, limits, status));
        EXPECT_STATUS(status, c.status);
        Snapshot after = TakeSnapshot(folder.Path());
        if (c.status == kStatusOk) {
            EXPECT_EQ(after.erase("gray.psd"), 1u);
        }
        EXPECT_EQ(after, before);
    }
}

// Named pipes in place of a document or of an output: opening one would wait for
// the other end, so the commands must refuse them without opening them that way.
TEST(Faults, NamedPipesAreRefusedWithoutWaiting)
{
    const InputCase cases[] = {
        {"SwapColorsPSD document", "doc.psd", "SwapColorsPSD", "doc.psd", 0.0, nullptr, kStatusCannotRead},
        {"MergePSDfiles base", "b.psd", "MergePSDfiles", "a.psd", 0.0, "b.psd", kStatusCannotRead},
        {"RGBtoGrayscale output", "gray.psd", "RGBtoGrayscale", "a.psd", 0.0, "gray.psd", kStatusCannotWrite},
        {"SaveVNX project", "scene.vnx", "SaveVNX", "m", 0.0, "scene.vnx", kStatusCannotWrite},
        {"SaveVNX member", "m1.nwq", "SaveVNX", "m", 0.0, "new.vnx", kStatusOk},
        {"OpenVNX member", "m1.nwq", "OpenVNX", "scene.vnx", 0.0, "m", kStatusCannotWrite},
    };
    for (const InputCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder folder;
        WriteInputs(folder);
        fs::remove(folder / c.faulty);
        ASSERT_EQ(mkfifo((folder / c.faulty).c_str(), 0666), 0);
        const Snapshot before = TakeSnapshot(folder.Path());
        float status = 0.0f;
        ASSERT_TRUE(CallInChild([&] { return CallInput(folder, c); }, Limits{}, status));
        EXPECT_STATUS(status, c.status);
        Snapshot after = TakeSnapshot(folder.Path());
        // A pipe is saved as an empty member: SaveVNX records it as an empty slot.
        after.erase("new.vnx");
        after.erase("new.dat");
        EXPECT_EQ(after, before);
        EXPECT_EQ(fs::status(folder / c.faulty).type(), fs::file_type::fifo);
    }
}

// Memory that runs out: the command returns kStatusOutOfMemory, never crashes, and
// changes no file. The documents are streamed, so from well under a document's
// size to spare every command succeeds; below that a run either succeeds or
// reports exhausted memory with the files kept.
TEST(Faults, ExhaustedMemoryIsReportedAndKeepsTheFiles)
{
#ifdef VARNEL_FAULTS_UNDER_ASAN
    GTEST_SKIP() << "AddressSanitizer reserves more address space than any limit would leave";
#else
    // 2048 x 4096 pixels in three planes: 24 MiB of image data, written sparse.
    constexpr int32_t kWidth = 2048;
    constexpr int32_t kHeight = 4096;
    constexpr int64_t kDocumentBytes = int64_t{kWidth} * kHeight * 3;
    const auto writeLarge = [](const std::string& path) {
        PsdRecipe recipe = RgbRecipe(1, 1, [](int32_t, int32_t) { return Rgb{1, 2, 3}; });
        recipe.width = kWidth;
        recipe.height = kHeight;
        recipe.fillImageData = false;
        recipe.imageData.clear();
        ASSERT_TRUE(WriteFile(path, BuildPsd(recipe)));
        fs::resize_file(path, fs::file_size(path) + static_cast<uintmax_t>(kDocumentBytes));
    };
    struct Case {
        const char* name;
        std::function<float(const ScratchFolder&)> call;
    };
    const Case cases[] = {
        {"SwapColorsPSD", [](const ScratchFolder& f) { return CallPsd("SwapColorsPSD", f, "a.psd", 255.0); }},
        {"MakeStencilPSD", [](const ScratchFolder& f) { return CallPsd("MakeStencilPSD", f, "a.psd", 255.0); }},
        {"CreateThumbnail", [](const ScratchFolder& f) { return CallPsd("CreateThumbnail", f, "a.psd", 512.0); }},
        {"RGBtoGrayscale", [](const ScratchFolder& f) { return CallPsd("RGBtoGrayscale", f, "a.psd", 0.0, "gray.psd"); }},
        {"MergePSDfiles", [](const ScratchFolder& f) { return CallPsd("MergePSDfiles", f, "a.psd", 0.0, "b.psd"); }},
        {"HealPSDfiles", [](const ScratchFolder& f) { return CallPsd("HealPSDfiles", f, "a.psd", 1.0, "b.psd"); }},
    };
    constexpr int64_t kMiB = int64_t{1} << 20;
    for (const Case& c : cases) {
        for (const int64_t extra : {2 * kMiB, 8 * kMiB, 20 * kMiB, 256 * kMiB}) {
            SCOPED_TRACE(std::string(c.name) + " with " + std::to_string(extra / kMiB) + " MiB to spare");
            ScratchFolder folder;
            writeLarge(folder / "a.psd");
            writeLarge(folder / "b.psd");
            const auto sizeBefore = fs::file_size(folder / "a.psd");
            float status = 0.0f;
            Limits limits;
            limits.addressSpaceExtra = extra;
            ASSERT_TRUE(CallInChild([&] { return c.call(folder); }, limits, status));
            if (status == kStatusOutOfMemory && extra < 20 * kMiB) {
                // The documents are sparse: their sizes and the folder's names show any change.
                EXPECT_EQ(fs::file_size(folder / "a.psd"), sizeBefore);
                EXPECT_EQ(FolderNames(folder.Path()), (std::vector<std::string>{"a.psd", "b.psd"}));
            } else {
                EXPECT_STATUS(status, kStatusOk);
            }
        }
    }

    // A thumbnail is written as it is made: one of 4096, three times 16 MiB, is not
    // held either.
    {
        SCOPED_TRACE("CreateThumbnail 4096");
        ScratchFolder folder;
        ASSERT_TRUE(WriteFile(folder / "doc.psd", Document(8, 8, 2)));
        float status = 0.0f;
        Limits limits;
        limits.addressSpaceExtra = 20 * kMiB;
        ASSERT_TRUE(CallInChild([&] { return CallPsd("CreateThumbnail", folder, "doc.psd", 4096.0); }, limits, status));
        EXPECT_STATUS(status, kStatusOk);
        EXPECT_EQ(fs::file_size(folder / "doc.psd"), uintmax_t{40} + 3 * 4096 * 4096);
    }
#endif
}
#endif  // !_WIN32

}  // namespace
}  // namespace varnel::test
