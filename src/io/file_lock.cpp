// Locks for sets of files: flock on the folder natively (file_lock_posix.cpp), a
// machine-wide mutex and LockFileEx on a delete-on-close lock file in the DLL
// (file_lock_windows.cpp). The file locks are polled, not waited on, so that the
// wait has a bound on every platform; the mutex is waited on with the same bound.
#include "io/file_lock.h"

#include "io/file_system.h"

namespace varnel {

using namespace file_system;

bool FileLock::Take(const char* path, LockMode mode, int waitMilliseconds)
{
    Release();
    if (path == nullptr || *path == '\0') return true;
    const uint64_t start = Milliseconds();
    intptr_t machine = kNoHandle;
    if (TakeMachineLock(path, waitMilliseconds, machine) == Step::Busy) return false;
    machine_ = machine;
    intptr_t handle = kNoHandle;
    for (;;) {
        Step step = handle == kNoHandle ? OpenLockTarget(path, handle) : Step::Done;
        if (step == Step::Done) {
            step = TryLocking(handle, mode);
            if (step == Step::Done) {
                handle_ = handle;
                return true;
            }
            if (step == Step::Unavailable) {
                CloseLockTarget(handle, false);
                return true;
            }
        }
        if (step == Step::Unavailable) return true;
        if (Milliseconds() - start >= static_cast<uint64_t>(waitMilliseconds)) break;
        Pause(kLockPollMilliseconds);
    }
    if (handle != kNoHandle) CloseLockTarget(handle, false);
    Release();
    return false;
}

void FileLock::Release()
{
    if (handle_ != kNoHandle) CloseLockTarget(handle_, true);
    handle_ = kNoHandle;
    if (machine_ != kNoHandle) ReleaseMachineLock(machine_);
    machine_ = kNoHandle;
}

}  // namespace varnel
