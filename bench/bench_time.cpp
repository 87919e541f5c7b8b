// bench_time: runs one program as a child process, a number of times one after
// another, and prints one line:
//
//     <seconds> <peak-resident-KiB> <exit-status> <user-seconds> <system-seconds>
//
// seconds is the wall time of all runs together (from before the first child is
// started to after the last one is reaped), the peak is the largest resident set
// any run reached (ru_maxrss from wait4, so nothing else in the system is
// counted), the exit status is 0 when every run exited with 0, else the first
// other status (128 + signal number for a child ended by a signal), and the last
// two are the processor time the runs spent in the program and in the kernel.
//
// usage: bench_time [--repeat N] [--stdout FILE] -- PROGRAM [ARG...]
//
// The child's standard output goes to FILE (appended, so every run's lines stay)
// or to /dev/null; its standard error is this program's. The timer is kept small
// because a child starts with the resident set of the process that started it
// folded into its own peak: this program's is about a megabyte.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace {

double Now()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

int Usage()
{
    std::fprintf(stderr, "usage: bench_time [--repeat N] [--stdout FILE] -- PROGRAM [ARG...]\n");
    return 2;
}

// Starts the program once and waits for it; fills the child's peak resident set.
// Returns its exit status as a shell reports it, or -1 when it could not start.
int RunOnce(char** programArgs, const char* outputPath, long& peakKiB, double& userSeconds, double& systemSeconds)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputPath, O_WRONLY | O_CREAT | O_APPEND, 0644);
    pid_t child = 0;
    const int spawned = posix_spawnp(&child, programArgs[0], &actions, nullptr, programArgs, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        std::fprintf(stderr, "bench_time: cannot start %s: %s\n", programArgs[0], std::strerror(spawned));
        return -1;
    }
    int status = 0;
    rusage usage;
    std::memset(&usage, 0, sizeof usage);
    while (wait4(child, &status, 0, &usage) < 0) {
        if (errno != EINTR) return -1;
    }
    peakKiB = usage.ru_maxrss;
    userSeconds += static_cast<double>(usage.ru_utime.tv_sec) + static_cast<double>(usage.ru_utime.tv_usec) * 1e-6;
    systemSeconds += static_cast<double>(usage.ru_stime.tv_sec) + static_cast<double>(usage.ru_stime.tv_usec) * 1e-6;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

}  // namespace

int main(int argc, char** argv)
{
    long repeat = 1;
    const char* outputPath = "/dev/null";
    int first = 1;
    for (; first < argc; ++first) {
        if (std::strcmp(argv[first], "--") == 0) {
            ++first;
            break;
        }
        if (std::strcmp(argv[first], "--repeat") == 0 && first + 1 < argc) {
            repeat = std::strtol(argv[++first], nullptr, 10);
        } else if (std::strcmp(argv[first], "--stdout") == 0 && first + 1 < argc) {
            outputPath = argv[++first];
        } else {
            return Usage();
        }
    }
    if (first >= argc || repeat < 1) return Usage();

    long peakKiB = 0;
    int exitStatus = 0;
    double userSeconds = 0;
    double systemSeconds = 0;
    const double start = Now();
    for (long run = 0; run < repeat; ++run) {
        long runPeakKiB = 0;
        const int status = RunOnce(argv + first, outputPath, runPeakKiB, userSeconds, systemSeconds);
        if (runPeakKiB > peakKiB) peakKiB = runPeakKiB;
        if (status != 0 && exitStatus == 0) exitStatus = status;
        if (status < 0) break;
    }
    const double seconds = Now() - start;
    std::printf("%.6f %ld %d %.6f %.6f\n", seconds, peakKiB, exitStatus, userSeconds, systemSeconds);
    return 0;
}
