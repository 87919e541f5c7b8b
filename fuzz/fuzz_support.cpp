/*
 * Keeps one private folder per process and turns a failed check into an abort. The folder is made
 * on the first call to ScratchFolder, which ScratchPath and EmptyScratchFolder go through, so no
 * setup call is needed; that first call also registers the removal at exit. A failed write ends
 * the process, while reading or listing something that cannot be opened gives an empty result.
 */
#include "fuzz_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "status.h"

namespace varnel::fuzz {
namespace {

void RemoveInside(const std::string& folder)
{
    for (const std::string& name : Names(folder)) {
        const std::string path = folder + "/" + name;
        struct stat info;
        // lstat looks at the entry itself, so a link to a folder is unlinked and the folder it
        // points to keeps its contents.
        if (lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
            RemoveInside(path);
            rmdir(path.c_str());
        } else {
            unlink(path.c_str());
        }
    }
}

void RemoveScratchAtExit()
{
    RemoveInside(ScratchFolder());
    rmdir(ScratchFolder().c_str());
}

}  // namespace

const std::string& ScratchFolder()
{
    // Never destroyed: the exit handler that removes the folder runs after static
    // objects are gone.
    static const std::string& folder = *new std::string([] {
        struct stat info;
        const std::string base = stat("/dev/shm", &info) == 0 && S_ISDIR(info.st_mode) ? "/dev/shm" : "/tmp";
        std::string path = base + "/varnel-fuzz-" + std::to_string(getpid());
        mkdir(path.c_str(), 0700);
        // An earlier process with the same id may have left its folder behind. mkdir then fails
        // without effect, and this call clears the old contents.
        RemoveInside(path);
        return path;
    }());
    static const bool removeAtExit = std::atexit(RemoveScratchAtExit) == 0;
    (void)removeAtExit;
    return folder;
}

std::string ScratchPath(const std::string& name) { return ScratchFolder() + "/" + name; }

void EmptyScratchFolder() { RemoveInside(ScratchFolder()); }

void WriteBytes(const std::string& path, const uint8_t* data, size_t length)
{
    const int descriptor = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    Require(descriptor >= 0, "cannot create " + path);
    size_t done = 0;
    while (done < length) {
        // write may take fewer bytes than asked, so the loop goes on from done. Zero counts as a
        // failure, or the loop could spin forever.
        const ssize_t put = write(descriptor, data + done, length - done);
        Require(put > 0, "cannot write " + path);
        done += static_cast<size_t>(put);
    }
    close(descriptor);
}

void WriteBytes(const std::string& path, const Bytes& bytes) { WriteBytes(path, bytes.data(), bytes.size()); }

Bytes ReadBytes(const std::string& path, bool* exists)
{
    Bytes bytes;
    const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (exists != nullptr) *exists = descriptor >= 0;
    if (descriptor < 0) return bytes;
    uint8_t block[65536];
    for (;;) {
        const ssize_t got = read(descriptor, block, sizeof block);
        if (got <= 0) break;
        bytes.insert(bytes.end(), block, block + got);
    }
    close(descriptor);
    return bytes;
}

bool Exists(const std::string& path)
{
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
}

std::vector<std::string> Names(const std::string& folder)
{
    std::vector<std::string> names;
    DIR* listing = opendir(folder.c_str());
    if (listing == nullptr) return names;
    while (const dirent* entry = readdir(listing)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(listing);
    std::sort(names.begin(), names.end());
    return names;
}

void MakeFolder(const std::string& path)
{
    // mkdir fails on a path that already exists, which is accepted so that a second run can use
    // the same folder.
    Require(mkdir(path.c_str(), 0755) == 0 || Exists(path), "cannot make folder " + path);
}

void Finding(const std::string& what)
{
    std::fprintf(stderr, "\n*** broken promise: %s\n", what.c_str());
    // abort runs no exit handlers, so the scratch folder and its files stay on disk after a
    // finding.
    std::abort();
}

}  // namespace varnel::fuzz
