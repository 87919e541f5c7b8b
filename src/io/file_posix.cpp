// The file layer natively: POSIX descriptors, and an output made relative to an
// open descriptor of its folder (see file.h).
#include "io/file.h"

#include "io/file_system.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <new>
#include <stdlib.h>
#include <string>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <vector>
#ifdef __linux__
#include <sys/inotify.h>
#include <sys/random.h>
#endif

namespace varnel {
namespace file_system {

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

namespace {

// Calls at(folder, name) with a descriptor of the path's folder and the name in it,
// for a path longer than the system takes whole (the writer makes files there
// through its folder, as the project's journal beside a count path of nearly that
// length); -1 when the folder does not open.
template <typename At>
int ThroughFolder(const char* path, At at)
{
    const std::string whole = path;
    const std::string folderPath = FolderOf(whole);
    const int folder = open(folderPath.empty() ? "." : folderPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return -1;
    const int result = at(folder, whole.c_str() + folderPath.size());
    const int error = errno;
    close(folder);
    errno = error;
    return result;
}

}  // namespace

// Opening a named pipe for reading waits for a writer, so the open itself does not
// wait; blocking reads come back once it is open. Only regular files are read
// (Length() is -1 for anything else), so a pipe is then refused.
int OpenForReading(const char* path)
{
    constexpr int kFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
    int descriptor = open(path, kFlags);
    if (descriptor < 0 && errno == ENAMETOOLONG)
        descriptor = ThroughFolder(path, [](int folder, const char* name) { return openat(folder, name, kFlags); });
    if (descriptor >= 0) {
        const int flags = fcntl(descriptor, F_GETFL);
        if (flags >= 0) fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK);
    }
    return descriptor;
}

namespace {

// One inotify instance for the process, made at the first input and kept while the
// module is loaded: closing an instance that has held a watch waits for the kernel
// to retire it (a grace period: milliseconds on a busy machine), which a chain of
// commands would pay at every input, while adding and removing a watch does not
// wait. Each watch keeps what was reported for it since it was added; two inputs
// of one file share the system's watch.
class Watches {
public:
    ~Watches()
    {
        if (instance_ >= 0) close(instance_);
    }

    int Add(int descriptor)
    {
#ifdef __linux__
        if (instance_ < 0) instance_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (instance_ < 0) return -1;
        // Through the descriptor's name in /proc: the file opened, even if its path
        // was renamed over meanwhile.
        char self[40];
        std::snprintf(self, sizeof self, "/proc/self/fd/%d", descriptor);
        const int watch = inotify_add_watch(instance_, self, IN_MODIFY);
        if (watch < 0) return -1;
        for (Entry& entry : entries_) {
            if (entry.watch == watch) {
                ++entry.users;
                return watch;
            }
        }
        try {
            entries_.push_back({watch, 1, 0});
        } catch (const std::bad_alloc&) {
            inotify_rm_watch(instance_, watch);
            return -1;
        }
        return watch;
#else
        (void)descriptor;
        return -1;
#endif
    }

    unsigned Reports(int watch)
    {
        Drain();
        for (const Entry& entry : entries_)
            if (entry.watch == watch) return entry.reports;
        return 0;
    }

    void Remove(int watch)
    {
        for (size_t index = 0; index < entries_.size(); ++index) {
            if (entries_[index].watch != watch) continue;
            if (--entries_[index].users > 0) return;
            entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(index));
#ifdef __linux__
            inotify_rm_watch(instance_, watch);
#endif
            return;
        }
    }

private:
    struct Entry {
        int watch;
        int users;
        unsigned reports;
    };

    void Drain()
    {
#ifdef __linux__
        alignas(inotify_event) char events[4096];
        for (;;) {
            const ssize_t got = read(instance_, events, sizeof events);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return;
            for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= got;) {
                inotify_event event;
                std::memcpy(&event, events + at, sizeof event);
                const bool lost = (event.mask & IN_Q_OVERFLOW) != 0;
                for (Entry& entry : entries_)
                    if (lost || (entry.watch == event.wd && (event.mask & IN_MODIFY) != 0))
                        entry.reports |= kWriteReported;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event.len);
            }
        }
#endif
    }

    int instance_ = -1;
    std::vector<Entry> entries_;
};

