// The lock in the DLL: a byte-range lock (LockFileEx) on a hidden lock file beside
// the path, opened with delete-on-close.
#include "io/file_lock.h"

#include "io/file.h"
#include "io/file_system.h"

#include <string>

#include <windows.h>

namespace varnel::file_system {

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

}  // namespace varnel::file_system
