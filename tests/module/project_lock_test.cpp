// SaveVNX and OpenVNX from several host processes at once: an open sees one save's
// project file and count file together, never one of each; a lock that another
// process keeps past the wait gives the count file's status and changes nothing.
// The other hosts are the host tool built beside this program, started as child
// processes (under Wine through CreateProcess, which costs a second or more each).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

#include "io/file_lock.h"
#include "member_sets.h"
#include "module.h"
#include "status.h"

namespace varnel::test {
namespace {

namespace fs = std::filesystem;

// The statuses a host tool run printed, one per command ("NAME ARGS -> STATUS (...)").
std::vector<float> PrintedStatuses(const std::string& outputPath)
{
    const Bytes printed = ReadFile(outputPath);
    std::vector<float> statuses;
    const std::string text(printed.begin(), printed.end());
    for (size_t arrow = text.find(" -> "); arrow != std::string::npos; arrow = text.find(" -> ", arrow + 4))
        statuses.push_back(std::strtof(text.c_str() + arrow + 4, nullptr));
    return statuses;
}

// The same command count times in one host run.
std::vector<std::string> Repeated(const std::vector<std::string>& command, int count)
{
    std::vector<std::string> arguments;
    for (int i = 0; i < count; ++i) {
        if (i > 0) arguments.push_back("+");
        arguments.insert(arguments.end(), command.begin(), command.end());
    }
    return arguments;
}

// Every file under root with its bytes, to show a call changed nothing.
std::map<std::string, Bytes> Snapshot(const std::string& root)
{
    std::map<std::string, Bytes> entries;
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(root, error))
        entries[fs::relative(entry.path(), root).generic_string()] =
            entry.is_directory() ? Bytes{'/'} : ReadFile(entry.path().string());
    return entries;
}

float Save(const std::string& memberPrefix, const std::string& projectPath)
{
    return CallWithPath("SaveVNX", memberPrefix.c_str(), 0.0, projectPath);
}

float Open(const std::string& projectPath, const std::string& memberPrefix)
{
    return CallWithPath("OpenVNX", projectPath.c_str(), 0.0, memberPrefix);
}

// What may stand at the lock file's name (a Unix shell command run in the project's
// folder; "" for an immutable empty file): in the DLL the lock file cannot be used
// then, and the lock must hold all the same.
struct LockNameObject {
    const char* name;
    const char* make;
};

const LockNameObject kLockNameObjects[] = {
    {"nothing", "true"},
    {"a folder", "mkdir scene.dat.varnel-lock"},
    {"a link to another file", "ln -s victim.txt scene.dat.varnel-lock"},
    {"a file with content", "printf 'not a lock' > scene.dat.varnel-lock"},
    {"an immutable empty file", ""},
};

// Makes the object at folder/scene.dat.varnel-lock; false (with the reason in
// skip) where this system cannot make it. The immutable file's flag goes with
// immutable.
bool MakeLockNameObject(const LockNameObject& object, const std::string& folder,
                        std::unique_ptr<ImmutableFile>& immutable, std::string& skip)
{
    if (*object.make == '\0') {
        const std::string path = folder + "/scene.dat.varnel-lock";
        if (!WriteFile(path, {})) return false;
        immutable = std::make_unique<ImmutableFile>(path);
        skip = "no chattr here";
        return immutable->Applied();
    }
    skip = "no Unix shell here";
    return RunUnixShell("cd " + folder + " && " + object.make + " && echo made") == "made\n";
}

// Saves per saver for each object: VARNEL_LOCK_ROUNDS when set (the figures in
// docs/project-format.md come from 100), else 400 natively, where they are quick,
// and 20 under Wine, where a round of two saves and an open costs some 90 ms.
int LockRounds()
{
    if (const char* rounds = std::getenv("VARNEL_LOCK_ROUNDS"); rounds != nullptr && std::atoi(rounds) > 0)
        return std::atoi(rounds);
    return RunningUnderWine() ? 20 : 400;
}

// Two hosts save one project over and over, each with its own members, while this
// process opens it again and again: every open gives one save's members whole,
// whatever stands at the lock file's name.
TEST(ProjectLock, ConcurrentSavesAndOpensSeeOneSaveWhole)
{
    const int saves = LockRounds();
    for (const LockNameObject& object : kLockNameObjects) {
        SCOPED_TRACE(object.name);
        ScratchFolder folder;
        const std::vector<MemberSet> sets = {Members(0), Members(1)};
        fs::create_directories(folder / "a");
        fs::create_directories(folder / "b");
        fs::create_directories(folder / "out");
        ASSERT_TRUE(WriteMembers(folder / "a/m", sets[0]) && WriteMembers(folder / "b/m", sets[1]));
        ASSERT_TRUE(WriteFile(folder / "victim.txt", {'k', 'e', 'e', 'p'}));
        std::unique_ptr<ImmutableFile> immutable;
        std::string skip;
        if (!MakeLockNameObject(object, folder.Path(), immutable, skip)) {
            std::printf("    %s: skipped, %s\n", object.name, skip.c_str());
            continue;
        }
        const std::string project = folder / "scene.vnx";
        ASSERT_EQ((Save(folder / "a/m", project)), kStatusOk);

        const std::string savers[2] = {folder / "saver-a.txt", folder / "saver-b.txt"};
        ToolProcess hosts[2];
        for (int set = 0; set < 2; ++set) {
            const std::string prefix = folder / (set == 0 ? "a/m" : "b/m");
            ASSERT_TRUE(hosts[set].Start(Repeated({"SaveVNX", prefix, project}, saves), savers[set]))
                << "cannot start the host tool";
        }

        // Every open is tallied by what it gave; the opens go on until both hosts
        // are done.
        int opens = 0, busy = 0, seen[2] = {0, 0};
        std::map<float, int> otherStatuses;
        int mixed = 0;
        while (hosts[0].Running() || hosts[1].Running()) {
            const std::string prefix = folder / ("out/" + std::to_string(opens % 4) + "-");
            const float status = Open(project, prefix);
            ++opens;
            if (status == kStatusCountFile) ++busy;
            else if (status != kStatusOk) ++otherStatuses[status];
            else if (const int set = MatchingSet(prefix, sets); set >= 0) ++seen[set];
            else ++mixed;
        }
        hosts[0].Finish();
        hosts[1].Finish();

        int saved[2] = {0, 0};
        for (int set = 0; set < 2; ++set) {
            const std::vector<float> statuses = PrintedStatuses(savers[set]);
            EXPECT_EQ(statuses.size(), static_cast<size_t>(saves)) << savers[set];
            for (const float status : statuses) {
                if (status == kStatusOk) ++saved[set];
                else EXPECT_EQ(status, kStatusCountFile) << savers[set];
            }
        }
        std::printf("    %s: %d opens (%d from a, %d from b, %d past the wait, %d mixed) during 2 x %d saves (%d, %d saved)\n",
                    object.name, opens, seen[0], seen[1], busy, mixed, saves, saved[0], saved[1]);
        EXPECT_EQ(mixed, 0) << "of " << opens << " opens, these wrote members of neither save";
        for (const auto& [status, count] : otherStatuses) ADD_FAILURE() << count << " opens gave " << status;
        // Whichever save came last left a whole pair.
        EXPECT_EQ((Open(project, folder / "out/last-")), kStatusOk);
        EXPECT_GE(MatchingSet(folder / "out/last-", sets), 0);
        EXPECT_EQ(ReadFile(folder / "victim.txt"), (Bytes{'k', 'e', 'e', 'p'}));
        // The test's own objects go by the shell: the DLL's removal of the scratch
        // folder would not take a link.
        immutable.reset();
        RunUnixShell("rm -rf " + folder / "scene.dat.varnel-lock");
    }
}

// Another process holds the lock past the wait: a save and an open, in two other
// hosts at once, give the count file's status, and every file stays as it was.
TEST(ProjectLock, LockHeldElsewhereGivesCountFileStatusAndChangesNothing)
{
    ScratchFolder folder;
    fs::create_directories(folder / "work/b");
    fs::create_directories(folder / "work/out");
    ASSERT_TRUE(WriteMembers(folder / "work/m", Members(0)) && WriteMembers(folder / "work/b/m", Members(1)));
    ASSERT_TRUE(WriteMembers(folder / "work/out/m", Members(1)));
    const std::string project = folder / "work/scene.vnx";
    ASSERT_EQ((Save(folder / "work/m", project)), kStatusOk);
    const auto before = Snapshot(folder / "work");

    const std::string saveOutput = folder / "save.txt", openOutput = folder / "open.txt";
    {
        FileLock held;
        ASSERT_TRUE(held.Take((folder / "work/scene.dat").c_str(), LockMode::Exclusive));
        ASSERT_TRUE(held.Held());
        ToolProcess saver, opener;
        const bool started = saver.Start({"SaveVNX", folder / "work/b/m", project}, saveOutput) &&
                             opener.Start({"OpenVNX", project, folder / "work/out/m"}, openOutput);
        saver.Finish();
        opener.Finish();
        ASSERT_TRUE(started) << "cannot start the host tool";
    }
    EXPECT_EQ(PrintedStatuses(saveOutput), std::vector<float>{kStatusCountFile});
    EXPECT_EQ(PrintedStatuses(openOutput), std::vector<float>{kStatusCountFile});
    EXPECT_TRUE(Snapshot(folder / "work") == before) << "a refused call changed a file";

    // Released, the lock is free again and leaves nothing behind.
    EXPECT_EQ((Open(project, folder / "work/out/m")), kStatusOk);
    EXPECT_EQ(MatchingSet(folder / "work/out/m", {Members(0)}), 0);
    EXPECT_FALSE(FileExists(folder / ("work/scene.dat" + std::string(kLockFileSuffix))));
}

// The lock held under another spelling of the same count path, with a folder at the
// lock file's name so that no lock file can be used: a save in another host waits
// for it all the same and gives the count file's status, changing nothing.
TEST(ProjectLock, AnotherSpellingOfTheProjectIsTheSameLock)
{
    ScratchFolder folder;
    const std::string work = folder / "work-folder-long";
    fs::create_directories(work + "/sub");
    fs::create_directories(folder / "b");
    ASSERT_TRUE(WriteMembers(work + "/m", Members(0)) && WriteMembers(folder / "b/m", Members(1)));
    const std::string project = work + "/scene.vnx";
    ASSERT_EQ((Save(work + "/m", project)), kStatusOk);
    fs::create_directories(work + "/scene.dat" + kLockFileSuffix);

    std::vector<std::pair<std::string, std::string>> spellings = {
        {"as the saver spells it", work + "/scene.dat"},
        {"through . and ..", work + "/./sub/../scene.dat"},
    };
#ifdef _WIN32
    std::string backslashed = work + "/SCENE.DAT";
    for (char& c : backslashed) c = c == '/' ? '\\' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    spellings.emplace_back("in upper case with backslashes", backslashed);
    char shortFolder[MAX_PATH];
    const DWORD got = GetShortPathNameA(work.c_str(), shortFolder, MAX_PATH);
    if (got > 0 && got < MAX_PATH && std::string(shortFolder) != work)
        spellings.emplace_back("by the folder's short name", std::string(shortFolder) + "\\scene.dat");
#endif
    const auto before = Snapshot(work);
    for (const auto& [name, spelling] : spellings) {
        SCOPED_TRACE(name + ": " + spelling);
        const std::string output = folder / "save.txt";
        {
            FileLock held;
            ASSERT_TRUE(held.Take(spelling.c_str(), LockMode::Exclusive));
            ASSERT_TRUE(held.Held());
            ToolProcess saver;
            ASSERT_TRUE(saver.Start({"SaveVNX", folder / "b/m", project}, output)) << "cannot start the host tool";
            saver.Finish();
        }
        EXPECT_EQ(PrintedStatuses(output), std::vector<float>{kStatusCountFile});
        EXPECT_TRUE(Snapshot(work) == before) << "a refused call changed a file";
    }
}

// Whatever stands at the lock file's name and is not a lock file (a link to another
// file, a folder, a file with content, one that may not be written) is left as it
// is: the link's file is neither deleted nor changed, and saves and opens go on
// with the DLL's mutex alone. Natively no lock file is made; the same calls must
// pass there.
// A link at the journal's name never lets a save write the file it points to.
TEST(ProjectLock, WhatStandsAtTheLocksOrJournalsNameIsLeftAlone)
{
    struct Case {
        const char* name;
        const char* suffix;  // after the count path
        const char* make;    // Unix shell, in the folder "work"; "" for an immutable file
        bool keepsKind;      // the object at the name is still there, of its kind
    };
    const Case cases[] = {
        {"a link to another file", ".varnel-lock", "ln -s ../victim.txt scene.dat.varnel-lock", true},
        {"a dangling link", ".varnel-lock", "ln -s ../nothing scene.dat.varnel-lock", true},
        {"a folder", ".varnel-lock", "mkdir scene.dat.varnel-lock", true},
        {"a file with content", ".varnel-lock", "printf 'not a lock' > scene.dat.varnel-lock", true},
        {"an immutable empty file", ".varnel-lock", "", true},
        // Under Wine, which follows the link when it looks, the move replaces it.
        {"a link at the journal's name", ".varnel-journal", "ln -s ../victim.txt scene.dat.varnel-journal",
         !RunningUnderWine()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder folder;
        fs::create_directories(folder / "work/out");
        const Bytes victim{'k', 'e', 'e', 'p'};
        ASSERT_TRUE(WriteFile(folder / "victim.txt", victim));
        ASSERT_TRUE(WriteMembers(folder / "work/m", Members(0)));
        const std::string name = std::string("scene.dat") + c.suffix;
        const std::string path = folder / ("work/" + name);
        std::unique_ptr<ImmutableFile> immutable;
        if (*c.make != '\0') {
            if (RunUnixShell("cd " + folder / "work" + " && " + c.make + " && echo made") != "made\n")
                GTEST_SKIP() << "no Unix shell here";
        } else {
            ASSERT_TRUE(WriteFile(path, {}));
            immutable = std::make_unique<ImmutableFile>(path);
            if (!immutable->Applied()) continue;  // no chattr here
        }
        const std::string kind = "cd " + folder / "work" + " && ls -ld " + name + " | cut -c1";
        const std::string before = RunUnixShell(kind);

        const std::string project = folder / "work/scene.vnx";
        EXPECT_EQ((Save(folder / "work/m", project)), kStatusOk);
        EXPECT_EQ((Open(project, folder / "work/out/m")), kStatusOk);
        EXPECT_EQ(MatchingSet(folder / "work/out/m", {Members(0)}), 0);
        EXPECT_EQ(ReadFile(folder / "victim.txt"), victim);
        if (c.keepsKind) {
            EXPECT_EQ(RunUnixShell(kind), before) << "the object at the name changed kind or went";
        }
        // The test's own objects go by the shell: the DLL's removal of the scratch
        // folder would not take a link.
        if (*c.make != '\0') RunUnixShell("rm -rf " + path);
    }
}

// A saver killed at any moment of its save: at the moment its journal appears, at
// the moment its project file moves into place (the two sets' project files differ
// in length), and at delays spread over the save. The next open gives the old
// save's members or the new one's, whole, or refuses; never a mix, and the count
// file stays its 104 bytes.
TEST(ProjectLock, ASaverKilledAtAnyMomentLeavesOneSaveWhole)
{
    ScratchFolder folder;
    // Members of 2 to 3 MB in all, so that the save lasts long enough to be cut.
    const std::vector<MemberSet> sets = {Members(0, 20), Members(1, 20)};
    fs::create_directories(folder / "a");
    fs::create_directories(folder / "b");
    fs::create_directories(folder / "out");
    ASSERT_TRUE(WriteMembers(folder / "a/m", sets[0]) && WriteMembers(folder / "b/m", sets[1]));
    const std::string project = folder / "scene.vnx";
    const std::string countPath = folder / "scene.dat";
    const std::string journal = countPath + ".varnel-journal";
    const std::string prefixes[2] = {folder / "a/m", folder / "b/m"};
    ASSERT_EQ((Save(prefixes[0], project)), kStatusOk);

    const auto projectLength = [&] {
        std::error_code error;
        const auto length = fs::file_size(project, error);
        return error ? static_cast<uintmax_t>(-1) : length;
    };
    const auto saveArguments = [&](int set) {
        std::vector<std::string> arguments = {"SaveVNX", prefixes[set], project};
        if (const char* module = std::getenv("VARNEL_MODULE")) arguments.insert(arguments.begin(), {"--module", module});
        return arguments;
    };
    // One whole run of the host first, start to end, to spread the kills over.
    const auto start = std::chrono::steady_clock::now();
    {
        ToolProcess saver;
        ASSERT_TRUE(saver.Start(saveArguments(1))) << "cannot start the host tool";
        ASSERT_EQ(saver.Finish(), 0);
    }
    const auto wholeRun = std::chrono::steady_clock::now() - start;

    // Under Wine every start of the host costs a second or more.
    const int kills = RunningUnderWine() ? 24 : 40;
    int standing = 1, killed = 0, mixed = 0, refused = 0, locked = 0, whole[2] = {0, 0};
    for (int round = 0; round < kills; ++round) {
        const uintmax_t before = projectLength();
        ToolProcess saver;
        ASSERT_TRUE(saver.Start(saveArguments(1 - standing))) << "cannot start the host tool";
        const int moment = round % 4;
        if (moment == 0) {
            while (saver.Running() && !FileExists(journal)) {
            }
        } else if (moment == 1) {
            while (saver.Running() && projectLength() == before) {
            }
        } else {
            // From half the whole run to all of it, where the save itself lies.
            const double share = 0.5 + 0.5 * std::fmod(round * 0.618034, 1.0);
            std::this_thread::sleep_for(std::chrono::duration_cast<std::chrono::microseconds>(wholeRun * share));
        }
        if (saver.Running()) ++killed;
        saver.Kill();
        saver.Finish();

        const std::string out = folder / ("out/" + std::to_string(round) + "-");
        EXPECT_EQ(ReadCounts(countPath).size(), 26u) << "round " << round;
        const float status = Open(project, out);
        const int set = status == kStatusOk ? MatchingSet(out, sets) : -2;
        if (status == kStatusCountFile) ++locked;
        if (set == -2) ++refused;
        else if (set < 0) ++mixed;
        else ++whole[set];
        // The next round starts from a known pair.
        if (set < 0) ASSERT_EQ((Save(prefixes[standing], project)), kStatusOk);
        else standing = set;
    }
    std::printf("    %d kills in %d saves: %d opens gave the old or new set (%d, %d), %d refused, %d mixed\n", killed,
                kills, whole[0] + whole[1], whole[0], whole[1], refused, mixed);
    EXPECT_EQ(mixed, 0) << "opens after a killed save wrote members of neither save";
    // The lock of a saver that was killed holding it (in the DLL an abandoned mutex)
    // goes to the next command.
    EXPECT_EQ(locked, 0) << "opens after a killed save found its lock still held";
    EXPECT_GT(killed, kills / 2) << "the saves mostly ended before they were killed";
}

// The native host tool of the build beside this one (scripts/test builds both), for
// a test under Wine to run through the Unix shell with its Varnel.so; "" when this
// is not Wine or that build is not there.
std::string NativeTool()
{
    const char* source = std::getenv("VARNEL_SOURCE_DIR");
    if (!RunningUnderWine() || source == nullptr) return "";
    const std::string built = std::string(source) + "/build/native/";
    const std::string check = "test -x " + built + "varnel && test -f " + built + "Varnel.so && echo yes";
    return RunUnixShell(check) == "yes\n" ? built + "varnel" : "";
}

// A save killed just after its project file moved into place, by one build, and
// the project opened by the other: the journal that one build left tells the other
// which counts go with the project file that stands. Under Wine, where the native
// build's tool runs through the Unix shell in the same folder: each way, rounds
// until a few kills have left the new project file beside the old counts (the one
// state where the journal decides), and every open gives one save's members whole.
TEST(ProjectLock, ASaveKilledByOneBuildOpensWholeInTheOther)
{
    const std::string native = NativeTool();
    if (native.empty()) GTEST_SKIP() << "runs under Wine, beside a native build";
    ScratchFolder folder;
    const std::vector<MemberSet> sets = {Members(0, 20), Members(1, 20)};
    fs::create_directories(folder / "a");
    fs::create_directories(folder / "b");
    fs::create_directories(folder / "out");
    ASSERT_TRUE(WriteMembers(folder / "a/m", sets[0]) && WriteMembers(folder / "b/m", sets[1]));
    const std::string project = folder / "scene.vnx", countPath = folder / "scene.dat";
    const std::string prefixes[2] = {folder / "a/m", folder / "b/m"};
    uintmax_t lengths[2] = {0, 0};
    std::vector<uint32_t> counts[2];
    for (int set = 0; set < 2; ++set) {
        for (const Bytes& member : sets[set]) {
            lengths[set] += member.size();
            counts[set].push_back(static_cast<uint32_t>(member.size()));
        }
    }
    const auto projectLength = [&] {
        std::error_code error;
        const auto length = fs::file_size(project, error);
        return error ? static_cast<uintmax_t>(-1) : length;
    };

    // The DLL's save, killed once the project file that stands has the new set's
    // length; the native save, killed by the shell once the project's name no longer
    // names the file it named before.
    const auto killDllSave = [&](int set) {
        ToolProcess saver;
        if (!saver.Start({"SaveVNX", prefixes[set], project})) return false;
        while (saver.Running() && projectLength() != lengths[set]) {
        }
        saver.Kill();
        saver.Finish();
        return true;
    };
    const auto killNativeSave = [&](int set) {
        const std::string script = "cd " + folder.Path() + " && ln -f scene.vnx before.vnx && { " + native +
                                   " SaveVNX " + (set == 0 ? "a/m" : "b/m") +
                                   " scene.vnx >/dev/null 2>&1 & pid=$!; while kill -0 $pid 2>/dev/null && "
                                   "[ scene.vnx -ef before.vnx ]; do :; done; kill -9 $pid 2>/dev/null; wait $pid; "
                                   "rm -f before.vnx; echo ended; }";
        return RunUnixShell(script).find("ended") != std::string::npos;
    };
    const auto openInDll = [&](const std::string& out) { return Open(project, out); };
    const auto openNatively = [&](const std::string& out) {
        const std::string printed = RunUnixShell("cd " + folder.Path() + " && " + native + " OpenVNX scene.vnx " +
                                                 fs::relative(out, folder.Path()).generic_string());
        const size_t arrow = printed.find(" -> ");
        return arrow == std::string::npos ? 1.0f : std::strtof(printed.c_str() + arrow + 4, nullptr);
    };

    struct Way {
        const char* name;
        std::function<bool(int)> kill;
        std::function<float(const std::string&)> open;
    };
    const Way ways[] = {{"killed in the DLL, opened natively", killDllSave, openNatively},
                        {"killed natively, opened in the DLL", killNativeSave, openInDll}};
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        ASSERT_EQ((Save(prefixes[0], project)), kStatusOk);
        int standing = 0, rounds = 0, between = 0, mixed = 0, refused = 0;
        for (; rounds < 40 && between < 4; ++rounds) {
            const int next = 1 - standing;
            ASSERT_TRUE(way.kill(next)) << "cannot start the other build's save";
            // The new project file beside the old counts: only the journal tells.
            if (projectLength() == lengths[next] && ReadCounts(countPath) != counts[next]) ++between;
            const std::string out = folder / ("out/" + std::to_string(rounds) + "-");
            const float status = way.open(out);
            const int set = status == kStatusOk ? MatchingSet(out, sets) : -2;
            if (set == -2) ++refused;
            else if (set < 0) ++mixed;
            if (set < 0) ASSERT_EQ((Save(prefixes[standing], project)), kStatusOk);
            else standing = set;
        }
        std::printf("    %s: %d rounds, %d left the new project file beside the journal, %d refused, %d mixed\n",
                    way.name, rounds, between, refused, mixed);
        EXPECT_EQ(mixed, 0) << "opens after a save the other build killed wrote members of neither save";
        EXPECT_GT(between, 0) << "no kill came between the two files";
    }
}

// The project file's identity as this build sees it, as earlier versions wrote it
// into a journal of version 1: volume, file number, length, modification seconds
// and nanoseconds (in the DLL from 1601, to 100 ns).
bool IdentityAsThisBuildSeesIt(const std::string& path, uint64_t (&fields)[5])
{
#ifdef _WIN32
    const HANDLE file = CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION information;
    FILE_BASIC_INFO basic;
    const bool known = GetFileInformationByHandle(file, &information) &&
                       GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic);
    CloseHandle(file);
    const uint64_t ticks = static_cast<uint64_t>(basic.LastWriteTime.QuadPart);
    fields[0] = information.dwVolumeSerialNumber;
    fields[1] = (static_cast<uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
    fields[2] = (static_cast<uint64_t>(information.nFileSizeHigh) << 32) | information.nFileSizeLow;
    fields[3] = ticks / 10000000;
    fields[4] = ticks % 10000000 * 100;
    return known;
#else
    struct stat information;
    if (stat(path.c_str(), &information) != 0) return false;
    fields[0] = static_cast<uint64_t>(information.st_dev);
    fields[1] = static_cast<uint64_t>(information.st_ino);
    fields[2] = static_cast<uint64_t>(information.st_size);
    fields[3] = static_cast<uint64_t>(information.st_mtim.tv_sec);
    fields[4] = static_cast<uint64_t>(information.st_mtim.tv_nsec);
    return true;
#endif
}

// A journal of version 1, left by an earlier version's save cut short, still tells
// an open of the same build which counts go with the project file, when every field
// names that file as this build sees it; one field off, it is ignored.
TEST(ProjectLock, AVersionOneJournalStillCountsInItsOwnBuild)
{
    ScratchFolder folder;
    const std::vector<MemberSet> sets = {Members(0), Members(1)};
    for (const char* name : {"a", "b", "out"}) fs::create_directories(folder / name);
    ASSERT_TRUE(WriteMembers(folder / "a/m", sets[0]) && WriteMembers(folder / "b/m", sets[1]));
    const std::string project = folder / "scene.vnx";
    ASSERT_EQ((Save(folder / "b/m", folder / "other.vnx")), kStatusOk);
    const Bytes newCounts = ReadFile(folder / "other.dat");
    struct Case {
        const char* name;
        int field;  // the field that is off by one, or -1
        int expected;  // the set the open gives; -1 for neither
    };
    const Case cases[] = {{"every field as seen", -1, 1}, {"another volume", 0, -1}, {"another time", 4, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The old pair, then the new project file in place beside the old counts.
        ASSERT_EQ((Save(folder / "a/m", project)), kStatusOk);
        ASSERT_TRUE(WriteFile(project, ReadFile(folder / "other.vnx")));
        uint64_t fields[5];
        ASSERT_TRUE(IdentityAsThisBuildSeesIt(project, fields));
        if (c.field >= 0) ++fields[c.field];
        ASSERT_EQ(newCounts.size(), 104u);
        Bytes journal(152);
        const char tag[] = "VnlJrnl\1";
        std::copy(tag, tag + 8, journal.begin());
        std::copy(newCounts.begin(), newCounts.end(), journal.begin() + 8);
        for (int field = 0; field < 5; ++field)
            for (int byte = 0; byte < 8; ++byte)
                journal[112 + 8 * field + byte] = static_cast<uint8_t>(fields[field] >> (8 * byte));
        ASSERT_TRUE(WriteFile(folder / "scene.dat.varnel-journal", journal));

        const std::string out = folder / ("out/" + std::to_string(c.field + 1) + "-");
        EXPECT_EQ((Open(project, out)), kStatusOk);
        EXPECT_EQ(MatchingSet(out, sets), c.expected);
        fs::remove(folder / "scene.dat.varnel-journal");
    }
}

}  // namespace
}  // namespace varnel::test