Watches& TheWatches()
{
    static Watches watches;
    return watches;
}

}  // namespace

// No lease: breaking one would signal the host.
int WatchForWrites(int descriptor) { return TheWatches().Add(descriptor); }
unsigned ReportsOf(int watch) { return TheWatches().Reports(watch); }
void CloseWatch(int watch) { TheWatches().Remove(watch); }

void AwaitWriteUnderWay(int descriptor)
{
#ifdef SEEK_DATA
    const off_t position = lseek(descriptor, 0, SEEK_CUR);
    lseek(descriptor, 0, SEEK_DATA);
    if (position >= 0) lseek(descriptor, position, SEEK_SET);
#else
    (void)descriptor;
#endif
}

void NoteInput(InputFile&, bool) {}

int64_t RegularLength(int descriptor)
{
    struct stat info;
    if (fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode)) return -1;
    return static_cast<int64_t>(info.st_size);
}

namespace {

FileIdentity IdentityOfStat(const struct stat& info)
{
    FileIdentity identity;
    identity.volume = static_cast<uint64_t>(info.st_dev);
    identity.node = static_cast<uint64_t>(info.st_ino);
    identity.length = static_cast<int64_t>(info.st_size);
    identity.modifiedSeconds = static_cast<int64_t>(info.st_mtim.tv_sec);
    identity.modifiedNanoseconds = static_cast<int64_t>(info.st_mtim.tv_nsec);
    identity.changedSeconds = static_cast<int64_t>(info.st_ctim.tv_sec);
    identity.changedNanoseconds = static_cast<int64_t>(info.st_ctim.tv_nsec);
    identity.links = static_cast<int64_t>(info.st_nlink);
    return identity;
}

}  // namespace

bool IdentityOf(int descriptor, FileIdentity& identity)
{
    struct stat info;
    if (fstat(descriptor, &info) != 0) return false;
    identity = IdentityOfStat(info);
    return true;
}

bool IdentityOfPath(const char* path, FileIdentity& identity)
{
    struct stat info;
    int result = stat(path, &info);
    if (result != 0 && errno == ENAMETOOLONG)
        result = ThroughFolder(path, [&](int folder, const char* name) { return fstatat(folder, name, &info, 0); });
    if (result != 0) return false;
    identity = IdentityOfStat(info);
    return true;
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

}  // namespace file_system

using namespace file_system;

