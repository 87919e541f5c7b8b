// The lock natively: flock on a descriptor of the file's folder.
#include "io/file_lock.h"

#include "io/file.h"
#include "io/file_system.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

namespace varnel::file_system {

Step OpenLockTarget(const char* path, intptr_t& handle)
{
    const std::string folder = FolderOf(path);
    const int descriptor = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) return errno == EINTR ? Step::Busy : Step::Unavailable;
    handle = descriptor;
    return Step::Done;
}

// flock locks a folder as it does a file; a file system that has no such locks
// (some network ones) reports it, and the command goes on without.
Step TryLocking(intptr_t handle, LockMode mode)
{
    const int operation = (mode == LockMode::Exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
    if (flock(static_cast<int>(handle), operation) == 0) return Step::Done;
    return errno == EWOULDBLOCK || errno == EINTR ? Step::Busy : Step::Unavailable;
}

// Closing the descriptor releases its lock.
void CloseLockTarget(intptr_t handle, bool) { close(static_cast<int>(handle)); }

// The folder's lock reaches every process on the machine by itself.
Step TakeMachineLock(const char*, int, intptr_t&) { return Step::Unavailable; }
void ReleaseMachineLock(intptr_t) {}

uint64_t Milliseconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1000000;
}

void Pause(int milliseconds)
{
    timespec pause{milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000};
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
}

}  // namespace varnel::file_system
