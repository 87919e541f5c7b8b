// Files as the commands read and write them: an input read in large blocks, and
// an output that replaces its target only once it is complete, so that a failure
// part-way (a full disk, a write error) leaves the file that stood there before.
#pragma once

#include <cstdint>
#include <string>

namespace varnel {

// The block the library moves data in: the commands' working blocks (one a plane,
// so that a pass over three planes stays in cache), the file layer's writes (one
// write of a whole document makes the kernel gather page cache for all of it at
// once, which stalls now and then, while blocks stream steadily) and a project's
// copies.
constexpr int64_t kBlockBytes = int64_t{1} << 20;

// What tells one state of a file from another: which file it is (its volume and
// its number there), its length, and when its content and its record last
// changed, as the system keeps them (natively to the nanosecond, in the DLL to
// 100 ns).
struct FileIdentity {
    uint64_t volume = 0;
    uint64_t node = 0;
    int64_t length = 0;
    int64_t modifiedSeconds = 0;
    int64_t modifiedNanoseconds = 0;
    int64_t changedSeconds = 0;
    int64_t changedNanoseconds = 0;
    // The number of names the file has: not part of the identity (a change of it
    // moves the change time), but it tells an unlink from a write.
    int64_t links = 0;

    bool operator==(const FileIdentity& other) const
    {
        return volume == other.volume && node == other.node && length == other.length &&
               modifiedSeconds == other.modifiedSeconds && modifiedNanoseconds == other.modifiedNanoseconds &&
               changedSeconds == other.changedSeconds && changedNanoseconds == other.changedNanoseconds;
    }
};

// A file opened for reading in binary mode; closed when it goes out of scope.
// Its identity is taken as it opens, and from then on the file is watched for
// another program's writes, a write already under way included:
// - natively through inotify (a write reports when it ends, however long ago it
//   began, and the check waits for one still under way; where the process may
//   have no more watches, the identity alone tells);
// - in the DLL by sharing: the file is opened without write sharing, so that a
//   program holding it open for writing keeps it from opening (-1 after the wait
//   for a busy file) and no program may open it for writing until it is closed.
//   It is opened for writing as well where it may be written, so that this
//   process's own probe and in-place writer of the file (see OutputFile), and a
//   second input of it, share its handle: a handle of their own would be refused.
// Neither sees a program that writes through a memory map, or another machine
// writing over a network share; under Wine, Windows sharing does not reach Linux
// programs.
class InputFile {
public:
    explicit InputFile(const char* path);
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    bool IsOpen() const { return descriptor_ >= 0; }
    // The file's length in bytes, or -1 when it is not a regular file.
    int64_t Length() const;
    // Reads up to length bytes, fewer only at the end of the file or on an error;
    // returns the number read. After an error Failed() is true.
    int64_t Read(void* data, int64_t length);
    // Reads up to length bytes from position on, the same way. Positions are 64-bit
    // on every build, so files past 4 GiB are read anywhere.
    int64_t ReadAt(int64_t position, void* data, int64_t length);
    bool Failed() const { return failed_; }
    // Whether the file is still the one opened, as it was then: nothing was seen
    // writing to it, the open file has the identity taken at the open, and its
    // path still names a file of that identity (after Close(), only the path is
    // looked at). False when another program wrote to it, cut it, changed its
    // record or replaced it (a rename over its path) meanwhile, and when either
    // identity cannot be taken. A file this process writes in place
    // (OutputFile::WritesOver) changes too.
    bool Unchanged() const;
    // Whether the open file still holds the bytes it held at the open, as far as
    // the system tells: no write seen, the same file with the same length,
    // modification time and change time. The change time shows a program that
    // puts the modification time back after writing. Unlike Unchanged(), another
    // program replacing the path (a rename over it) does not count, since the open
    // file keeps its bytes: a record change that lowered the file's link count
    // (the rename unlinked it) is not taken for a write. Where neither a watch nor
    // sharing tells, a write within the same tick of the file system's clock as
    // the file's previous change can go unseen on a system that keeps coarse
    // times. False after Close().
    bool ContentUnchanged() const;
    // The identity taken at the open; false when there is none.
    bool Identity(FileIdentity& identity) const;
    // Closes the file before the object goes: on Windows a file that is open
    // cannot be replaced, so an input is closed before its output is committed.
    void Close();

private:
    friend class OutputFile;
    // Reads in pieces the system takes, through readPiece(bytes, piece, done), until
    // length bytes, the end of the file or an error.
    template <typename ReadPiece>
    int64_t ReadInPieces(void* data, int64_t length, ReadPiece readPiece);
    // Whether the watch reported a write.
    bool WriteSeen() const;
    std::string path_;
    FileIdentity identity_;
    bool identified_ = false;
    int descriptor_ = -1;
    bool failed_ = false;
    // The watch on the open file (natively), -1 without one, and what it reported.
    int watch_ = -1;
    mutable unsigned seen_ = 0;
#ifdef _WIN32
    // Whether the handle may write too, for this process's own writer of the file.
    friend struct InputSharing;
    bool writable_ = false;
#endif
};

// The new content of one file. Open() prepares a temporary file in the folder of
// the target (of the file a symbolic link points to); Write() appends to it and
// checks every write; Commit() moves it over the target, keeping the target's
// permission bits. Anything short of a successful Commit() removes the temporary
// file and leaves the target untouched.
//
// Natively the temporary file is made relative to an open descriptor of that
// folder, so the length of the target's full path never limits it, and where the
// file system allows it the file has no name until Commit() links it in: a process
// killed while writing leaves nothing. In the DLL every path goes to the system in
// its long form (any length the system can hold), the target is replaced with its
// attributes and security kept (under Wine, which keeps neither, the owner's and
// everyone's permission bits are carried over), and a replace that another
// program's open handle holds up is retried for up to a second.
//
// A temporary file is held by its writer until it moves: natively by a lock on
// the open file, in the DLL by its handle, which shares neither reading nor
// writing, and until just before the move it is marked for deletion, so that the
// system removes it when the writer dies. Every Open() first removes the
// temporary files in the target's folder whose writer is gone (one killed at the
// last moment, one that could not be removed when its write failed): regular
// files of the writer's own name pattern, by name, never through a link, and
// never one that a writer still holds. The DLL writes in place where such a file
// stays although nothing holds it (the folder keeps what is made in it).
//
// A target that exists but may not be written (read-only, immutable), or is not a
// regular file (a folder, a device, a named pipe), is refused by Open(): the move
// must not get round its protection or replace what is not a file. Where no file can
// be made beside the target although the target itself may be written, the file is
// written in place instead, every write still checked; natively also where the
// folder is append-only (it would take the temporary file but neither move nor
// remove it). The DLL cannot see that flag.
//
// A file of the library's own beside the ones it writes (a project's journal) is
// opened with Links::Refuse: a link at its path is not followed but refused, and it
// is never written in place (under Wine, which follows links all the same, the move
// replaces the link itself, never the file it points to).
enum class Links { Follow, Refuse };

class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    bool Open(const char* path, Links links = Links::Follow);
    // Appends length bytes at the end of what was written so far.
    bool Write(const void* data, int64_t length);
    // Writes length bytes at position, over what was written there or past the end
    // (the gap, if any, reads as zeros).
    bool WriteAt(int64_t position, const void* data, int64_t length);
    // Appends length bytes of source from position on: in the kernel where the
    // system can copy between files, otherwise through a block of memory. False when
    // source holds fewer bytes there or a read or write fails.
    bool CopyFrom(InputFile& source, int64_t position, int64_t length);
    // In place only: appends length bytes without writing them, so that they keep
    // what the target already holds there (a range that would be copied onto
    // itself). False for a new file, where they would be missing.
    bool Keep(int64_t length);
    // The bytes written so far (the end Write() appends at).
    int64_t Length() const { return written_; }
    // True when the target itself is being written (its folder takes no new file):
    // a command that reads the same file must not read what it has already written.
    bool InPlace() const { return inPlace_; }
    // True when the output is written in place over the very file input reads
    // (the same file, whatever the paths that named it).
    bool WritesOver(const InputFile& input) const;
    // The identity of the new file as written so far; the move into place keeps
    // all of it but the change time. False in place and when it cannot be taken.
    bool Identity(FileIdentity& identity) const;
    bool Commit();
    // Abandons the new content; the target stays as it was (in place: as written so far).
    void Discard();

private:
    bool Prepare(const char* path, Links links);
    bool MoveIntoPlace();
    bool RemoveStaleTemporaries();
    void ForgetFolder();

