// The file layer in the DLL: handles opened through the wide-character calls with
// every path in its long form, read and written through the C runtime's
// descriptors. The branches that only Wine needs (it keeps neither a replaced
// file's attributes nor its security, and its replace is not one step) are
// together in RunningUnderWine(), UnixBitsOf() and MoveIntoPlace(), each saying
// why.
#include "io/file.h"

#include "io/file_system.h"

#include <windows.h>
#include <aclapi.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdio>
#include <string>
#include <vector>

namespace varnel {
namespace file_system {

uint64_t SeedOfProcess()
{
    LARGE_INTEGER counter{};
    QueryPerformanceCounter(&counter);
    int local = 0;
    return static_cast<uint64_t>(counter.QuadPart) ^ (static_cast<uint64_t>(GetCurrentProcessId()) << 40) ^
           (static_cast<uint64_t>(GetTickCount()) << 20) ^ static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&local));
}

}  // namespace file_system

using namespace file_system;

namespace {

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

std::wstring NewTemporaryName()
{
    const std::string name = TemporaryName(static_cast<unsigned long>(GetCurrentProcessId()));
    return std::wstring(name.begin(), name.end());
}

// A temporary file is marked for deletion from its creation until just before it
// moves: the system removes it when its writer's last handle closes, a writer that
// dies included. FILE_FLAG_DELETE_ON_CLOSE would do the same but cannot be undone.
bool SetDeletePending(HANDLE file, bool pending)
{
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = pending ? TRUE : FALSE;
    return SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

// The range a writer locks in its temporary file, far past any content (a locked
// range refuses other handles' reads): under Wine the server holds it as a Unix
// record lock as well, which the native build's sweep sees, as the DLL's sweep
// sees the native writer's lock here.
constexpr DWORD kWriterLockHigh = 0x40000000;

bool LockWriterRange(HANDLE file)
{
    OVERLAPPED at{};
    at.OffsetHigh = kWriterLockHigh;
    return LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at) != 0;
}

void UnlockWriterRange(HANDLE file)
{
    OVERLAPPED at{};
    at.OffsetHigh = kWriterLockHigh;
    UnlockFileEx(file, 0, 1, 0, &at);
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

// A file's identity as the handle gives it: the volume's serial number and the
// file's index on it, its length, and its last write and change times.
bool IdentityOfHandle(HANDLE handle, FileIdentity& identity)
{
    BY_HANDLE_FILE_INFORMATION information;
    FILE_BASIC_INFO basic;
    if (!GetFileInformationByHandle(handle, &information) ||
        !GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic))
        return false;
    constexpr int64_t kTicksPerSecond = 10000000;
    identity.volume = information.dwVolumeSerialNumber;
    identity.node = (static_cast<uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
    identity.length = static_cast<int64_t>((static_cast<uint64_t>(information.nFileSizeHigh) << 32) |
                                           information.nFileSizeLow);
    identity.modifiedSeconds = basic.LastWriteTime.QuadPart / kTicksPerSecond;
    identity.modifiedNanoseconds = basic.LastWriteTime.QuadPart % kTicksPerSecond * 100;
    identity.changedSeconds = basic.ChangeTime.QuadPart / kTicksPerSecond;
    identity.changedNanoseconds = basic.ChangeTime.QuadPart % kTicksPerSecond * 100;
    identity.links = static_cast<int64_t>(information.nNumberOfLinks);
    return true;
}

// An input shares reading and deleting (a rename over it) but not writing: a
// program that holds the document open for writing keeps it from opening, and no
// program opens it for writing until it is closed.
constexpr DWORD kShareInput = FILE_SHARE_READ | FILE_SHARE_DELETE;

// This process's open inputs; one command at a time, so a short list.
std::vector<InputFile*>& OpenInputs()
{
    static std::vector<InputFile*> inputs;
    return inputs;
}

// Whether the last input opened may write through its handle (set by
// OpenForReading, taken by NoteInput as the input is listed).
bool lastOpenWritable = false;

HANDLE DuplicateOf(HANDLE handle)
{
    HANDLE copy = INVALID_HANDLE_VALUE;
    const HANDLE self = GetCurrentProcess();
    if (handle == INVALID_HANDLE_VALUE || !DuplicateHandle(self, handle, self, &copy, 0, FALSE, DUPLICATE_SAME_ACCESS))
        return INVALID_HANDLE_VALUE;
    return copy;
}

}  // namespace

struct InputSharing {
    static bool Holds(const InputFile& input, uint64_t volume, uint64_t node)
    {
        return input.descriptor_ >= 0 && input.identified_ && input.identity_.volume == volume &&
               input.identity_.node == node;
    }
    static HANDLE Handle(const InputFile& input) { return reinterpret_cast<HANDLE>(_get_osfhandle(input.descriptor_)); }
    static bool Writable(const InputFile& input) { return input.writable_; }
    static void SetWritable(InputFile& input, bool writable) { input.writable_ = writable; }
};

namespace {

// This process's open input of the file, or none.
InputFile* OwnInputOf(uint64_t volume, uint64_t node)
{
    for (InputFile* input : OpenInputs())
        if (InputSharing::Holds(*input, volume, node)) return input;
    return nullptr;
}

int64_t WriteSome(int descriptor, const void* data, int64_t length)
{
    return _write(descriptor, data, static_cast<unsigned>(length));
}

}  // namespace

namespace file_system {

// Opened for writing as well where the file may be written (see file.h), else
// for reading only. A program that holds the file open for writing refuses both,
// and the open waits as for any busy file; one that reads it without sharing
// writing refuses only the first, which is waited for the same way (a moment of
// another handle, as another host's command leaves it) before the file is read
// without it.
int OpenForReading(const char* path)
{
    lastOpenWritable = false;
    const std::wstring wide = LongPath(path);
    if (wide.empty()) return -1;
    // A file this process reads already (the two documents of a pair may be one).
    FileIdentity identity;
    if (!OpenInputs().empty() && IdentityOfPath(path, identity)) {
        if (InputFile* const input = OwnInputOf(identity.volume, identity.node)) {
            lastOpenWritable = InputSharing::Writable(*input);
            return DescriptorOf(DuplicateOf(InputSharing::Handle(*input)), _O_RDONLY);
        }
    }
    const DWORD since = GetTickCount();
    for (;;) {
        HANDLE handle = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, kShareInput, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            lastOpenWritable = true;
            return DescriptorOf(handle, _O_RDONLY);
        }
        const bool busy = IsBusy(GetLastError());
        handle = CreateFileW(wide.c_str(), GENERIC_READ, kShareInput, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                             nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            // Read only once the writer's refusal outlasts the wait.
            if (!busy) return DescriptorOf(handle, _O_RDONLY);
            CloseHandle(handle);
            if (!WaitWhileBusy(since))
                return DescriptorOf(CreateFileW(wide.c_str(), GENERIC_READ, kShareInput, nullptr, OPEN_EXISTING,
                                                FILE_ATTRIBUTE_NORMAL, nullptr),
                                    _O_RDONLY);
            continue;
        }
        const DWORD error = GetLastError();
        if (!IsBusy(error) || !WaitWhileBusy(since)) {
            SetLastError(error);
            return -1;
        }
    }
}

// Sharing keeps writers out; there is nothing to watch.
int WatchForWrites(int) { return -1; }
unsigned ReportsOf(int) { return 0; }
void CloseWatch(int) {}
void AwaitWriteUnderWay(int) {}

void NoteInput(InputFile& input, bool open)
{
    std::vector<InputFile*>& inputs = OpenInputs();
    for (size_t index = 0; index < inputs.size(); ++index) {
        if (inputs[index] == &input) {
            if (open) return;
            inputs.erase(inputs.begin() + static_cast<std::ptrdiff_t>(index));
            return;
        }
    }
    if (!open) return;
    InputSharing::SetWritable(input, lastOpenWritable);
    try {
        inputs.push_back(&input);
    } catch (const std::bad_alloc&) {
        // Unlisted, the input's handle refuses this process's writer like any other.
    }
}

int64_t RegularLength(int descriptor)
{
    struct _stat64 info;
    if (_fstat64(descriptor, &info) != 0 || (info.st_mode & _S_IFMT) != _S_IFREG) return -1;
    return static_cast<int64_t>(info.st_size);
}

bool IdentityOf(int descriptor, FileIdentity& identity)
{
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
    return handle != INVALID_HANDLE_VALUE && IdentityOfHandle(handle, identity);
}

// Reading attributes only is never refused for another handle's sharing.
bool IdentityOfPath(const char* path, FileIdentity& identity)
{
    const std::wstring wide = LongPath(path);
    if (wide.empty()) return false;
    const HANDLE handle = CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    const bool known = IdentityOfHandle(handle, identity);
    CloseHandle(handle);
    return known;
}

int64_t ReadSome(int descriptor, void* data, int64_t length)
{
    return _read(descriptor, data, static_cast<unsigned>(length));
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

}  // namespace file_system

namespace {

// This process's writer of a file one of its inputs holds (the probe before the
// output, the output written in place) cannot open a handle of its own: the input
// shares no writing. It gets a duplicate of the input's handle instead. False when
// no input of this process holds the file; true with handle INVALID_HANDLE_VALUE
// when the input could not open it for writing (the file may not be written, or
// another program reads it without sharing writing).
bool ShareWithOwnWriter(uint64_t volume, uint64_t node, void*& handle)
{
    handle = INVALID_HANDLE_VALUE;
    InputFile* const input = OwnInputOf(volume, node);
    if (input == nullptr) return false;
    if (InputSharing::Writable(*input)) handle = DuplicateOf(InputSharing::Handle(*input));
    return true;
}

}  // namespace

bool OutputFile::Prepare(const char* path, Links links)
{
    targetPath_ = LongPath(path);
    if (targetPath_.empty()) return false;
    const bool follow = links == Links::Follow;

    UnixBits bits;
    bool ownInput = false;
    uint64_t volume = 0;
    uint64_t node = 0;
    const DWORD inspect = FILE_READ_ATTRIBUTES | (RunningUnderWine() ? READ_CONTROL : 0);
    const HANDLE existing = OpenShared(targetPath_, inspect, OPEN_EXISTING,
                                       FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT));
    if (existing != INVALID_HANDLE_VALUE) {
        // A link names the file it points to: that file is replaced, in its own
        // folder, and the link stays a link.
        if (follow) {
            const std::wstring final = FinalPath(existing);
            if (!final.empty()) targetPath_ = final;
        }
        const DWORD refused = FILE_ATTRIBUTE_DIRECTORY | (follow ? 0 : FILE_ATTRIBUTE_REPARSE_POINT);
        BY_HANDLE_FILE_INFORMATION information{};
        const bool regular = GetFileType(existing) == FILE_TYPE_DISK &&
                             GetFileInformationByHandle(existing, &information) &&
                             (information.dwFileAttributes & refused) == 0;
        if (regular && RunningUnderWine()) bits = UnixBitsOf(existing);
        CloseHandle(existing);
        // Only a regular file is replaced, and only one that may be written (a file
        // this process reads is probed through its input).
        if (!regular) return false;
        volume = information.dwVolumeSerialNumber;
        node = (static_cast<uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
        void* shared = INVALID_HANDLE_VALUE;
        ownInput = ShareWithOwnWriter(volume, node, shared);
        const HANDLE probe = ownInput ? static_cast<HANDLE>(shared)
                                      : OpenShared(targetPath_, GENERIC_WRITE, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
        if (probe == INVALID_HANDLE_VALUE) return false;
        CloseHandle(probe);
        targetExists_ = true;
    } else if (GetLastError() != ERROR_FILE_NOT_FOUND) {
        return false;
    }

    const size_t separator = targetPath_.find_last_of(L'\\');
    if (separator == std::wstring::npos || separator + 1 == targetPath_.size()) return false;
    folderPath_ = targetPath_.substr(0, separator + 1);

    // A folder where a dead writer's temporary file stays although it could be
    // opened for writing keeps what is made in it (under Wine, an append-only
    // folder, which the DLL cannot see otherwise): a new one would stay as well, so
    // the target is written in place.
    const bool keepsFiles = !RemoveStaleTemporaries();
    // The file shares deletion only, for the move, which opens it again: no other
    // handle may read or write it, so another writer's sweep cannot open it.
    const DWORD access = GENERIC_WRITE | DELETE | (bits.known ? WRITE_DAC | WRITE_OWNER : 0);
    DWORD refusal = keepsFiles ? ERROR_ACCESS_DENIED : ERROR_SUCCESS;
    for (int attempt = 0; !keepsFiles && attempt < kNameAttempts; ++attempt) {
        const std::wstring name = NewTemporaryName();
        const HANDLE file = CreateFileW((folderPath_ + name).c_str(), access, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            temporaryName_ = name;
            SetDeletePending(file, true);
            LockWriterRange(file);
            if (bits.known) ApplyUnixBits(file, bits);
            descriptor_ = DescriptorOf(file, _O_WRONLY);
            return descriptor_ >= 0;
        }
        refusal = GetLastError();
        if (refusal != ERROR_FILE_EXISTS && refusal != ERROR_ALREADY_EXISTS) break;
    }

    // Only a folder that takes no new file (or keeps every one) while the target
    // may be written is written in place, from the file's start.
    if ((refusal != ERROR_ACCESS_DENIED && refusal != ERROR_WRITE_PROTECT) || !follow) return false;
    void* shared = INVALID_HANDLE_VALUE;
    const HANDLE file = ownInput && ShareWithOwnWriter(volume, node, shared)
                            ? static_cast<HANDLE>(shared)
                            : OpenShared(targetPath_, GENERIC_WRITE, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL);
    descriptor_ = DescriptorOf(file, _O_WRONLY);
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
//
// The file stops being marked for deletion just before each try, and is marked
// again while a busy target is waited for. The move opens the file again, which
// the writer's handle allows (it shares deletion); it stays open through the
// move, so that no sweep can take it, except before ReplaceFileW, which wants the
// file closed (on Windows, where the file is in that state for the replace alone).
bool OutputFile::MoveIntoPlace()
{
    const auto file = reinterpret_cast<HANDLE>(_get_osfhandle(descriptor_));
    if (file == INVALID_HANDLE_VALUE) return false;
    const bool replace = targetExists_ && !RunningUnderWine();
    const std::wstring temporaryPath = folderPath_ + temporaryName_;
    const DWORD since = GetTickCount();
    for (;;) {
        if (descriptor_ >= 0 && !SetDeletePending(file, false)) return false;
        if (replace && descriptor_ >= 0) {
            UnlockWriterRange(file);
            const int closed = CloseDescriptor(descriptor_);
            descriptor_ = -1;
            if (closed != 0) return false;
        }
        bool moved = false;
        DWORD error = ERROR_SUCCESS;
        if (replace && targetExists_) {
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
        if (moved) {
            if (descriptor_ >= 0) {
                CloseDescriptor(descriptor_);
                descriptor_ = -1;
            }
            return true;
        }
        const bool busy = IsBusy(error) || error == ERROR_ACCESS_DENIED || error == ERROR_UNABLE_TO_REMOVE_REPLACED;
        if (descriptor_ >= 0) SetDeletePending(file, true);
        if (!busy || !WaitWhileBusy(since)) return false;
    }
}

namespace {

// Whether two final paths name the same file: the system compares names without
// regard to case.
bool SamePath(const std::wstring& first, const std::wstring& second)
{
    return CompareStringOrdinal(first.c_str(), static_cast<int>(first.size()), second.c_str(),
                                static_cast<int>(second.size()), TRUE) == CSTR_EQUAL;
}

}  // namespace

// A temporary file whose writer is gone opens for reading, writing and deletion
// (a live writer's handle shares neither reading nor writing, and a file marked
// for deletion opens for nothing) and takes the writer's lock at once (a native
// writer's lock refuses it under Wine); it is then marked for deletion and
// closed. Names that are links or folders are passed over: Wine shows a Unix link
// as the file it points to, and would remove that file, so the file opened must
// be at its own name in the folder (its final path, links resolved). False when
// such a file is still there afterwards.
bool OutputFile::RemoveStaleTemporaries()
{
    WIN32_FIND_DATAW found;
    const std::string pattern = std::string(kTemporaryPrefix) + "*" + kTemporarySuffix;
    const HANDLE search = FindFirstFileExW((folderPath_ + std::wstring(pattern.begin(), pattern.end())).c_str(), FindExInfoBasic, &found,
                                           FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) return true;
    std::wstring folderFinal;
    bool removed = true;
    do {
        if ((found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) continue;
        std::string name;
        for (const wchar_t* at = found.cFileName; *at != L'\0'; ++at) name.push_back(*at < 0x80 ? static_cast<char>(*at) : '?');
        if (!IsTemporaryName(name.c_str())) continue;
        const std::wstring path = folderPath_ + found.cFileName;
        const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, kShareAll, nullptr,
                                        OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (file == INVALID_HANDLE_VALUE) continue;
        if (folderFinal.empty()) {
            const HANDLE folder = OpenShared(folderPath_, FILE_READ_ATTRIBUTES, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
            if (folder != INVALID_HANDLE_VALUE) {
                folderFinal = FinalPath(folder);
                CloseHandle(folder);
                if (!folderFinal.empty() && folderFinal.back() != L'\\') folderFinal += L'\\';
            }
        }
        BY_HANDLE_FILE_INFORMATION information{};
        const bool stale = !folderFinal.empty() && SamePath(FinalPath(file), folderFinal + found.cFileName) &&
                           GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, &information) &&
                           (information.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0 &&
                           LockWriterRange(file);
        if (stale) {
            UnlockWriterRange(file);
            SetDeletePending(file, true);
        }
        CloseHandle(file);
        // Wine reports some deletions done that its Unix side then refuses (an
        // append-only or immutable folder): the file counts as removed once it is gone.
        if (stale && Exists(path)) removed = false;
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return removed;
}

void OutputFile::ForgetFolder() {}

void OutputFile::Discard()
{
    if (descriptor_ >= 0) {
        const auto file = reinterpret_cast<HANDLE>(_get_osfhandle(descriptor_));
        if (!temporaryName_.empty() && file != INVALID_HANDLE_VALUE) SetDeletePending(file, true);
        CloseDescriptor(descriptor_);
        descriptor_ = -1;
    }
    // Closed before a replace that then failed: removed by name. One that stays
    // (its folder was made immutable or renamed meanwhile) goes with the next
    // write into its folder.
    if (!temporaryName_.empty() && Exists(folderPath_ + temporaryName_))
        DeleteFileW((folderPath_ + temporaryName_).c_str());
    temporaryName_.clear();
    ForgetFolder();
}


bool IsPathText(const char* text)
{
    return text != nullptr && MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text, -1, nullptr, 0) > 0;
}

std::wstring LongPath(const char* path)
{
    try {
        // Bytes that are no character of the ANSI code page (a lead byte without its
        // trail byte) are refused: converted leniently they would become another
        // character, or lose the byte after them, and so name another file.
        const int length = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, path, -1, nullptr, 0);
        if (length <= 1) return {};
        std::wstring wide(static_cast<size_t>(length), L'\0');
        if (MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, path, -1, &wide[0], length) != length) return {};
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

// DeleteFileW removes a link itself, not the file it points to.
bool RemoveName(const char* path)
{
    if (path == nullptr || *path == '\0') return false;
    const std::wstring wide = LongPath(path);
    return !wide.empty() && DeleteFileW(wide.c_str()) != 0;
}

bool CanWrite(const char* path)
{
    // Only a regular file is probed: opening a pipe for writing would wait for a reader.
    if (path == nullptr || *path == '\0') return false;
    const std::wstring wide = LongPath(path);
    const DWORD attributes = wide.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return false;
    // A file this process reads is probed through its input, whose handle would
    // refuse a handle of the probe's own.
    HANDLE probe = CreateFileW(wide.c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                               nullptr);
    if (probe == INVALID_HANDLE_VALUE && IsBusy(GetLastError())) {
        FileIdentity identity;
        void* shared = INVALID_HANDLE_VALUE;
        if (file_system::IdentityOfPath(path, identity) && ShareWithOwnWriter(identity.volume, identity.node, shared))
            probe = static_cast<HANDLE>(shared);
        else
            probe = OpenShared(wide, GENERIC_WRITE, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
    }
    if (probe == INVALID_HANDLE_VALUE) return false;
    const bool regular = GetFileType(probe) == FILE_TYPE_DISK;
    CloseHandle(probe);
    return regular;
}


}  // namespace varnel
