// The lock in the DLL: a byte-range lock (LockFileEx) on a hidden lock file beside
// the path, opened with delete-on-close.
#include "io/file_lock.h"

#include "io/file.h"
#include "io/file_system.h"

#include <string>

#include <windows.h>

namespace varnel::file_system {

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A lock file is a plain file (no link or other reparse point, no folder), empty,
// with no other name: anything else at the lock's name is left as it is.
bool IsLockFile(HANDLE handle)
{
    BY_HANDLE_FILE_INFORMATION information;
    return GetFileType(handle) == FILE_TYPE_DISK && GetFileInformationByHandle(handle, &information) &&
           (information.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0 &&
           information.nFileSizeHigh == 0 && information.nFileSizeLow == 0 && information.nNumberOfLinks == 1;
}

// Whether what stands at the path refuses to be opened for writing only because its
// deletion is pending: Windows then refuses every open until its last holder
// closes it, while the folder's listing still shows it.
bool DeletionPending(const std::wstring& path)
{
    const HANDLE probe = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (probe != INVALID_HANDLE_VALUE) {
        // It opens: an object that refuses writing (a folder, a read-only or
        // immutable file), unless the system says its deletion is pending.
        FILE_STANDARD_INFO standard{};
        const bool pending = GetFileInformationByHandleEx(probe, FileStandardInfo, &standard, sizeof standard) &&
                             standard.DeletePending;
        CloseHandle(probe);
        return pending;
    }
    WIN32_FIND_DATAW entry;
    const HANDLE found = FindFirstFileW(path.c_str(), &entry);
    if (found == INVALID_HANDLE_VALUE) return false;
    FindClose(found);
    return true;
}

}  // namespace

// Opens the lock file. Links are never followed (FILE_FLAG_OPEN_REPARSE_POINT), and
// only a file this call creates is opened to be deleted at close: a lock file that
// another process made is opened as it stands (its maker's handle deletes it), and
// anything else at that name (a link, a folder, a file with content or that may
// not be written) is left untouched and gives no lock. Busy while the lock file is
// on its way out; unavailable where the folder takes no file.
Step OpenLockTarget(const char* path, intptr_t& handle)
{
    const std::wstring lockPath = LongPath((std::string(path) + kLockFileSuffix).c_str());
    if (lockPath.empty()) return Step::Unavailable;
    constexpr DWORD kAccess = GENERIC_READ | GENERIC_WRITE;
    constexpr DWORD kFlags = FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_OPEN_REPARSE_POINT;
    // A name that is there when it is to be created and gone when it is to be
    // opened is tried again a few times: a lock file that went in between is made
    // anew, while a link to nothing (which Wine follows) stays that way.
    for (int attempt = 0; attempt < 3; ++attempt) {
        HANDLE opened = CreateFileW(lockPath.c_str(), kAccess, kShareAll, nullptr, CREATE_NEW,
                                    kFlags | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (opened != INVALID_HANDLE_VALUE) {
            handle = reinterpret_cast<intptr_t>(opened);
            return Step::Done;
        }
        const DWORD refusal = GetLastError();
        opened = CreateFileW(lockPath.c_str(), kAccess, kShareAll, nullptr, OPEN_EXISTING, kFlags, nullptr);
        if (opened != INVALID_HANDLE_VALUE) {
            if (IsLockFile(opened)) {
                handle = reinterpret_cast<intptr_t>(opened);
                return Step::Done;
            }
            CloseHandle(opened);
            return Step::Unavailable;
        }
        const DWORD error = GetLastError();
        if (error == ERROR_SHARING_VIOLATION) return Step::Busy;
        if (error == ERROR_ACCESS_DENIED && DeletionPending(lockPath)) return Step::Busy;
        if (error != ERROR_FILE_NOT_FOUND || (refusal != ERROR_FILE_EXISTS && refusal != ERROR_ALREADY_EXISTS))
            return Step::Unavailable;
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
