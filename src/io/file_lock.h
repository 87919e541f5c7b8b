// A lock that processes take around reading or replacing files that belong
// together, so that a reader always sees the whole set one writer left: shared
// among readers, exclusive for a writer. Held for one command, never between calls.
#pragma once

#include <cstdint>

namespace varnel {

// How long Take() waits for other processes to release a lock they hold.
constexpr int kLockWaitMilliseconds = 3000;

enum class LockMode { Shared, Exclusive };

// The lock that guards the file at a path, for the lifetime of the object.
//
// Natively it is the lock of the file's folder (flock on a descriptor of the
// folder): nothing is created, and every file in that folder shares the one lock.
//
// In the DLL it has two parts, taken in this order. First a named mutex in the
// machine-wide namespace ("Global\varnel-lock-" and a hash of the path's full
// long form, compared without case), which every process on the machine takes
// alone, shared mode or not: no object in the file system can stand in its way,
// and the system hands it on when a holder dies. A name held by something that is
// not a mutex this process may wait on keeps the lock from being taken at all.
// Within one thread the mutex admits itself again; the library never nests locks.
// Then a byte-range lock on an empty hidden file beside the path, the path
// followed by kLockFileSuffix, which is what reaches other machines on a share:
// created with delete-on-close, it exists only while some process holds or waits
// for the lock, and the system removes it when the last one closes it, also after
// a crash. The lock file is never reached through a link, and nothing but a lock
// file this process created is ever deleted: where something else stands at that
// name (a link, a folder, a file with content or one that may not be written), or
// the folder takes no new file, the mutex alone is held.
//
// The lock only orders processes that take it the same way; it keeps no one else
// from the files.
class FileLock {
public:
    FileLock() = default;
    ~FileLock() { Release(); }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // Takes the lock, waiting up to waitMilliseconds while other processes hold it
    // against mode; false when they still do then. Where no lock can be made at all
    // (natively: the folder does not exist or the file system has no locks) it
    // gives true without holding anything: Held() is then false, and the caller
    // goes on as it would without the lock. In the DLL the mutex is always held.
    bool Take(const char* path, LockMode mode, int waitMilliseconds = kLockWaitMilliseconds);
    bool Held() const { return handle_ != kNoHandle || machine_ != kNoHandle; }
    void Release();

private:
    // A descriptor natively, a file handle in the DLL (INVALID_HANDLE_VALUE is -1).
    static constexpr intptr_t kNoHandle = -1;
    intptr_t handle_ = kNoHandle;
    // The DLL's mutex (a handle, never -1); none natively.
    intptr_t machine_ = kNoHandle;
};

// What the DLL's lock file adds to the path it guards.
constexpr const char* kLockFileSuffix = ".varnel-lock";

}  // namespace varnel
