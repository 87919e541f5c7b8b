// Low-level file access for both platforms: POSIX descriptors natively, handles
// opened through the wide-character calls in the DLL (read and written through the
// C runtime's descriptors). Large transfers go straight to the system in big
// blocks; nothing here buffers.
#include "io/file.h"

#include "io/byte_buffer.h"

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#include <aclapi.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <sys/types.h>
#else
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/random.h>
#endif
#endif

namespace varnel {
namespace {

// One read moves at most this much, which every platform accepts.
constexpr int64_t kLargestRead = int64_t{1} << 30;
// Writes go out in blocks of this size: a single write of a whole document makes
// the kernel gather page cache for all of it at once, which stalls now and then
// for hundreds of milliseconds, while 1 MiB blocks stream steadily.
constexpr int64_t kLargestWrite = int64_t{1} << 20;
// Names tried for a temporary file before giving up: each has a fresh random part,
// so only a folder full of other processes' files runs out of them.
constexpr int kNameAttempts = 100;

// The next of this process's random numbers (splitmix64 over a seed drawn once):
// the part of a temporary name that differs between processes whose numbers repeat
// (a fresh Wine session starts its first program as process 32 every time).
uint64_t SeedOfProcess();
uint64_t NextRandom()
{
    static uint64_t state = SeedOfProcess();
    state += 0x9E3779B97F4A7C15u;
    uint64_t mixed = state;
    mixed = (mixed ^ (mixed >> 30)) * 0xBF58476D1CE4E5B9u;
    mixed = (mixed ^ (mixed >> 27)) * 0x94D049BB133111EBu;
    return mixed ^ (mixed >> 31);
}

// A temporary file the process could not remove when its write failed. Only this
// process's own files are remembered, so nothing another process may still be
// writing is ever removed. Natively the folder it lies in is known by the
// system's identity of the folder, which stays when the folder is renamed. In the
// DLL the name alone is kept: it is this process's own and random, so a file of
// that name in a folder written later is that file (opening each folder to learn
// its identity costs Wine about a millisecond per write).
#ifdef _WIN32
using LeftoverFile = std::wstring;
#else
struct LeftoverFile {
    uint64_t volume;
    uint64_t node;
    std::string name;
};
#endif

#ifdef _WIN32
using FileStat = struct _stat64;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// A file another program holds briefly (a virus scanner, an indexer, a second host
// reading the document) refuses to be opened or replaced for that moment: tried
// again every few milliseconds for up to a second. A file cannot be replaced while
// any handle on it is open, and a second host streaming the same document holds
// it for most of each of its commands: the moments between are short, so they are
// looked for often.
constexpr DWORD kBusyWait = 1000;
constexpr DWORD kBusyPause = 5;

// Waits a moment and says whether to try again, until kBusyWait has passed.
bool WaitWhileBusy(DWORD since)
{
    if (GetTickCount() - since >= kBusyWait) return false;
    Sleep(kBusyPause);
    return true;
}

uint64_t SeedOfProcess()
{
    LARGE_INTEGER counter{};
    QueryPerformanceCounter(&counter);
    int local = 0;
    return static_cast<uint64_t>(counter.QuadPart) ^ (static_cast<uint64_t>(GetCurrentProcessId()) << 40) ^
           (static_cast<uint64_t>(GetTickCount()) << 20) ^ static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&local));
}

std::wstring TemporaryName()
{
    wchar_t name[64];
    swprintf(name, 64, L".varnel-%lu-%012llx.tmp", static_cast<unsigned long>(GetCurrentProcessId()),
             static_cast<unsigned long long>(NextRandom() & 0xFFFFFFFFFFFFu));
    return name;
}

bool IsBusy(DWORD error) { return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION; }

// CreateFileW with every kind of sharing, tried again while another handle holds
// the file without sharing. GetLastError() tells why it failed.
HANDLE OpenShared(const std::wstring& path, DWORD access, DWORD disposition, DWORD flags)
{
    const DWORD since = GetTickCount();
    for (;;) {
        const HANDLE handle = CreateFileW(path.c_str(), access, kShareAll, nullptr, disposition, flags, nullptr);
        if (handle != INVALID_HANDLE_VALUE) return handle;
        const DWORD error = GetLastError();
        if (!IsBusy(error) || !WaitWhileBusy(since)) {
            SetLastError(error);
            return handle;
        }
    }
}

