// Folder listing, one entry name per call, over one process-wide folder cursor;
// and deletion of single files.
#pragma once

namespace varnel {

// Entry names are at most this many characters; the host's block holds them and
// their terminator.
constexpr int kEntryNameCapacity = 260;

float OpenFolderListing(const char* folderPath);
float NextFolderEntry(char* entryName);
float CloseFolderListing();
float DeleteOneFile(const char* filePath);

}  // namespace varnel
