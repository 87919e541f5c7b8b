// Savers killed at any moment, as a crash or the task manager ends a host: at
// moments spread over a whole SaveVNX and at the moment a temporary file's name
// appears in the project's folder. The next open gives one save's members whole
// (or refuses), never a mix, and once the next save has run in that folder no
// temporary file is left there, whatever the kills left.
//
// The savers are the host tool built beside this program, started as child
// processes (under Wine through CreateProcess, a second or more each), so the CI
// run kills a few dozen times; VARNEL_KILLS="SPREAD,AT_NAME" (for instance
// "100,50") sets the numbers for a longer run.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "member_sets.h"
#include "module.h"
#include "status.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>
#endif

namespace varnel::test {
namespace {

namespace fs = std::filesystem;

bool IsTemporary(const std::string& name)
{
    return name.rfind(".varnel-", 0) == 0 && name.size() > 12 && name.compare(name.size() - 4, 4, ".tmp") == 0;
}

int TemporariesIn(const std::string& folder)
{
    const std::vector<std::string> names = FolderNames(folder);
    return static_cast<int>(std::count_if(names.begin(), names.end(), IsTemporary));
}

// Waits until a temporary file's name appears in the folder or the saver ends.
// Natively the folder is watched (a name appears when the complete file is linked
// in, just before it is renamed); under Wine it is listed over and over.
class TemporaryNameWatch {
public:
    explicit TemporaryNameWatch(const std::string& folder) : folder_(folder)
    {
#ifndef _WIN32
        watch_ = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        if (watch_ >= 0) inotify_add_watch(watch_, folder.c_str(), IN_CREATE | IN_MOVED_TO);
#endif
    }
    ~TemporaryNameWatch()
    {
#ifndef _WIN32
        if (watch_ >= 0) close(watch_);
#endif
    }
    TemporaryNameWatch(const TemporaryNameWatch&) = delete;
    TemporaryNameWatch& operator=(const TemporaryNameWatch&) = delete;

    void Wait(ToolProcess& saver)
    {
#ifndef _WIN32
        alignas(inotify_event) char events[4096];
        while (watch_ >= 0 && saver.Running()) {
            pollfd ready{watch_, POLLIN, 0};
            if (poll(&ready, 1, 20) <= 0) continue;
            const ssize_t length = read(watch_, events, sizeof events);
            for (ssize_t at = 0; at < length;) {
                const auto* event = reinterpret_cast<const inotify_event*>(events + at);
                if (event->len > 0 && IsTemporary(event->name)) return;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
#endif
        ListUntilTemporary(saver);
    }

private:
    void ListUntilTemporary(ToolProcess& saver)
    {
        std::error_code error;
        while (saver.Running()) {
            for (const auto& entry : fs::directory_iterator(folder_, error))
                if (IsTemporary(entry.path().filename().string())) return;
        }
    }
    std::string folder_;
#ifndef _WIN32
    int watch_ = -1;
#endif
};

// The numbers of kills: spread over the save, and at a temporary name.
void KillCounts(int& spread, int& atName)
{
    spread = RunningUnderWine() ? 10 : 24;
    atName = RunningUnderWine() ? 6 : 12;
    if (const char* configured = std::getenv("VARNEL_KILLS")) std::sscanf(configured, "%d,%d", &spread, &atName);
}

TEST(Kills, ASaveKilledAnywhereLeavesNoMixAndNothingPastTheNextSave)
{
    ScratchFolder folder;
    // Members of 2 to 3 MB in all, so that the save lasts long enough to be cut.
    const std::vector<MemberSet> sets = {Members(0, 20), Members(1, 20)};
    const std::string work = folder / "work";
    fs::create_directories(work);
    fs::create_directories(folder / "a");
    fs::create_directories(folder / "b");
    fs::create_directories(folder / "out");
    ASSERT_TRUE(WriteMembers(folder / "a/m", sets[0]) && WriteMembers(folder / "b/m", sets[1]));
    const std::string project = work + "/scene.vnx";
    const std::string prefixes[2] = {folder / "a/m", folder / "b/m"};
    const auto save = [&](int set) { return CallWithPath("SaveVNX", prefixes[set].c_str(), 0.0, project); };
    ASSERT_STATUS(save(0), kStatusOk);
    const auto saveArguments = [&](int set) {
        std::vector<std::string> arguments = {"SaveVNX", prefixes[set], project};
        if (const char* module = std::getenv("VARNEL_MODULE")) arguments.insert(arguments.begin(), {"--module", module});
        return arguments;
    };
    // Whole runs of the host first, start to end, to spread the kills over: the
    // fastest of three, so that a run slowed by a busy machine does not put the
    // kills past the end of the saves.
    auto wholeRun = std::chrono::steady_clock::duration::max();
    for (int run = 0; run < 3; ++run) {
        const auto start = std::chrono::steady_clock::now();
        ToolProcess saver;
        ASSERT_TRUE(saver.Start(saveArguments(1))) << "cannot start the host tool";
        ASSERT_EQ(saver.Finish(), 0);
        wholeRun = std::min(wholeRun, std::chrono::steady_clock::now() - start);
    }

    int spread = 0;
    int atName = 0;
    KillCounts(spread, atName);
    int standing = 1, killed = 0, leftByKills = 0, mixed = 0, refused = 0, leftAfterSave = 0;
    for (int round = 0; round < spread + atName; ++round) {
        const int before = TemporariesIn(work);
        ToolProcess saver;
        TemporaryNameWatch watch(work);
        ASSERT_TRUE(saver.Start(saveArguments(1 - standing))) << "cannot start the host tool";
        if (round >= spread) {
            watch.Wait(saver);
        } else {
            // From a third of the whole run to all of it, where the save itself lies.
            const double share = 1.0 / 3 + 2.0 / 3 * std::fmod(round * 0.618034, 1.0);
            std::this_thread::sleep_for(std::chrono::duration_cast<std::chrono::microseconds>(wholeRun * share));
        }
        if (saver.Running()) ++killed;
        saver.Kill();
        saver.Finish();
        leftByKills += TemporariesIn(work) - before;

        const std::string out = folder / ("out/" + std::to_string(round) + "-");
        const float status = CallWithPath("OpenVNX", project.c_str(), 0.0, out);
        const int set = status == kStatusOk ? MatchingSet(out, sets) : -2;
        if (set == -2) ++refused;
        else if (set < 0) ++mixed;
        std::error_code error;
        for (const char* suffix : kMemberSuffixes) fs::remove(out + suffix, error);

        standing = set >= 0 ? 1 - set : standing;
        EXPECT_STATUS(save(standing), kStatusOk) << "round " << round;
        if (TemporariesIn(work) > 0) ++leftAfterSave;
    }
    std::printf("    %d kills in %d saves (%d spread, %d at a temporary name): %d temporary files left by them, "
                "%d opens refused, %d mixed, %d saves after a kill with temporary files beside them\n",
                killed, spread + atName, spread, atName, leftByKills, refused, mixed, leftAfterSave);
    EXPECT_EQ(mixed, 0) << "opens after a killed save gave members of neither save";
    EXPECT_EQ(leftAfterSave, 0) << "saves left temporary files in their folder";
    // Kills are timed against another run of the same save, so on a busy machine
    // some land after the end; a quarter is enough to say the cases were reached.
    EXPECT_GT(killed, (spread + atName) / 4) << "the saves mostly ended before they were killed";
}

}  // namespace
}  // namespace varnel::test
