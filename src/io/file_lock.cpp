// Locks for sets of files: flock on the folder natively, LockFileEx on a
// delete-on-close lock file in the DLL. Both are polled, not waited on, so that
// the wait has a bound on every platform.
#include "io/file_lock.h"

#include "io/file.h"

#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>
#endif

namespace varnel {
namespace {

// How often a lock another process holds is tried again.
constexpr int kPollMilliseconds = 2;

// How one step of taking a lock went: done, to be tried again, or impossible here.
enum class Step { Done, Busy, Unavailable };

#ifdef _WIN32
// Opens the lock file, creating it if no one holds it. Busy while it is on its way
// out (Windows refuses to open a file whose deletion is pending until its last
// holder closes it); unavailable where the folder takes no file.
Step OpenLockTarget(const char* path, intptr_t& handle)
{
    const std::wstring lockPath = LongPath((std::string(path) + kLockFileSuffix).c_str());
    if (lockPath.empty()) return Step::Unavailable;
    const HANDLE opened = CreateFileW(lockPath.c_str(), GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                      FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (opened != INVALID_HANDLE_VALUE) {
        handle = reinterpret_cast<intptr_t>(opened);
        return Step::Done;
    }
    const DWORD error = GetLastError();
    if (error == ERROR_SHARING_VIOLATION) return Step::Busy;
    // A lock file whose deletion is pending still stands in its folder's listing; a
    // folder that refuses a file that is not there takes none.
    if (error == ERROR_ACCESS_DENIED) {
        WIN32_FIND_DATAW entry;
        const HANDLE found = FindFirstFileW(lockPath.c_str(), &entry);
        if (found != INVALID_HANDLE_VALUE) {
            FindClose(found);
            return Step::Busy;
        }
    }
    return Step::Unavailable;
}

Step TryLocking(intptr_t handle, LockMode mode)
{
    OVERLAPPED range{};
    const DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (mode == LockMode::Exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
    if (LockFileEx(reinterpret_cast<HANDLE>(handle), flags, 0, 1, 0, &range)) return Step::Done;
    const DWORD error = GetLastError();
    return error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING ? Step::Busy : Step::Unavailable;
}

// Unlocks before closing: the system frees the locks of a closed handle only in
// its own time.
void CloseLockTarget(intptr_t handle, bool locked)
{
    OVERLAPPED range{};
    if (locked) UnlockFileEx(reinterpret_cast<HANDLE>(handle), 0, 1, 0, &range);
    CloseHandle(reinterpret_cast<HANDLE>(handle));
}

uint64_t Milliseconds() { return GetTickCount64(); }
void Pause(int milliseconds) { Sleep(static_cast<DWORD>(milliseconds)); }
#else
// The folder part of a path with its separator, "./" for a bare name.
std::string FolderOf(const std::string& path)
{
    const size_t separator = path.rfind('/');
    return separator == std::string::npos ? std::string("./") : path.substr(0, separator + 1);
}

Step OpenLockTarget(const char* path, intptr_t& handle)
{
    const int descriptor = open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) return errno == EINTR ? Step::Busy : Step::Unavailable;
    handle = descriptor;
    return Step::Done;
}

// flock locks a folder as it does a file; a file system that has no such locks
// (some network ones) reports it, and the command goes on without.
Step TryLocking(intptr_t handle, LockMode mode)
{
    const int operation = (mode == LockMode::Exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
    if (flock(static_cast<int>(handle), operation) == 0) return Step::Done;
    return errno == EWOULDBLOCK || errno == EINTR ? Step::Busy : Step::Unavailable;
}

// Closing the descriptor releases its lock.
void CloseLockTarget(intptr_t handle, bool) { close(static_cast<int>(handle)); }

uint64_t Milliseconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1000000;
}
void Pause(int milliseconds)
{
    timespec pause{milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000};
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
}
#endif

}  // namespace

bool FileLock::Take(const char* path, LockMode mode, int waitMilliseconds)
{
    Release();
    if (path == nullptr || *path == '\0') return true;
    const uint64_t start = Milliseconds();
    intptr_t handle = kNoHandle;
    for (;;) {
        Step step = handle == kNoHandle ? OpenLockTarget(path, handle) : Step::Done;
        if (step == Step::Done) {
            step = TryLocking(handle, mode);
            if (step == Step::Done) {
                handle_ = handle;
                return true;
            }
            if (step == Step::Unavailable) {
                CloseLockTarget(handle, false);
                return true;
            }
        }
        if (step == Step::Unavailable) return true;
        if (Milliseconds() - start >= static_cast<uint64_t>(waitMilliseconds)) break;
        Pause(kPollMilliseconds);
    }
    if (handle != kNoHandle) CloseLockTarget(handle, false);
    return false;
}

void FileLock::Release()
{
    if (handle_ == kNoHandle) return;
    CloseLockTarget(handle_, true);
    handle_ = kNoHandle;
}

}  // namespace varnel