namespace {

std::string NewTemporaryName() { return TemporaryName(static_cast<unsigned long>(getpid())); }

// The lock a writer holds on its temporary file for as long as its descriptor is
// open: an open-file-description lock, so that it goes with the writer's last
// descriptor (a dead writer's at once) and no other descriptor of the same file in
// this process drops it. It conflicts with the record locks of other processes too,
// which is how a temporary file of the DLL under Wine shows that its writer lives
// (the Wine server holds a record lock for it).
bool LockRange(int descriptor, short type)
{
#ifdef F_OFD_SETLK
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    return fcntl(descriptor, F_OFD_SETLK, &lock) == 0;
#else
    (void)descriptor, (void)type;
    errno = ENOLCK;
    return false;
#endif
}

bool HeldByAnother(int error) { return error == EAGAIN || error == EACCES; }

// Starts writing the file's pages out: ext4 does so itself when a file is renamed
// over another (so that the new content is on disk before the old goes), before
// the names change, which kept a complete temporary file at its name for
// milliseconds. Started here, before the file has a name, that part of the
// rename finds nothing to start.
void StartWriteOut(int descriptor)
{
#ifdef __linux__
    sync_file_range(descriptor, 0, 0, SYNC_FILE_RANGE_WRITE);
#else
    (void)descriptor;
#endif
}

// Removes the file at name in the folder if it is a regular file whose writer is
// gone: it is opened without following a link, locked without waiting (a writer
// still holds its lock), and removed only while the name still names the file
// locked. Whoever could write the folder could remove the file already.
// False when a stale file stays.
bool RemoveIfStale(int folder, const char* name)
{
    struct stat before;
    if (fstatat(folder, name, &before, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(before.st_mode)) return true;
    const int file = openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (file < 0) return true;
    bool removed = true;
    struct stat opened;
    struct stat now;
    if (fstat(file, &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_dev == before.st_dev &&
        opened.st_ino == before.st_ino && LockRange(file, F_RDLCK) &&
        fstatat(folder, name, &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == opened.st_dev &&
        now.st_ino == opened.st_ino)
        removed = unlinkat(folder, name, 0) == 0 || errno == ENOENT;
    close(file);
    return removed;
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

// Whether the folder is append-only (chattr +a): the system's statx gives the
// folder's flags through the descriptor the writer holds, which is opened for its
// path only, where the FS_IOC_GETFLAGS ioctl needs one opened for reading.
bool AppendOnly(int folder)
{
#if defined(__linux__) && defined(STATX_ATTR_APPEND)
    struct statx info;
    return statx(folder, "", AT_EMPTY_PATH, 0, &info) == 0 && (info.stx_attributes_mask & STATX_ATTR_APPEND) != 0 &&
           (info.stx_attributes & STATX_ATTR_APPEND) != 0;
#else
    (void)folder;
    return false;
#endif
}

// Where the folder takes no new file because this process may not make one, the
// target itself is written; every other failure is not worth risking it for.
bool LacksPermission(int error) { return error == EACCES || error == EPERM || error == EROFS; }

}  // namespace

std::string FolderOf(const std::string& path)
{
    const size_t separator = path.rfind('/');
    return separator == std::string::npos ? std::string() : path.substr(0, separator + 1);
}

bool OutputFile::Prepare(const char* path, Links links)
{
    keepMode_ = false;
    unnamed_ = false;
    const bool follow = links == Links::Follow;
    const std::string target = follow ? ResolveLinks(path) : std::string(path);
    const std::string folder = FolderOf(target);
    targetName_ = target.substr(folder.size());
    if (targetName_.empty()) return false;
    folder_ = open(folder.empty() ? "." : folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder_ < 0) return false;

    struct stat info;
    if (fstatat(folder_, targetName_.c_str(), &info, follow ? 0 : AT_SYMLINK_NOFOLLOW) == 0) {
        // Only a regular file is replaced: a folder, a device or a named pipe at the
        // path stays what it is (moving a file over a device node would remove the
        // device, and probing a pipe for writing would wait for a reader).
        if (!S_ISREG(info.st_mode)) return false;
        // A file that may not be written stays as it is, even where its folder would
        // let a new file be moved over it.
        const int probe = openat(folder_, targetName_.c_str(), O_WRONLY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
        if (probe < 0) return false;
        close(probe);
        targetExists_ = true;
        keepMode_ = true;
        mode_ = static_cast<unsigned>(info.st_mode) & 07777u;
    }

    // A folder that takes new names but no rename or removal (append-only) would
    // keep every temporary file: the target is written in place from the start.
    const bool inPlaceOnly = AppendOnly(folder_);
    if (!inPlaceOnly) RemoveStaleTemporaries();
    int refusal = inPlaceOnly ? EPERM : EOPNOTSUPP;
#ifdef O_TMPFILE
    // A file with no name until Commit() links it in: if the process dies first,
    // the system takes it away. Linking it in needs /proc (or a privilege).
    static const bool canLink = access("/proc/self/fd", F_OK) == 0;
    if (canLink && !inPlaceOnly) {
        descriptor_ = openat(folder_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        refusal = errno;
        unnamed_ = descriptor_ >= 0;
        if (unnamed_) LockRange(descriptor_, F_WRLCK);
    }
#endif
    // Where the file system has no unnamed files, a short name of its own rather
    // than the target's name with a suffix: a target whose name is as long as the
    // file system allows leaves no room for a longer one beside it.
    for (int attempt = 0; descriptor_ < 0 && !LacksPermission(refusal) && attempt < kNameAttempts; ++attempt) {
        const std::string name = NewTemporaryName();
        descriptor_ = openat(folder_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        refusal = errno;
        if (descriptor_ < 0) {
            if (refusal != EEXIST) break;
            continue;
        }
        // Named before it is locked: another writer's sweep may take it for a dead
        // writer's file in between. Once locked, the name must still be this file.
        struct stat mine;
        struct stat named;
        const bool locked = LockRange(descriptor_, F_WRLCK) || !HeldByAnother(errno);
        if (locked && fstat(descriptor_, &mine) == 0 &&
            fstatat(folder_, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && mine.st_dev == named.st_dev &&
            mine.st_ino == named.st_ino) {
            temporaryName_ = name;
        } else {
            close(descriptor_);
            descriptor_ = -1;
            refusal = EEXIST;
        }
    }
    if (descriptor_ >= 0) {
        if (keepMode_) fchmod(descriptor_, static_cast<mode_t>(mode_));
        return true;
    }

    // Only a folder that takes no new file (or keeps every one: append-only) while
    // the target may be written is written in place, from the file's start; any
    // other failure (a missing folder, no room for a new file) is not worth
    // risking the old content for.
    if (!LacksPermission(refusal) || !follow) return false;
    descriptor_ = openat(folder_, targetName_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (descriptor_ < 0) return false;
    inPlace_ = true;
    return true;
}

// An unnamed file is linked in under a temporary name first (the system has no
// call that links a file over another), then renamed over the target. The file
// stays open, and so locked, until it is in place; a duplicate is closed first so
// that a file system that reports write errors only when a file is closed (NFS)
// reports them while the target can still be kept.
bool OutputFile::MoveIntoPlace()
{
    if (targetExists_) StartWriteOut(descriptor_);
    const int duplicate = fcntl(descriptor_, F_DUPFD_CLOEXEC, 0);
    if (duplicate < 0 || close(duplicate) != 0) return false;
    if (unnamed_) {
        const std::string self = "/proc/self/fd/" + std::to_string(descriptor_);
        for (int attempt = 0; temporaryName_.empty() && attempt < kNameAttempts; ++attempt) {
            const std::string name = NewTemporaryName();
            int linked = linkat(AT_FDCWD, self.c_str(), folder_, name.c_str(), AT_SYMLINK_FOLLOW);
#ifdef AT_EMPTY_PATH
            if (linked != 0 && errno == ENOENT) linked = linkat(descriptor_, "", folder_, name.c_str(), AT_EMPTY_PATH);
#endif
            if (linked == 0) temporaryName_ = name;
            else if (errno != EEXIST) return false;
        }
        if (temporaryName_.empty()) return false;
    }
    if (renameat(folder_, temporaryName_.c_str(), folder_, targetName_.c_str()) != 0) return false;
    close(descriptor_);
    descriptor_ = -1;
    return true;
}

bool OutputFile::RemoveStaleTemporaries()
{
    const int listing = openat(folder_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) return true;
    DIR* const entries = fdopendir(listing);
    if (entries == nullptr) {
        close(listing);
        return true;
    }
    bool removed = true;
    while (const dirent* entry = readdir(entries)) {
        if ((entry->d_type == DT_REG || entry->d_type == DT_UNKNOWN) && IsTemporaryName(entry->d_name))
            removed = RemoveIfStale(folder_, entry->d_name) && removed;
    }
    closedir(entries);
    return removed;
}

void OutputFile::ForgetFolder()
{
    if (folder_ >= 0) close(folder_);
    folder_ = -1;
}

void OutputFile::Discard()
{
    // Removed while still locked; one that cannot be removed (its folder was made
    // immutable or append-only meanwhile) goes with the next write into its folder.
    if (!temporaryName_.empty()) unlinkat(folder_, temporaryName_.c_str(), 0);
    temporaryName_.clear();
    if (descriptor_ >= 0) {
        CloseDescriptor(descriptor_);
        descriptor_ = -1;
    }
    ForgetFolder();
}

bool RemoveName(const char* path)
{
    if (path == nullptr || *path == '\0') return false;
    if (unlink(path) == 0) return true;
    const auto remove = [](int folder, const char* name) { return unlinkat(folder, name, 0); };
    return errno == ENAMETOOLONG && file_system::ThroughFolder(path, remove) == 0;
}

bool CanWrite(const char* path)
{
    // Only a regular file is probed: opening a pipe for writing would wait for a reader.
    struct stat info;
    if (path == nullptr || *path == '\0' || stat(path, &info) != 0 || !S_ISREG(info.st_mode)) return false;
    const int probe = open(path, O_WRONLY | O_CLOEXEC);
    if (probe < 0) return false;
    CloseDescriptor(probe);
    return true;
}

}  // namespace varnel
