// Low-level file access for both platforms: POSIX descriptors natively, the C
// runtime's _open family in the DLL. Large transfers go straight to the system in
// big blocks; nothing here buffers.
#include "io/file.h"

#include "io/byte_buffer.h"

#include <cerrno>
#include <cstdio>
#include <string>

#ifdef _WIN32
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <sys/types.h>
#else
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace varnel {
namespace {

// One read moves at most this much, which every platform accepts.
constexpr int64_t kLargestRead = int64_t{1} << 30;
// Writes go out in blocks of this size: a single write of a whole document makes
// the kernel gather page cache for all of it at once, which stalls now and then
// for hundreds of milliseconds, while 1 MiB blocks stream steadily.
constexpr int64_t kLargestWrite = int64_t{1} << 20;

#ifdef _WIN32
using FileStat = struct _stat64;
int StatPath(const char* path, FileStat* info) { return _stat64(path, info); }
int StatDescriptor(int descriptor, FileStat* info) { return _fstat64(descriptor, info); }
bool IsRegular(const FileStat& info) { return (info.st_mode & _S_IFMT) == _S_IFREG; }
int OpenForReading(const char* path) { return _open(path, _O_RDONLY | _O_BINARY); }
int OpenForWriting(const char* path) { return _open(path, _O_WRONLY | _O_BINARY); }
int CreateExclusive(const char* path)
{
    return _open(path, _O_WRONLY | _O_BINARY | _O_CREAT | _O_EXCL, _S_IREAD | _S_IWRITE);
}
int CreateOrOpen(const char* path)
{
    return _open(path, _O_WRONLY | _O_BINARY | _O_CREAT, _S_IREAD | _S_IWRITE);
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
bool MoveOver(const std::string& from, const std::string& to)
{
    return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}
void RemovePath(const std::string& path) { _unlink(path.c_str()); }
unsigned ProcessNumber() { return static_cast<unsigned>(GetCurrentProcessId()); }
// Symbolic links are left to the system on Windows: the target is the path itself.
std::string ResolveLinks(const char* path) { return path; }
void KeepMode(int, unsigned) {}
// The folder part of a path with its separator ("" for a bare name); "C:name" is
// name in drive C's current folder.
std::string FolderOf(const std::string& path)
{
    const size_t separator = path.find_last_of("\\/");
    if (separator != std::string::npos) return path.substr(0, separator + 1);
    if (path.size() >= 2 && path[1] == ':') return path.substr(0, 2);
    return {};
}
#else
using FileStat = struct stat;
int StatPath(const char* path, FileStat* info) { return stat(path, info); }
int StatDescriptor(int descriptor, FileStat* info) { return fstat(descriptor, info); }
bool IsRegular(const FileStat& info) { return S_ISREG(info.st_mode); }
// Opening a named pipe for reading waits for a writer, so the open itself does not
// wait; blocking reads come back once it is open. Only regular files are read
// (Length() is -1 for anything else), so a pipe is then refused.
int OpenForReading(const char* path)
{
    const int descriptor = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (descriptor >= 0) {
        const int flags = fcntl(descriptor, F_GETFL);
        if (flags >= 0) fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK);
    }
    return descriptor;
}
int OpenForWriting(const char* path) { return open(path, O_WRONLY | O_CLOEXEC); }
int CreateExclusive(const char* path) { return open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666); }
int CreateOrOpen(const char* path) { return open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0666); }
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
bool MoveOver(const std::string& from, const std::string& to) { return rename(from.c_str(), to.c_str()) == 0; }
void RemovePath(const std::string& path) { unlink(path.c_str()); }
unsigned ProcessNumber() { return static_cast<unsigned>(getpid()); }
// A path that is a symbolic link names the file it points to: that file is the one
// replaced, and the link stays a link.
std::string ResolveLinks(const char* path)
{
    struct stat info;
    if (lstat(path, &info) != 0 || !S_ISLNK(info.st_mode)) return path;
    char resolved[PATH_MAX];
    if (realpath(path, resolved) == nullptr) return path;
    return resolved;
}
void KeepMode(int descriptor, unsigned mode) { fchmod(descriptor, static_cast<mode_t>(mode)); }
// The folder part of a path with its separator ("" for a bare name).
std::string FolderOf(const std::string& path)
{
    const size_t separator = path.rfind('/');
    return separator == std::string::npos ? std::string() : path.substr(0, separator + 1);
}
#endif