    int descriptor_ = -1;
    bool failed_ = false;
    bool inPlace_ = false;
    bool targetExists_ = false;
    int64_t written_ = 0;
#ifdef _WIN32
    // Long-form paths of the target and its folder, and the temporary file's name.
    std::wstring targetPath_;
    std::wstring folderPath_;
    std::wstring temporaryName_;
#else
    // The target's folder, open, and the names in it: the target's, and the
    // temporary file's once it has one (an unnamed file gets one at Commit()).
    int folder_ = -1;
    bool unnamed_ = false;
    bool keepMode_ = false;
    unsigned mode_ = 0;
    std::string targetName_;
    std::string temporaryName_;
#endif
};

// Removes the file at path, or a link there itself (never the file it points to);
// false when nothing was removed.
bool RemoveName(const char* path);

// Whether a regular file exists at path and may be opened for writing. Nothing is
// created, truncated or written: the file is opened without either and closed at
// once. Read-only and immutable files, folders, pipes and missing paths give false.
bool CanWrite(const char* path);

#ifdef _WIN32
// The seconds from the start of the clock FileIdentity's times count from (1601 in
// the DLL, as the system keeps them; 1970 natively) to 1970.
constexpr int64_t kIdentityClockTo1970Seconds = 11644473600;
// The path as the wide-character calls take it: the host's text read in the ANSI
// code page, made absolute, in the long form ("\\?\C:\...", "\\?\UNC\server\...")
// that lifts the 260-character limit. Empty when it cannot be converted.
std::wstring LongPath(const char* path);
// Whether the text is a string of the ANSI code page, and so can name a path at
// all; a lead byte without its trail byte cannot.
bool IsPathText(const char* text);
#else
constexpr int64_t kIdentityClockTo1970Seconds = 0;
// Natively a path is bytes: any text names one.
inline bool IsPathText(const char*) { return true; }
// The folder part of a path with its separator: "" for a bare name, which lies in
// the working folder.
std::string FolderOf(const std::string& path);
#endif

}  // namespace varnel
