// Folder listing over the system's directory search, one entry name per call,
// and deletion of single files. The listing reports what the platform reports, in
// its order: files and folders alike, "." and ".." included; nothing is sorted or
// filtered, and only entry names (never paths) reach the host's block.
#include "system/folder.h"

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>

#include "io/file.h"
#include "status.h"

#ifdef _WIN32
#include <string>
#include <windows.h>
#else
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace varnel {
namespace {

// The longest name handed to the host; the block holds it and its terminator.
constexpr std::size_t kLongestEntryName = kEntryNameCapacity - 1;

// Copies name into the host's block: at most kLongestEntryName characters (a
// longer name is cut there) and the terminator, and nothing after them.
void CopyEntryName(const char* name, char* entryName)
{
    std::size_t length = 0;
    while (length < kLongestEntryName && name[length] != '\0') ++length;
    std::memcpy(entryName, name, length);
    entryName[length] = '\0';
}

#ifdef _WIN32

// FindFirstFileW already delivers the first entry, so the cursor keeps it until
// the first GetFile asks for it. Paths go to the system in their long form, so a
// folder whose path passes 260 characters is listed too.
struct FolderCursor {
    bool open = false;
    bool atEnd = false;
    bool firstPending = false;
    HANDLE search = INVALID_HANDLE_VALUE;
    WIN32_FIND_DATAW entry{};
    char name[kEntryNameCapacity * 2]{};
};

void EndSearch(FolderCursor& cursor)
{
    if (cursor.search != INVALID_HANDLE_VALUE) FindClose(cursor.search);
    cursor.search = INVALID_HANDLE_VALUE;
}

bool IsFolderPath(const std::wstring& path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool StartListing(const char* folderPath, FolderCursor& cursor)
{
    // The folder's absolute long form ends in a separator only at a drive's root
    // ("C:" alone means that drive's current folder, which the long form spells out).
    std::wstring pattern;
    try {
        const std::wstring folder = LongPath(folderPath);
        if (folder.empty()) return false;
        pattern = folder + (folder.back() == L'\\' ? L"*" : L"\\*");
        cursor.search = FindFirstFileW(pattern.c_str(), &cursor.entry);
        if (cursor.search != INVALID_HANDLE_VALUE) {
            cursor.firstPending = true;
            return true;
        }
        // A folder with no entries at all (the root of an empty drive reports not
        // even "." and "..") fails the search with "not found" although it can be
        // listed: an empty listing. Any other failure (no access, no memory) means it
        // cannot be.
        if (GetLastError() != ERROR_FILE_NOT_FOUND || !IsFolderPath(folder)) return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
    cursor.atEnd = true;
    return true;
}

// The entry's name in the ANSI code page the host's text is read in, cut to the
// longest name the host's block holds without splitting a double-byte character. A
// character that page lacks comes out as the system's default character ("?", which
// no file name holds), never as a look-alike: "café" in code page 932 is not handed
// over as "cafe", the name of another file.
const char* NameOfEntry(FolderCursor& cursor)
{
    const DWORD flags = GetACP() == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS;
    const int length = WideCharToMultiByte(CP_ACP, flags, cursor.entry.cFileName, -1, cursor.name,
                                           static_cast<int>(sizeof cursor.name), nullptr, nullptr);
    if (length <= 0) {
        cursor.name[0] = '\0';
        return cursor.name;
    }
    std::size_t end = 0;
    while (cursor.name[end] != '\0') {
        const std::size_t step =
            IsDBCSLeadByte(static_cast<BYTE>(cursor.name[end])) && cursor.name[end + 1] != '\0' ? 2 : 1;
        if (end + step > kLongestEntryName) break;
        end += step;
    }
    cursor.name[end] = '\0';
    return cursor.name;
}

const char* AdvanceListing(FolderCursor& cursor)
{
    if (cursor.firstPending) {
        cursor.firstPending = false;
        return NameOfEntry(cursor);
    }
    if (!FindNextFileW(cursor.search, &cursor.entry)) return nullptr;
    return NameOfEntry(cursor);
}

// A file that another program holds open, or that the system keeps for another
// reason, can be reported deleted while it stays (it would go when the last handle
// closes, if at all): only a file that is really gone counts as deleted.
bool RemoveFile(const char* filePath)
{
    const std::wstring path = LongPath(filePath);
    if (path.empty()) return false;
    return DeleteFileW(path.c_str()) && GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES;
}

#else

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

struct FolderCursor {
    bool open = false;
    bool atEnd = false;
    DIR* search = nullptr;
};

void EndSearch(FolderCursor& cursor)
{
    if (cursor.search != nullptr) closedir(cursor.search);
    cursor.search = nullptr;
}

// The host writes paths in its own platform's habit, so a trailing backslash is a
// separator here too: trailing '/' and '\' are dropped, except that a path made of
// separators alone names the root.
std::unique_ptr<char[]> NativeFolderPath(const char* folderPath)
{
    std::size_t length = std::strlen(folderPath);
    while (length > 0 && IsSeparator(folderPath[length - 1])) --length;
    const bool root = length == 0;
    if (root) length = 1;
    std::unique_ptr<char[]> path(new (std::nothrow) char[length + 1]);
    if (path == nullptr) return path;
    if (root) {
        path[0] = '/';
    } else {
        std::memcpy(path.get(), folderPath, length);
    }
    path[length] = '\0';
    return path;
}

bool StartListing(const char* folderPath, FolderCursor& cursor)
{
    const std::unique_ptr<char[]> path = NativeFolderPath(folderPath);
    if (path == nullptr) return false;
    cursor.search = opendir(path.get());
    return cursor.search != nullptr;
}

// A read error ends the listing like its last entry does.
const char* AdvanceListing(FolderCursor& cursor)
{
    const dirent* entry = readdir(cursor.search);
    return entry != nullptr ? entry->d_name : nullptr;
}

// unlink, not remove: a folder is never deleted, not even an empty one. A file
// that nobody may write is read-only, and stays as a read-only file does for the
// DLL, although the folder's permissions alone would let it go; a symbolic link
// is removed itself, never its target.
bool RemoveFile(const char* filePath)
{
    struct stat info {};
    if (lstat(filePath, &info) != 0) return false;
    if (S_ISREG(info.st_mode) && (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return false;
    return unlink(filePath) == 0;
}

#endif

// The one listing the host can reach; closed at load.
FolderCursor folderCursor;

void ReleaseCursor()
{
    EndSearch(folderCursor);
    folderCursor = FolderCursor{};
}

}  // namespace

float OpenFolderListing(const char* folderPath)
{
    // The earlier listing is released first: the cursor is replaced whatever the
    // outcome, and a failed open leaves no folder open.
    ReleaseCursor();
    if (folderPath == nullptr || *folderPath == '\0') return kStatusCannotRead;
    FolderCursor cursor;
    if (!StartListing(folderPath, cursor)) {
        EndSearch(cursor);
        return kStatusCannotRead;
    }
    cursor.open = true;
    folderCursor = cursor;
    return kStatusOk;
}

float NextFolderEntry(char* entryName)
{
    if (!folderCursor.open) return kStatusCannotRead;
    // No block to write into: refused before the listing moves, so no entry is lost.
    if (entryName == nullptr) return kStatusCannotRead;
    // Once the search has ended it is not asked again: entries made after the end
    // do not turn up before CloseFolder.
    if (folderCursor.atEnd) return kStatusNoMoreEntries;
    const char* name = AdvanceListing(folderCursor);
    if (name == nullptr) {
        // The search's resources go now; the cursor stays open at its end.
        EndSearch(folderCursor);
        folderCursor.atEnd = true;
        return kStatusNoMoreEntries;
    }
    CopyEntryName(name, entryName);
    return kStatusOk;
}

float CloseFolderListing()
{
    if (!folderCursor.open) return kStatusCannotRead;
    ReleaseCursor();
    return kStatusOk;
}

float DeleteOneFile(const char* filePath)
{
    if (filePath == nullptr) return kStatusCannotRead;
    return RemoveFile(filePath) ? kStatusOk : kStatusCannotRead;
}

}  // namespace varnel