// A C runtime descriptor over the handle (which it then owns), or -1.
int DescriptorOf(HANDLE handle, int flags)
{
    if (handle == INVALID_HANDLE_VALUE) return -1;
    const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), flags | _O_BINARY);
    if (descriptor < 0) CloseHandle(handle);
    return descriptor;
}

bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// The final path of an open file, links resolved, in the long form; empty when
// the system cannot give it.
std::wstring FinalPath(HANDLE handle)
{
    std::wstring path(MAX_PATH, L'\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        const DWORD length = GetFinalPathNameByHandleW(handle, &path[0], static_cast<DWORD>(path.size()),
                                                       FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0) return {};
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.assign(length + 1, L'\0');
    }
    return {};
}

// Wine keeps a file's Unix permission bits only through security descriptors, and
// maps them both ways with a loss: reading gives the owner's and everyone's
// read and write rights (not the group's), and an ACE for the process's own user
// sets the owner's and the group's bits together. A descriptor owned by another
// account with one ACE for that owner and one for everyone sets exactly the
// owner's bits and everyone's: the target's owner and other bits come back, the
// group gets the other bits. Windows itself needs none of this: ReplaceFileW keeps
// the target's security there.
bool RunningUnderWine()
{
    static const bool underWine = [] {
        const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
        return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
    }();
    return underWine;
}

struct UnixBits {
    bool known = false;
    DWORD owner = 0;
    DWORD everyone = 0;
};

DWORD RightsOf(DWORD mask)
{
    DWORD rights = 0;
    if ((mask & (FILE_READ_DATA | GENERIC_READ | GENERIC_ALL)) != 0) rights |= FILE_GENERIC_READ;
    if ((mask & (FILE_WRITE_DATA | GENERIC_WRITE | GENERIC_ALL)) != 0) rights |= FILE_GENERIC_WRITE;
    return rights;
}

UnixBits UnixBitsOf(HANDLE target)
{
    UnixBits bits;
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(target, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                        nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS)
        return bits;
    BYTE everyoneSid[SECURITY_MAX_SID_SIZE];
    DWORD sidSize = sizeof everyoneSid;
    if (owner != nullptr && dacl != nullptr && CreateWellKnownSid(WinWorldSid, nullptr, everyoneSid, &sidSize)) {
        bool ownerSeen = false;
        for (DWORD index = 0; index < dacl->AceCount; ++index) {
            void* entry = nullptr;
            if (!GetAce(dacl, index, &entry)) continue;
            const auto* ace = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
            if (ace->Header.AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
            PSID sid = const_cast<DWORD*>(&ace->SidStart);
            if (EqualSid(sid, owner)) {
                bits.owner |= RightsOf(ace->Mask);
                ownerSeen = true;
            } else if (EqualSid(sid, everyoneSid)) {
                bits.everyone |= RightsOf(ace->Mask);
            }
        }
        bits.known = ownerSeen;
    }
    LocalFree(descriptor);
    return bits;
}

void ApplyUnixBits(HANDLE file, const UnixBits& bits)
{
    BYTE systemSid[SECURITY_MAX_SID_SIZE];
    BYTE everyoneSid[SECURITY_MAX_SID_SIZE];
    DWORD systemSize = sizeof systemSid;
    DWORD everyoneSize = sizeof everyoneSid;
    if (!CreateWellKnownSid(WinLocalSystemSid, nullptr, systemSid, &systemSize) ||
        !CreateWellKnownSid(WinWorldSid, nullptr, everyoneSid, &everyoneSize))
        return;
    alignas(DWORD) BYTE aclBytes[256];
    auto* acl = reinterpret_cast<PACL>(aclBytes);
    SECURITY_DESCRIPTOR descriptor;
    if (!InitializeAcl(acl, sizeof aclBytes, ACL_REVISION) ||
        (bits.owner != 0 && !AddAccessAllowedAce(acl, ACL_REVISION, bits.owner, systemSid)) ||
        (bits.everyone != 0 && !AddAccessAllowedAce(acl, ACL_REVISION, bits.everyone, everyoneSid)) ||
        !InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorOwner(&descriptor, systemSid, FALSE) ||
        !SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE))
        return;
    SetKernelObjectSecurity(file, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &descriptor);
}

