// The system calls under file.cpp, one implementation per platform: file_posix.cpp
// natively, file_windows.cpp in the DLL. Only the file layer includes this; the
// commands see file.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "io/file.h"
#include "io/file_lock.h"

namespace varnel::file_system {

// One read moves at most this much, which every platform accepts.
constexpr int64_t kLargestRead = int64_t{1} << 30;
// Names tried for a temporary file before giving up: each has a fresh random part,
// so only a folder full of other processes' files runs out of them.
constexpr int kNameAttempts = 100;

// A seed drawn once per process for NextRandom().
uint64_t SeedOfProcess();
// The next of this process's random numbers: the part of a temporary name that
// differs between processes whose numbers repeat (a fresh Wine session starts its
// first program as process 32 every time).
uint64_t NextRandom();

// A descriptor open for reading, or -1. The path is never empty.
int OpenForReading(const char* path);
// A watch on the open file for other programs' writes: natively the number of an
// inotify watch in the process's one instance, -1 where there is none (in the DLL,
// whose inputs are kept from writers by sharing; natively when the process may
// have no more watches).
int WatchForWrites(int descriptor);
// What was reported for the watch since it was added: kWriteReported for a write
// (or a truncation), and when reports were lost. Only writes are watched: the
// file's bytes change through nothing else the system reports, and a change of its
// record (its times, its links) shows in its change time, while the report of one
// made just before the open can arrive after it.
constexpr unsigned kWriteReported = 1;
unsigned ReportsOf(int watch);
// Returns once a write into the open file that is under way has ended, so that it
// has been reported: a write outlasts the reads of a command that began while it
// was under way. Natively a writer holds the file's lock for the whole of each
// write, and a search for data takes it (on ext4, Btrfs and tmpfs; XFS searches
// under another lock, and there a write still under way at the check goes unseen);
// the DLL has nothing to wait for (sharing keeps writers out).
void AwaitWriteUnderWay(int descriptor);
void CloseWatch(int watch);
// This process's inputs, open or closed, as the DLL's writer looks them up (its own
// handles must not collide); nothing natively.
void NoteInput(InputFile& input, bool open);

// The length of the open file, or -1 when it is not a regular file.
int64_t RegularLength(int descriptor);
// The state of the open file, and of the file a path names now; false when the
// system does not give it.
bool IdentityOf(int descriptor, FileIdentity& identity);
bool IdentityOfPath(const char* path, FileIdentity& identity);
// One transfer as the system makes it: the number of bytes moved, 0 at the end of
// the file, below 0 on an error (errno tells an interruption).
int64_t ReadSome(int descriptor, void* data, int64_t length);
int64_t ReadSomeAt(int descriptor, void* data, int64_t length, int64_t position);
int64_t WriteSomeAt(int descriptor, const void* data, int64_t length, int64_t position);
// Copies up to length bytes between the files in the kernel; returns the number
// copied, 0 where the system cannot copy between these two files (the caller then
// copies through memory), or -1 on an error.
int64_t CopyInKernel(int from, int64_t fromPosition, int to, int64_t toPosition, int64_t length);
int CloseDescriptor(int descriptor);
// Whether two descriptors are open on the same file.
bool SameFile(int first, int second);
bool TruncateTo(int descriptor, int64_t length);

// The name of a new temporary file, ".varnel-<process>-<12 hex digits>.tmp": short,
// so that a target whose name is as long as the file system allows still has room
// beside it, and with a fresh random part each time.
constexpr char kTemporaryPrefix[] = ".varnel-";
constexpr char kTemporarySuffix[] = ".tmp";
std::string TemporaryName(unsigned long process);
// Whether a name is one TemporaryName() makes, exactly: the only names the
// writer ever removes without having made them itself in this call, and then
// only as a regular file whose writer is gone (its lock released).
bool IsTemporaryName(const char* name);

// How often a lock another process holds is tried again.
constexpr int kLockPollMilliseconds = 2;

// How one step of taking a lock went: done, to be tried again, or impossible here.
enum class Step { Done, Busy, Unavailable };

// What a FileLock holds: natively a descriptor of the folder, in the DLL a handle on
// the lock file beside the path.
Step OpenLockTarget(const char* path, intptr_t& handle);
Step TryLocking(intptr_t handle, LockMode mode);
// Closes the target, releasing the lock first when it is held.
void CloseLockTarget(intptr_t handle, bool locked);
// The part of the lock that no file-system object can reach, taken before the
// target: in the DLL a named mutex of the machine for the path, waited on up to
// waitMilliseconds (Busy when another process holds it past that, or the name is
// taken by something this cannot wait on); natively Unavailable, as the folder's
// own lock needs none. ReleaseMachineLock gives up a mutex Done gave.
Step TakeMachineLock(const char* path, int waitMilliseconds, intptr_t& handle);
void ReleaseMachineLock(intptr_t handle);
#ifdef _WIN32
// The mutex's name for a path: "Global\varnel-lock-" and 16 hexadecimal digits.
std::wstring MachineLockName(const char* path);
#endif
// A clock for the wait, and a pause between tries.
uint64_t Milliseconds();
void Pause(int milliseconds);

}  // namespace varnel::file_system
