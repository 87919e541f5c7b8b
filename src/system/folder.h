// Folder listing, one entry name per call, over one process-wide folder cursor;
// and deletion of single files.
#pragma once

namespace varnel {

// The bytes of the host's block for an entry name: a name of at most one less
// (259 characters) and its terminator.
constexpr int kEntryNameCapacity = 260;

float OpenFolderListing(const char* folderPath);
float NextFolderEntry(char* entryName);
float CloseFolderListing();
float DeleteOneFile(const char* filePath);

}  // namespace varnel
