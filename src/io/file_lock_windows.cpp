// The lock in the DLL: a named mutex of the machine for the path, then a byte-range
// lock (LockFileEx) on a hidden lock file beside the path, opened with
// delete-on-close.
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

// The path without the long form's prefix: "C:\\..." or "\\\\server\\...".
std::wstring WithoutPrefix(const std::wstring& path)
{
    if (path.compare(0, 8, L"\\\\?\\UNC\\") == 0) return L"\\\\" + path.substr(8);
    if (path.compare(0, 4, L"\\\\?\\") == 0) return path.substr(4);
    return path;
}

// The folder in long names, or "" when the system cannot give them. The plain form
// is tried first, as Wine expands short names only there; the long form reaches
// past 260 characters.
std::wstring LongNamesOf(const std::wstring& folder)
{
    const std::wstring prefixed =
        folder.compare(0, 2, L"\\\\") == 0 ? L"\\\\?\\UNC\\" + folder.substr(2) : L"\\\\?\\" + folder;
    for (const std::wstring& asked : {folder, prefixed}) {
        const DWORD needed = GetLongPathNameW(asked.c_str(), nullptr, 0);
        if (needed == 0) continue;
        std::wstring expanded(needed, L'\0');
        const DWORD got = GetLongPathNameW(asked.c_str(), &expanded[0], needed);
        if (got == 0 || got >= needed) continue;
        expanded.resize(got);
        return WithoutPrefix(expanded);
    }
    return {};
}

// The one spelling of a path that every process on the machine forms for it,
// however the host wrote it: made absolute with "." and ".." and forward slashes
// resolved (LongPath), its folder in long names rather than short ones, without
// the long form's prefix, all in upper case. The last name is taken as given: it
// may not exist yet.
std::wstring OneSpelling(const char* path)
{
    std::wstring spelling = WithoutPrefix(LongPath(path));
    if (spelling.empty()) {
        // Not a path the system can take, so no file of it is ever opened: any
        // name will do, as long as it is the same every time.
        for (const char* c = path; *c != '\0'; ++c) spelling += static_cast<wchar_t>(static_cast<unsigned char>(*c));
        return spelling;
    }
    const size_t cut = spelling.find_last_of(L'\\');
    if (cut != std::wstring::npos && cut > 0) {
        const std::wstring folder = LongNamesOf(spelling.substr(0, cut));
        if (!folder.empty()) spelling = folder + spelling.substr(cut);
    }
    std::wstring upper(spelling.size(), L'\0');
    const int mapped = LCMapStringW(LOCALE_INVARIANT, LCMAP_UPPERCASE, spelling.c_str(),
                                    static_cast<int>(spelling.size()), &upper[0], static_cast<int>(upper.size()));
    return mapped == static_cast<int>(spelling.size()) ? upper : spelling;
}

}  // namespace

// A backslash may not follow the namespace, so the spelling goes in as its 64-bit
// FNV-1a hash. Two paths with one hash only wait for each other.
std::wstring MachineLockName(const char* path)
{
    uint64_t hash = 0xcbf29ce484222325u;
    for (const wchar_t unit : OneSpelling(path)) {
        for (const unsigned byte : {static_cast<unsigned>(unit) & 0xFFu, static_cast<unsigned>(unit) >> 8}) {
            hash ^= byte;
            hash *= 0x100000001b3u;
        }
    }
    std::wstring name = L"Global\\varnel-lock-";
    for (int shift = 60; shift >= 0; shift -= 4) name += L"0123456789abcdef"[(hash >> shift) & 0xF];
    return name;
}

// The mutex is made or opened for each lock and closed with it, so that it exists
// only while some process holds or waits for it. A mutex that another user made
// (which this one may not open) or an object of another kind at its name is tried
// again until the wait ends; if it stays, the lock is not taken.
Step TakeMachineLock(const char* path, int waitMilliseconds, intptr_t& handle)
{
    const std::wstring name = MachineLockName(path);
    const uint64_t start = Milliseconds();
    for (;;) {
        const HANDLE mutex = CreateMutexExW(nullptr, name.c_str(), 0, SYNCHRONIZE | MUTEX_MODIFY_STATE);
        if (mutex != nullptr) {
            const uint64_t waited = Milliseconds() - start;
            const DWORD left = waited >= static_cast<uint64_t>(waitMilliseconds)
                                   ? 0
                                   : static_cast<DWORD>(static_cast<uint64_t>(waitMilliseconds) - waited);
            const DWORD result = WaitForSingleObject(mutex, left);
            // An abandoned mutex is owned all the same: its holder was killed, and
            // what it left is what the journal is for.
            if (result == WAIT_OBJECT_0 || result == WAIT_ABANDONED) {
                handle = reinterpret_cast<intptr_t>(mutex);
                return Step::Done;
            }
            CloseHandle(mutex);
            return Step::Busy;
        }
        if (Milliseconds() - start >= static_cast<uint64_t>(waitMilliseconds)) return Step::Busy;
        Pause(kLockPollMilliseconds);
    }
}

void ReleaseMachineLock(intptr_t handle)
{
    ReleaseMutex(reinterpret_cast<HANDLE>(handle));
    CloseHandle(reinterpret_cast<HANDLE>(handle));
}

// Opens the lock file. Links are never followed (FILE_FLAG_OPEN_REPARSE_POINT), and
// only a file this call creates is opened to be deleted at close: a lock file that
// another process made is opened as it stands (its maker's handle deletes it), and
// anything else at that name (a link, a folder, a file with content or that may
// not be written) is left untouched and gives no lock file (the mutex holds
// alone). Busy while the lock file is on its way out; unavailable where the
// folder takes no file.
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