int StatDescriptor(int descriptor, FileStat* info) { return _fstat64(descriptor, info); }
bool IsRegular(const FileStat& info) { return (info.st_mode & _S_IFMT) == _S_IFREG; }
int OpenForReading(const char* path)
{
    if (path == nullptr || *path == '\0') return -1;
    return DescriptorOf(OpenShared(LongPath(path), GENERIC_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL), _O_RDONLY);
}
int64_t ReadSome(int descriptor, void* data, int64_t length)
{
    return _read(descriptor, data, static_cast<unsigned>(length));
}
int64_t WriteSome(int descriptor, const void* data, int64_t length)
{
    return _write(descriptor, data, static_cast<unsigned>(length));
}
// The C runtime has no positioned transfers: seek, then transfer. Nothing else uses
// a descriptor while a command runs, so the moved file position does no harm.
int64_t ReadSomeAt(int descriptor, void* data, int64_t length, int64_t position)
{
    if (_lseeki64(descriptor, position, SEEK_SET) != position) return -1;
    return ReadSome(descriptor, data, length);
}
int64_t WriteSomeAt(int descriptor, const void* data, int64_t length, int64_t position)
{
    if (_lseeki64(descriptor, position, SEEK_SET) != position) return -1;
    return WriteSome(descriptor, data, length);
}
// No copy between files in the kernel: 0 sends every copy through memory.
int64_t CopyInKernel(int, int64_t, int, int64_t, int64_t) { return 0; }
int CloseDescriptor(int descriptor) { return _close(descriptor); }
// The C runtime gives no file numbers: the system's volume and file index do.
bool SameFile(int first, int second)
{
    BY_HANDLE_FILE_INFORMATION a;
    BY_HANDLE_FILE_INFORMATION b;
    const auto handleA = reinterpret_cast<HANDLE>(_get_osfhandle(first));
    const auto handleB = reinterpret_cast<HANDLE>(_get_osfhandle(second));
    if (handleA == INVALID_HANDLE_VALUE || handleB == INVALID_HANDLE_VALUE) return false;
    if (!GetFileInformationByHandle(handleA, &a) || !GetFileInformationByHandle(handleB, &b)) return false;
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
           a.nFileIndexLow == b.nFileIndexLow;
}
bool TruncateTo(int descriptor, int64_t length) { return _chsize_s(descriptor, length) == 0; }
#else
using FileStat = struct stat;

uint64_t SeedOfProcess()
{
    uint64_t seed = 0;
#ifdef __linux__
    if (getrandom(&seed, sizeof seed, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof seed)) return seed;
#endif
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    int local = 0;
    return static_cast<uint64_t>(now.tv_nsec) ^ (static_cast<uint64_t>(now.tv_sec) << 30) ^
           (static_cast<uint64_t>(getpid()) << 44) ^ static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&local));
}

std::string TemporaryName()
{
    char name[64];
    std::snprintf(name, sizeof name, ".varnel-%lu-%012llx.tmp", static_cast<unsigned long>(getpid()),
                  static_cast<unsigned long long>(NextRandom() & 0xFFFFFFFFFFFFu));
    return name;
}

int StatPath(const char* path, FileStat* info) { return stat(path, info); }
int StatDescriptor(int descriptor, FileStat* info) { return fstat(descriptor, info); }
bool IsRegular(const FileStat& info) { return S_ISREG(info.st_mode); }
// Opening a named pipe for reading waits for a writer, so the open itself does not
// wait; blocking reads come back once it is open. Only regular files are read
// (Length() is -1 for anything else), so a pipe is then refused.
int OpenForReading(const char* path)
{
    if (path == nullptr || *path == '\0') return -1;
    const int descriptor = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (descriptor >= 0) {
        const int flags = fcntl(descriptor, F_GETFL);
        if (flags >= 0) fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK);
    }
    return descriptor;
}
int64_t ReadSome(int descriptor, void* data, int64_t length)
{
    return read(descriptor, data, static_cast<size_t>(length));
}
int64_t ReadSomeAt(int descriptor, void* data, int64_t length, int64_t position)
{
    return pread(descriptor, data, static_cast<size_t>(length), static_cast<off_t>(position));
}
int64_t WriteSomeAt(int descriptor, const void* data, int64_t length, int64_t position)
{
    return pwrite(descriptor, data, static_cast<size_t>(length), static_cast<off_t>(position));
}
// Copies up to length bytes between the files in the kernel; returns the number
// copied, 0 where the system cannot copy between these two files (the caller then
// copies through memory), or -1 on an error.
int64_t CopyInKernel(int from, int64_t fromPosition, int to, int64_t toPosition, int64_t length)
{
#ifdef __linux__
    loff_t in = static_cast<loff_t>(fromPosition);
    loff_t out = static_cast<loff_t>(toPosition);
    const ssize_t copied = copy_file_range(from, &in, to, &out, static_cast<size_t>(length), 0);
    if (copied >= 0) return copied;
    if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP || errno == EBADF) return 0;
    return -1;