bool Interrupted(int64_t result) { return result < 0 && errno == EINTR; }

}  // namespace

InputFile::InputFile(const char* path)
{
    if (path != nullptr && *path != '\0') descriptor_ = OpenForReading(path);
}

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

int64_t InputFile::Read(void* data, int64_t length)
{
    if (descriptor_ < 0 || length < 0) {
        failed_ = true;
        return 0;
    }
    auto* bytes = static_cast<unsigned char*>(data);
    int64_t done = 0;
    while (done < length) {
        const int64_t piece = length - done < kLargestRead ? length - done : kLargestRead;
        const int64_t got = ReadSome(descriptor_, bytes + done, piece);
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

int64_t InputFile::ReadAt(int64_t position, void* data, int64_t length)
{
    if (descriptor_ < 0 || length < 0 || position < 0) {
        failed_ = true;
        return 0;
    }
    auto* bytes = static_cast<unsigned char*>(data);
    int64_t done = 0;
    while (done < length) {
        const int64_t piece = length - done < kLargestRead ? length - done : kLargestRead;
        const int64_t got = ReadSomeAt(descriptor_, bytes + done, piece, position + done);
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

OutputFile::~OutputFile() { Discard(); }

bool OutputFile::Open(const char* path)
{
    Discard();
    failed_ = false;
    inPlace_ = false;
    keepMode_ = false;
    written_ = 0;
    if (path == nullptr || *path == '\0') return false;
    targetPath_ = ResolveLinks(path);

    FileStat info;
    if (StatPath(targetPath_.c_str(), &info) == 0) {
        // Only a regular file is replaced: a folder, a device or a named pipe at the
        // path stays what it is (moving a file over a device node would remove the
        // device, and probing a pipe for writing would wait for a reader).
        if (!IsRegular(info)) return false;
        // A file that may not be written stays as it is, even where its folder would
        // let a new file be moved over it.
        const int probe = OpenForWriting(targetPath_.c_str());
        if (probe < 0) return false;
        CloseDescriptor(probe);
        keepMode_ = true;
        mode_ = static_cast<unsigned>(info.st_mode) & 07777u;
    }

    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        // A short name of its own rather than the target's name with a suffix: a
        // target whose name is as long as the file system allows leaves no room for
        // a longer one beside it.
        temporaryPath_ = FolderOf(targetPath_) + ".varnel-" + std::to_string(ProcessNumber()) + "-" +
                         std::to_string(attempt) + ".tmp";
        descriptor_ = CreateExclusive(temporaryPath_.c_str());
        if (descriptor_ >= 0) {
            if (keepMode_) KeepMode(descriptor_, mode_);
            return true;
        }
        if (errno != EEXIST) break;
    }
    const int refusal = errno;
    temporaryPath_.clear();

    // Only a folder that takes no new file while the target may be written is
    // written in place, from the file's start; any other failure (a missing
    // folder, no room for a new file) is not worth risking the old content for.
    if (refusal != EACCES && refusal != EPERM && refusal != EROFS) return false;
    descriptor_ = CreateOrOpen(targetPath_.c_str());
    if (descriptor_ < 0) return false;
    inPlace_ = true;
    return true;
}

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
    const int closed = CloseDescriptor(descriptor_);
    descriptor_ = -1;
    if (closed != 0) {
        Discard();
        return false;
    }
    if (!inPlace_ && !MoveOver(temporaryPath_, targetPath_)) {
        Discard();
        return false;
    }
    temporaryPath_.clear();
    return true;
}

void OutputFile::Discard()
{
    if (descriptor_ >= 0) {
        CloseDescriptor(descriptor_);
        descriptor_ = -1;
    }
    if (!temporaryPath_.empty()) {
        RemovePath(temporaryPath_);
        temporaryPath_.clear();
    }
}


bool CanWrite(const char* path)
{
    // Only a regular file is probed: opening a pipe for writing would wait for a reader.
    FileStat info;
    if (path == nullptr || *path == '\0' || StatPath(path, &info) != 0 || !IsRegular(info)) return false;
    const int probe = OpenForWriting(path);
    if (probe < 0) return false;
    CloseDescriptor(probe);
    return true;
}

}  // namespace varnel
