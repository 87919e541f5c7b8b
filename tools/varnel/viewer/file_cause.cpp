#include "viewer/file_cause.h"

#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "status.h"
#include "io/file.h"
#include "psd/document.h"

namespace varnel {
namespace {

// What the system says of the path: 0 when it names a file, otherwise errno's
// value; folder is set when it names a folder. 64-bit sizes on every build, so
// that a file past 2 GiB is still a file.
int PathKind(const char* path, bool& folder, bool* special = nullptr)
{
#ifdef _WIN32
    struct _stat64 status;
    const int result = _stat64(path, &status);
    folder = result == 0 && (status.st_mode & _S_IFMT) == _S_IFDIR;
    const bool regular = result == 0 && (status.st_mode & _S_IFMT) == _S_IFREG;
#else
    struct stat status;
    const int result = stat(path, &status);
    folder = result == 0 && S_ISDIR(status.st_mode);
    const bool regular = result == 0 && S_ISREG(status.st_mode);
#endif
    // Neither a file nor a folder: a pipe, a device or a socket, which is never
    // opened here (opening a pipe waits for its other end).
    if (special != nullptr) *special = result == 0 && !folder && !regular;
    return result == 0 ? 0 : errno;
}

constexpr const char* kSpecialFile = "not a regular file (a pipe, a device or a socket)";

std::string Number(int64_t value) { return std::to_string(value); }

// The first bytes of a file that is not a PSD document, as text a reader can
// compare with "8BPS": printable bytes as they are, others as dots.
std::string Beginning(const PsdHeader& header, int64_t length)
{
    std::string text;
    for (int64_t i = 0; i < 4 && i < length; ++i) {
        const char c = header.signature[i];
        // Bytes of 128 and up become dots whether char is signed or not: negative values fail the
        // first test, large ones the second.
        text += (c >= 32 && c < 127) ? c : '.';
    }
    return text;
}

// The folder a path names its file in, as written ("a/b" for "a/b/c.psd"), and
// "." for a bare name.
std::string FolderPart(const std::string& path)
{
#ifdef _WIN32
    const size_t separator = path.find_last_of("\\/:");
#else
    const size_t separator = path.rfind('/');
#endif
    if (separator == std::string::npos) return ".";
    if (path[separator] == ':') return path.substr(0, separator + 1);
    return separator == 0 ? path.substr(0, 1) : path.substr(0, separator);
}

// errno of opening an existing file for writing (nothing is created or
// truncated); 0 when it opens.
int WriteRefusal(const char* path)
{
#ifdef _WIN32
    const int descriptor = _open(path, _O_WRONLY | _O_BINARY);
    if (descriptor >= 0) _close(descriptor);
#else
    const int descriptor = open(path, O_WRONLY | O_CLOEXEC);
    if (descriptor >= 0) close(descriptor);
#endif
    return descriptor >= 0 ? 0 : errno;
}

// A write refused for the file's own protection, in words; empty for another error.
std::string Protection(int error)
{
    if (error == EACCES) return "read-only (no permission to write it)";
    if (error == EPERM) return "immutable (no one may change it)";
    if (error == EROFS) return "on a read-only file system";
    return "";
}

}  // namespace

std::string PathCause(const char* path)
{
    bool folder = false;
    bool special = false;
    const int error = PathKind(path, folder, &special);
    if (error == ENOENT || error == ENOTDIR) return "no such file";
    if (error != 0) return std::string("the path cannot be looked at (") + std::strerror(error) + ")";
    if (folder) return "a folder, not a file";
    if (special) return kSpecialFile;
    if (FILE* file = std::fopen(path, "rb"); file != nullptr) {
        std::fclose(file);
    } else {
        const int openError = errno;
        if (openError == EACCES || openError == EPERM) return "cannot be opened for reading (permission denied)";
        return std::string("cannot be opened for reading (") + std::strerror(openError) + ")";
    }
    return "";
}

std::string FolderCause(const char* path)
{
    bool folder = false;
    const int error = PathKind(path, folder);
    if (error == ENOENT || error == ENOTDIR) return "no such folder";
    if (error == 0 && !folder) return "a file, not a folder";
    // Also reached when the path could not be examined, for example on EACCES, so an empty result
    // does not prove that the folder exists.
    return "";
}

std::string DocumentFileCause(const char* path)
{
    if (std::string cause = PathCause(path); !cause.empty()) return cause;
    InputFile input(path);
    // The path can change after PathCause has looked at it, so the open is checked again.
    if (!input.IsOpen() || input.Length() < 0) return "cannot be opened for reading";
    DocumentLayout layout;
    ReadLayout(input, layout);
    const int64_t length = layout.fileLength;
    switch (layout.parse.stop) {
    case ParseStop::ShorterThanSignature:
        return "too short (" + Number(length) + (length == 1 ? " byte" : " bytes") + ", not even a signature)";
    case ParseStop::NotPsd:
        return "not a PSD document (it begins with \"" + Beginning(layout.header, length) + "\", not \"" +
               std::string(kSignature, sizeof kSignature) + "\")";
    case ParseStop::EndsInHeader:
        return "too short (" + Number(length) + " bytes end inside the header)";
    case ParseStop::EndsBeforeResourcesLength:
    case ParseStop::EndsBeforeLayerLength:
    case ParseStop::EndsBeforeCompression:
        return "too short (" + Number(length) + " bytes end inside the section lengths)";
    case ParseStop::ResourcesPastEnd:
        return "its image resources run past the end of the file (" + Number(length) + " bytes)";
    case ParseStop::LayersPastEnd:
        return "its layer and mask section runs past the end of the file (" + Number(length) + " bytes)";
    case ParseStop::ReadFailed:
        return "cannot be read (the system failed the read)";
    // The first three stops concern what the document holds rather than a failure to read it, so
    // they end with an empty cause and CannotRead names the path alone.
    case ParseStop::BadVersion:
    case ParseStop::ColourModeData:
    case ParseStop::Compressed:
    case ParseStop::Accepted:
        break;
    }
    // An accepted parse does not vouch for the planes, so a file cut off inside them is caught
    // here. Other statuses from the check give no cause.
    if (layout.parse.stop == ParseStop::Accepted && CheckRgbPlanes(layout) == kStatusCannotRead)
        return "too short (" + Number(length) + " bytes hold less than the three colour planes it declares)";
    return "";
}

std::string OutputCause(const char* path)
{
    bool folder = false;
    bool special = false;
    const int error = PathKind(path, folder, &special);
    if (error == 0) {
        if (folder) return "a folder, not a file";
        if (special) return kSpecialFile;
        return Protection(WriteRefusal(path));
    }
    if (error != ENOENT) return "";
    const std::string parent = FolderPart(path);
    bool parentIsFolder = false;
    const int parentError = PathKind(parent.c_str(), parentIsFolder);
    if (parentError == ENOENT || parentError == ENOTDIR) return "no such folder '" + parent + "'";
    if (parentError == 0 && !parentIsFolder) return "'" + parent + "' is a file, not a folder";
#ifndef _WIN32
    // A new file is made in the folder (the target itself is written only where it
    // stands already).
    if (parentError == 0 && access(parent.c_str(), W_OK) != 0) {
        const std::string why = errno == EPERM ? "it is immutable" : errno == EROFS ? "a read-only file system" :
                                                                                    "permission denied";
        return "the folder '" + parent + "' takes no new file (" + why + ")";
    }
#endif
    return "";
}

std::string CannotWrite(const char* path, const std::string& fallback)
{
    const std::string cause = OutputCause(path);
    return cause.empty() ? fallback : std::string("cannot write ") + path + ": " + cause;
}

std::string CannotRead(const char* path)
{
    const std::string cause = DocumentFileCause(path);
    return std::string("cannot read ") + path + (cause.empty() ? "" : ": " + cause);
}

}  // namespace varnel