#else
    (void)from, (void)fromPosition, (void)to, (void)toPosition, (void)length;
    return 0;
#endif
}
int CloseDescriptor(int descriptor) { return close(descriptor); }
bool SameFile(int first, int second)
{
    struct stat a;
    struct stat b;
    return fstat(first, &a) == 0 && fstat(second, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}
bool TruncateTo(int descriptor, int64_t length) { return ftruncate(descriptor, static_cast<off_t>(length)) == 0; }

// The folder part of a path with its separator ("" for a bare name).
std::string FolderOf(const std::string& path)
{
    const size_t separator = path.rfind('/');
    return separator == std::string::npos ? std::string() : path.substr(0, separator + 1);
}

// A path that is a symbolic link names the file it points to, link after link: that
// file is the one replaced, and the links stay links. Each link is read as it
// stands (a relative one from its own folder), so no path grows past what the
// host gave and the links hold; a loop leaves the path itself.
std::string ResolveLinks(const char* path)
{
    std::string current = path;
    for (int hop = 0; hop < 40; ++hop) {
        struct stat info;
        if (lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return current;
        std::string target(PATH_MAX, '\0');
        const ssize_t length = readlink(current.c_str(), &target[0], target.size());
        if (length <= 0 || static_cast<size_t>(length) >= target.size()) return current;
        target.resize(static_cast<size_t>(length));
        current = target[0] == '/' ? target : FolderOf(current) + target;
    }
    return path;
}

#ifndef O_PATH
#define O_PATH O_RDONLY
#endif

// Where the folder takes no new file because this process may not make one, the
// target itself is written; every other failure is not worth risking it for.
bool LacksPermission(int error) { return error == EACCES || error == EPERM || error == EROFS; }

bool IdentityOf(int folder, uint64_t& volume, uint64_t& node)
{
    struct stat info;
    if (folder < 0 || fstat(folder, &info) != 0) return false;
    volume = static_cast<uint64_t>(info.st_dev);
    node = static_cast<uint64_t>(info.st_ino);
    return true;
}
#endif

bool Interrupted(int64_t result) { return result < 0 && errno == EINTR; }

// This process's temporary files that are still to be removed; a rare list, read
// only after a write into some folder has succeeded.
std::vector<LeftoverFile> leftovers;

void Remember(const LeftoverFile& leftover)
{
    try {
        leftovers.push_back(leftover);
    } catch (const std::bad_alloc&) {
        // Without memory for the note the file stays, as it would have before.
    }
}

}  // namespace

InputFile::InputFile(const char* path) { descriptor_ = OpenForReading(path); }

InputFile::~InputFile() { Close(); }

void InputFile::Close()
{
    if (descriptor_ >= 0) CloseDescriptor(descriptor_);
    descriptor_ = -1;
}

int64_t InputFile::Length() const
{
    FileStat info;
    if (descriptor_ < 0 || StatDescriptor(descriptor_, &info) != 0 || !IsRegular(info)) return -1;
    return static_cast<int64_t>(info.st_size);
}

template <typename ReadPiece>
int64_t InputFile::ReadInPieces(void* data, int64_t length, ReadPiece readPiece)
{
    if (descriptor_ < 0 || length < 0) {
        failed_ = true;
        return 0;
    }
    auto* bytes = static_cast<unsigned char*>(data);
    int64_t done = 0;
    while (done < length) {
        const int64_t piece = length - done < kLargestRead ? length - done : kLargestRead;
        const int64_t got = readPiece(bytes + done, piece, done);
        if (got > 0) {
            done += got;
        } else if (got == 0) {
            break;
        } else if (!Interrupted(got)) {
            failed_ = true;
            break;
        }
    }
    return done;
}

int64_t InputFile::Read(void* data, int64_t length)
{
    return ReadInPieces(data, length, [&](unsigned char* bytes, int64_t piece, int64_t) {
        return ReadSome(descriptor_, bytes, piece);
    });
}

int64_t InputFile::ReadAt(int64_t position, void* data, int64_t length)
{
    if (position < 0) {
        failed_ = true;
        return 0;
    }
    return ReadInPieces(data, length, [&](unsigned char* bytes, int64_t piece, int64_t done) {
        return ReadSomeAt(descriptor_, bytes, piece, position + done);
    });
}

OutputFile::~OutputFile() { Discard(); }

bool OutputFile::Open(const char* path)
{
    Discard();
    failed_ = false;
    inPlace_ = false;
    targetExists_ = false;
    written_ = 0;
    if (path == nullptr || *path == '\0') return false;
    if (Prepare(path)) return true;
    Discard();
    return false;
}

#ifdef _WIN32

bool OutputFile::Prepare(const char* path)
{
    targetPath_ = LongPath(path);
    if (targetPath_.empty()) return false;

    UnixBits bits;
    const DWORD inspect = FILE_READ_ATTRIBUTES | (RunningUnderWine() ? READ_CONTROL : 0);
    const HANDLE existing = OpenShared(targetPath_, inspect, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
    if (existing != INVALID_HANDLE_VALUE) {
        // A link names the file it points to: that file is replaced, in its own
        // folder, and the link stays a link.
        const std::wstring final = FinalPath(existing);
        if (!final.empty()) targetPath_ = final;
        BY_HANDLE_FILE_INFORMATION information{};
        const bool regular = GetFileType(existing) == FILE_TYPE_DISK &&
                             GetFileInformationByHandle(existing, &information) &&
                             (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
        if (regular && RunningUnderWine()) bits = UnixBitsOf(existing);
        CloseHandle(existing);
        // Only a regular file is replaced, and only one that may be written.
        if (!regular) return false;
        const HANDLE probe = OpenShared(targetPath_, GENERIC_WRITE, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
        if (probe == INVALID_HANDLE_VALUE) return false;
        CloseHandle(probe);
        targetExists_ = true;
    } else if (GetLastError() != ERROR_FILE_NOT_FOUND) {
        return false;
    }

    const size_t separator = targetPath_.find_last_of(L'\\');
    if (separator == std::wstring::npos || separator + 1 == targetPath_.size()) return false;
    folderPath_ = targetPath_.substr(0, separator + 1);

    const DWORD access = GENERIC_WRITE | DELETE | (bits.known ? WRITE_DAC | WRITE_OWNER : 0);
    DWORD refusal = ERROR_SUCCESS;
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        const std::wstring name = TemporaryName();
        const HANDLE file = CreateFileW((folderPath_ + name).c_str(), access, 0, nullptr, CREATE_NEW,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            temporaryName_ = name;
            if (bits.known) ApplyUnixBits(file, bits);
            descriptor_ = DescriptorOf(file, _O_WRONLY);
            return descriptor_ >= 0;
        }
        refusal = GetLastError();
        if (refusal != ERROR_FILE_EXISTS && refusal != ERROR_ALREADY_EXISTS) break;
    }

    // Only a folder that takes no new file while the target may be written is
    // written in place, from the file's start.
    if (refusal != ERROR_ACCESS_DENIED && refusal != ERROR_WRITE_PROTECT) return false;
    descriptor_ = DescriptorOf(OpenShared(targetPath_, GENERIC_WRITE, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL), _O_WRONLY);
    if (descriptor_ < 0) return false;
    inPlace_ = true;
    return true;
}

// ReplaceFileW keeps the target's attributes and security; a new target is moved
// in. Under Wine the move replaces existing targets too: Wine's ReplaceFileW
// first renames the target to a name of its own (so for a moment there is no
// file at the path) and leaves that file behind when a later step fails, while
// its move is one Unix rename; the permission bits are carried over at Open().
// A replace another handle holds up is tried again for up to a second.
bool OutputFile::MoveIntoPlace()
{
    const std::wstring temporaryPath = folderPath_ + temporaryName_;
    const DWORD since = GetTickCount();
    for (;;) {
        bool moved = false;
        DWORD error = ERROR_SUCCESS;
        if (targetExists_ && !RunningUnderWine()) {
            moved = ReplaceFileW(targetPath_.c_str(), temporaryPath.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS,
                                 nullptr, nullptr) != 0;
            error = GetLastError();
            // The target went meanwhile (or the replace removed it and stopped
            // there): the new file is moved in instead, at once.
            if (!moved && (error == ERROR_UNABLE_TO_MOVE_REPLACEMENT || !Exists(targetPath_))) {
                targetExists_ = false;
                continue;
            }
            // Where the replace itself is refused (Wine refuses some long paths with
            // "invalid name"; some file systems have no replace), the new file is
            // moved over the target, which keeps less of it but keeps the promise.
            if (!moved && (error == ERROR_INVALID_NAME || error == ERROR_INVALID_PARAMETER ||
                           error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION)) {
                moved = MoveFileExW(temporaryPath.c_str(), targetPath_.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
                error = GetLastError();
            }
        } else {
            moved = MoveFileExW(temporaryPath.c_str(), targetPath_.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
            error = GetLastError();
        }
        if (moved) return true;
        const bool busy = IsBusy(error) || error == ERROR_ACCESS_DENIED || error == ERROR_UNABLE_TO_REMOVE_REPLACED;
        if (!busy || !WaitWhileBusy(since)) return false;
    }
}

void OutputFile::RemoveLeftovers()
{
    for (size_t index = 0; index < leftovers.size();) {
        const std::wstring path = folderPath_ + leftovers[index];
        if (Exists(path) && (DeleteFileW(path.c_str()), !Exists(path))) {
            leftovers.erase(leftovers.begin() + static_cast<std::ptrdiff_t>(index));
        } else {
            ++index;
        }
    }
}

void OutputFile::ForgetFolder() {}

void OutputFile::Discard()
{
    if (descriptor_ >= 0) {
        CloseDescriptor(descriptor_);
        descriptor_ = -1;
    }
    if (!temporaryName_.empty()) {
        // Wine reports some deletions done that its Unix side then refuses (an
        // immutable folder): the file counts as removed only once it is gone. A
        // folder renamed meanwhile has it under another path: it is remembered.
        const std::wstring path = folderPath_ + temporaryName_;
        if (!DeleteFileW(path.c_str()) || Exists(path)) Remember(temporaryName_);
        temporaryName_.clear();
    }
    ForgetFolder();
}

#else

bool OutputFile::Prepare(const char* path)
{
    keepMode_ = false;
    unnamed_ = false;
    const std::string target = ResolveLinks(path);
    const std::string folder = FolderOf(target);
    targetName_ = target.substr(folder.size());
    if (targetName_.empty()) return false;
    folder_ = open(folder.empty() ? "." : folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder_ < 0) return false;

    struct stat info;
    if (fstatat(folder_, targetName_.c_str(), &info, 0) == 0) {
        // Only a regular file is replaced: a folder, a device or a named pipe at the
        // path stays what it is (moving a file over a device node would remove the
        // device, and probing a pipe for writing would wait for a reader).
        if (!S_ISREG(info.st_mode)) return false;
        // A file that may not be written stays as it is, even where its folder would
        // let a new file be moved over it.
        const int probe = openat(folder_, targetName_.c_str(), O_WRONLY | O_CLOEXEC);
        if (probe < 0) return false;
        close(probe);
        targetExists_ = true;
        keepMode_ = true;
        mode_ = static_cast<unsigned>(info.st_mode) & 07777u;
    }

    int refusal = EOPNOTSUPP;
#ifdef O_TMPFILE
    // A file with no name until Commit() links it in: if the process dies first,
    // the system takes it away. Linking it in needs /proc (or a privilege).
    static const bool canLink = access("/proc/self/fd", F_OK) == 0;
    if (canLink) {
        descriptor_ = openat(folder_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        refusal = errno;
        unnamed_ = descriptor_ >= 0;
    }
#endif
    // Where the file system has no unnamed files, a short name of its own rather
    // than the target's name with a suffix: a target whose name is as long as the
    // file system allows leaves no room for a longer one beside it.
    for (int attempt = 0; descriptor_ < 0 && !LacksPermission(refusal) && attempt < kNameAttempts; ++attempt) {
        const std::string name = TemporaryName();
        descriptor_ = openat(folder_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        refusal = errno;
        if (descriptor_ >= 0) temporaryName_ = name;
        else if (refusal != EEXIST) break;
    }
    if (descriptor_ >= 0) {
        if (keepMode_) fchmod(descriptor_, static_cast<mode_t>(mode_));
        return true;
    }

    // Only a folder that takes no new file while the target may be written is
    // written in place, from the file's start; any other failure (a missing
    // folder, no room for a new file) is not worth risking the old content for.
    if (!LacksPermission(refusal)) return false;
    descriptor_ = openat(folder_, targetName_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (descriptor_ < 0) return false;
    inPlace_ = true;
    return true;
}

// An unnamed file is linked in under a temporary name first (the system has no
// call that links a file over another), then renamed over the target.
bool OutputFile::MoveIntoPlace()
{
    if (unnamed_) {
        const std::string self = "/proc/self/fd/" + std::to_string(descriptor_);
        for (int attempt = 0; temporaryName_.empty() && attempt < kNameAttempts; ++attempt) {
            const std::string name = TemporaryName();
            int linked = linkat(AT_FDCWD, self.c_str(), folder_, name.c_str(), AT_SYMLINK_FOLLOW);
#ifdef AT_EMPTY_PATH
            if (linked != 0 && errno == ENOENT) linked = linkat(descriptor_, "", folder_, name.c_str(), AT_EMPTY_PATH);
#endif
            if (linked == 0) temporaryName_ = name;
            else if (errno != EEXIST) return false;
        }
        if (temporaryName_.empty()) return false;
    }
    const int closed = close(descriptor_);
    descriptor_ = -1;
    return closed == 0 && renameat(folder_, temporaryName_.c_str(), folder_, targetName_.c_str()) == 0;
}

void OutputFile::RemoveLeftovers()
{
    uint64_t volume = 0;
    uint64_t node = 0;
    if (leftovers.empty() || !IdentityOf(folder_, volume, node)) return;
    for (size_t index = 0; index < leftovers.size();) {
        const LeftoverFile& leftover = leftovers[index];
        if (leftover.volume == volume && leftover.node == node &&
            (unlinkat(folder_, leftover.name.c_str(), 0) == 0 || errno == ENOENT)) {
            leftovers.erase(leftovers.begin() + static_cast<std::ptrdiff_t>(index));
        } else {
            ++index;
        }
    }
}

void OutputFile::ForgetFolder()
{
    if (folder_ >= 0) close(folder_);
    folder_ = -1;
}

void OutputFile::Discard()
{
    if (descriptor_ >= 0) {
        CloseDescriptor(descriptor_);
        descriptor_ = -1;
    }
    if (!temporaryName_.empty()) {
        // The folder is reached through its descriptor, renamed or not; one made
        // immutable or append-only meanwhile keeps the file until it is writable.
        uint64_t volume = 0;
        uint64_t node = 0;
        if (unlinkat(folder_, temporaryName_.c_str(), 0) != 0 && errno != ENOENT && IdentityOf(folder_, volume, node))
            Remember({volume, node, temporaryName_});
        temporaryName_.clear();
    }
    ForgetFolder();
}

#endif

bool OutputFile::Write(const void* data, int64_t length) { return WriteAt(written_, data, length); }

bool OutputFile::WriteAt(int64_t position, const void* data, int64_t length)
{
    if (descriptor_ < 0 || failed_ || length < 0 || position < 0) {
        failed_ = true;
        return false;
    }
    const auto* bytes = static_cast<const unsigned char*>(data);
    int64_t done = 0;
    while (done < length) {
        const int64_t piece = length - done < kLargestWrite ? length - done : kLargestWrite;
        const int64_t put = WriteSomeAt(descriptor_, bytes + done, piece, position + done);
        if (put > 0) {
            done += put;
        } else if (!Interrupted(put)) {
            failed_ = true;
            return false;
        }
    }
    if (position + done > written_) written_ = position + done;
    return true;
}

bool OutputFile::CopyFrom(InputFile& source, int64_t position, int64_t length)
{
    if (descriptor_ < 0 || failed_ || length < 0 || position < 0 || source.descriptor_ < 0) {
        failed_ = true;
        return false;
    }
    int64_t done = 0;
    while (done < length) {
        const int64_t piece = length - done < kLargestRead ? length - done : kLargestRead;
        const int64_t copied = CopyInKernel(source.descriptor_, position + done, descriptor_, written_, piece);
        if (copied > 0) {
            done += copied;
            written_ += copied;
        } else if (copied == 0) {
            break;
        } else if (!Interrupted(copied)) {
            failed_ = true;
            return false;
        }
    }
    if (done == length) return true;
    // The rest through memory: the kernel cannot copy between these files, or the
    // source ended early (then the read below comes up short and the copy fails).
    const int64_t rest = length - done;
    ByteBuffer block(static_cast<size_t>(rest < kLargestWrite ? rest : kLargestWrite));
    while (done < length) {
        const int64_t piece = length - done < static_cast<int64_t>(block.size()) ? length - done
                                                                                 : static_cast<int64_t>(block.size());
        if (source.ReadAt(position + done, block.data(), piece) != piece || !Write(block.data(), piece)) {
            failed_ = true;
            return false;
        }
        done += piece;
    }
    return true;
}

bool OutputFile::Keep(int64_t length)
{
    if (descriptor_ < 0 || failed_ || !inPlace_ || length < 0) {
        failed_ = true;
        return false;
    }
    written_ += length;
    return true;
}

bool OutputFile::WritesOver(const InputFile& input) const
{
    return inPlace_ && descriptor_ >= 0 && input.descriptor_ >= 0 && SameFile(descriptor_, input.descriptor_);
}

bool OutputFile::Commit()
{
    if (descriptor_ < 0) return false;
    if (failed_ || (inPlace_ && !TruncateTo(descriptor_, written_))) {
        Discard();
        return false;
    }
    if (inPlace_) {
        const int closed = CloseDescriptor(descriptor_);
        descriptor_ = -1;
        if (closed != 0) {
            Discard();
            return false;
        }
    } else {
#ifdef _WIN32
        // The handle is closed before the move: a file open without delete sharing
        // cannot be replaced or renamed.
        const int closed = CloseDescriptor(descriptor_);
        descriptor_ = -1;
        if (closed != 0 || !MoveIntoPlace()) {
            Discard();
            return false;
        }
#else
        if (!MoveIntoPlace()) {
            Discard();
            return false;
        }
#endif
        temporaryName_.clear();
        RemoveLeftovers();
    }
    ForgetFolder();
    return true;
}

#ifdef _WIN32

std::wstring LongPath(const char* path)
{
    try {
        const int length = MultiByteToWideChar(CP_ACP, 0, path, -1, nullptr, 0);
        if (length <= 1) return {};
        std::wstring wide(static_cast<size_t>(length), L'\0');
        if (MultiByteToWideChar(CP_ACP, 0, path, -1, &wide[0], length) != length) return {};
        wide.resize(static_cast<size_t>(length) - 1);
        // Already in a form the system takes as it stands.
        if (wide.compare(0, 4, L"\\\\?\\") == 0 || wide.compare(0, 4, L"\\\\.\\") == 0) return wide;
        const DWORD needed = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
        if (needed == 0) return {};
        std::wstring full(needed, L'\0');
        const DWORD got = GetFullPathNameW(wide.c_str(), needed, &full[0], nullptr);
        if (got == 0 || got >= needed) return {};
        full.resize(got);
        // A device ("NUL", "CON") is named as the system named it.
        if (full.compare(0, 4, L"\\\\.\\") == 0) return full;
        if (full.compare(0, 2, L"\\\\") == 0) return L"\\\\?\\UNC\\" + full.substr(2);
        return L"\\\\?\\" + full;
    } catch (const std::bad_alloc&) {
        return {};
    }
}

bool CanWrite(const char* path)
{
    // Only a regular file is probed: opening a pipe for writing would wait for a reader.
    if (path == nullptr || *path == '\0') return false;
    const std::wstring wide = LongPath(path);
    const DWORD attributes = wide.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return false;
    const HANDLE probe = OpenShared(wide, GENERIC_WRITE, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
    if (probe == INVALID_HANDLE_VALUE) return false;
    const bool regular = GetFileType(probe) == FILE_TYPE_DISK;
    CloseHandle(probe);
    return regular;
}

#else

bool CanWrite(const char* path)
{
    // Only a regular file is probed: opening a pipe for writing would wait for a reader.
    FileStat info;
    if (path == nullptr || *path == '\0' || StatPath(path, &info) != 0 || !IsRegular(info)) return false;
    const int probe = open(path, O_WRONLY | O_CLOEXEC);
    if (probe < 0) return false;
    CloseDescriptor(probe);
    return true;
}

#endif

}  // namespace varnel
