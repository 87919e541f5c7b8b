// FileLock: which holders exclude which, that a refused lock is given up after
// the wait, and that nothing is left where a lock was.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#ifdef _WIN32
#include <thread>

#include <windows.h>
#endif

#include "io/file_lock.h"
#include "io/file_system.h"
#include "module.h"

namespace varnel {
namespace {

class FileLockTest : public ::testing::Test {
protected:
    test::ScratchFolder folder_;
    const std::string path_ = folder_ / "scene.dat";
};

// Two locks on one path within this process behave as two processes' do: each
// lock has a descriptor or handle of its own.
TEST_F(FileLockTest, SharedBesideSharedExclusiveAlone)
{
    struct Case {
        const char* name;
        LockMode first, second;
        bool together;
    };
    const Case cases[] = {
        {"shared, shared", LockMode::Shared, LockMode::Shared, true},
        {"shared, exclusive", LockMode::Shared, LockMode::Exclusive, false},
        {"exclusive, shared", LockMode::Exclusive, LockMode::Shared, false},
        {"exclusive, exclusive", LockMode::Exclusive, LockMode::Exclusive, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FileLock first, second;
        ASSERT_TRUE(first.Take(path_.c_str(), c.first, 0));
        EXPECT_TRUE(first.Held());
        EXPECT_EQ(second.Take(path_.c_str(), c.second, 20), c.together);
        EXPECT_EQ(second.Held(), c.together);
        // Released, the lock is free for the second at once.
        first.Release();
        EXPECT_TRUE(second.Take(path_.c_str(), c.second, 0));
    }
}

// Natively the folder itself is locked and nothing is created; in the DLL the lock
// file stands only while the lock is held.
TEST_F(FileLockTest, LeavesNothingBehind)
{
    {
        FileLock lock;
        ASSERT_TRUE(lock.Take(path_.c_str(), LockMode::Exclusive, 0));
#ifdef _WIN32
        EXPECT_TRUE(test::FileExists(path_ + kLockFileSuffix));
#else
        EXPECT_TRUE(test::FolderNames(folder_.Path()).empty());
#endif
    }
    EXPECT_TRUE(test::FolderNames(folder_.Path()).empty());
}

// The lock file's path may pass the 260 characters of the DLL's plain paths while
// the folder and the path it guards stay within them (so this test can make and
// remove them).
TEST_F(FileLockTest, LockFilePathPastTheWindowsLimit)
{
    const size_t absolute = std::filesystem::absolute(folder_.Path()).string().size();
    if (absolute > 200) GTEST_SKIP() << "the working folder's path is too long for this test";
    const std::string folder = folder_.Path() + "/" + std::string(238 - absolute, 'f');
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    ASSERT_FALSE(error) << folder;
    const std::string path = folder + "/scene.dat";
    FileLock first, second;
    ASSERT_TRUE(first.Take(path.c_str(), LockMode::Exclusive, 0));
    EXPECT_TRUE(first.Held());
    EXPECT_FALSE(second.Take(path.c_str(), LockMode::Shared, 0));
    first.Release();
    EXPECT_TRUE(second.Take(path.c_str(), LockMode::Shared, 0));
    EXPECT_TRUE(second.Held());
}

// A folder that does not exist has no lock file to take: the caller goes on with
// the DLL's mutex alone, natively with no lock, and meets the missing folder itself.
TEST_F(FileLockTest, NoFolderNoLockFile)
{
    FileLock lock;
    EXPECT_TRUE(lock.Take((folder_ / "missing/scene.dat").c_str(), LockMode::Exclusive, 0));
#ifdef _WIN32
    EXPECT_TRUE(lock.Held());
#else
    EXPECT_FALSE(lock.Held());
#endif
    EXPECT_FALSE(test::FileExists(folder_ / "missing"));
}

#ifdef _WIN32
// The DLL's mutex: a holder that ends without releasing it hands it on (the wait
// gives WAIT_ABANDONED), and an object of another kind squatting its name keeps
// the lock from being taken rather than letting the caller in unlocked.
TEST_F(FileLockTest, MutexHandedOnByADeadHolderAndNotSwitchedOffByASquatter)
{
    const std::wstring name = file_system::MachineLockName(path_.c_str());
    {
        // The thread ends owning it; its handle stays open, so the mutex lives on.
        HANDLE held = nullptr;
        std::thread holder([&] {
            held = CreateMutexW(nullptr, TRUE, name.c_str());
        });
        holder.join();
        ASSERT_NE(held, nullptr);
        FileLock lock;
        EXPECT_TRUE(lock.Take(path_.c_str(), LockMode::Exclusive, 100));
        EXPECT_TRUE(lock.Held());
        lock.Release();
        CloseHandle(held);
    }
    const HANDLE squatter = CreateEventW(nullptr, TRUE, FALSE, name.c_str());
    ASSERT_NE(squatter, nullptr);
    FileLock lock;
    EXPECT_FALSE(lock.Take(path_.c_str(), LockMode::Shared, 50));
    EXPECT_FALSE(lock.Held());
    CloseHandle(squatter);
    EXPECT_TRUE(lock.Take(path_.c_str(), LockMode::Shared, 0));
}
#endif

}  // namespace
}  // namespace varnel
