// Every status code the commands return, named once. A command returns the code
// of the first step that fails; 0 is success. Several codes carry one meaning for
// the PSD commands and another for the folder and project commands, as the host
// has always read them.
#pragma once

namespace varnel {

// Success.
constexpr float kStatusOk = 0.0f;

// PSD commands: a document cannot be opened or read whole, does not begin with
// "8BPS", or is too short for the header, sections and planes it declares.
// OpenFolder: the folder cannot be listed. GetFile, CloseFolder: no folder is
// open (GetFile also: no block to write the name into). FileDelete: the file was
// not deleted.
constexpr float kStatusCannotRead = -1.0f;

// PSD commands: the version is not 1.
constexpr float kStatusBadVersion = -2.0f;

// PSD commands: the document has colour mode data, is not 8 bits per channel, or
// has fewer than three channels. RGBtoGrayscale also: the colour mode is not RGB.
// CreateThumbnail also: the colour mode is CMYK (a thumbnail has three planes).
constexpr float kStatusUnsupported = -3.0f;

// GetFile: the listing has no further entry.
constexpr float kStatusNoMoreEntries = -3.0f;

// PSD commands: the image data is compressed.
constexpr float kStatusCompressed = -4.0f;

// PSD commands: the output cannot be written whole. SaveVNX: the project file
// cannot be written (also a member that cannot be read whole or exceeds 4 GiB,
// or a project path whose count path cannot be formed or would be the project
// itself: fewer than three characters, or ending in "dat"). OpenVNX: a member file
// cannot be written.
constexpr float kStatusCannotWrite = -5.0f;

// MergePSDfiles, HealPSDfiles: the two documents differ in height or width.
constexpr float kStatusSizeMismatch = -6.0f;

// Any command: memory ran out (a PSD command written in place holds what it must
// read before it writes, such as a thumbnail's planes).
constexpr float kStatusOutOfMemory = -7.0f;

// CreateThumbnail: the size is below 1 or above 65535.
constexpr float kStatusBadThumbnailSize = -8.0f;

// HealPSDfiles: the donor is under 100 pixels high or wide.
constexpr float kStatusTooSmall = -9.0f;

// OpenVNX: the project file cannot be opened for reading and writing, holds
// fewer bytes than its counts add up to, or fails to read part-way.
constexpr float kStatusNoProject = -9.0f;

// SaveVNX: the count file cannot be written. OpenVNX: the count file cannot be
// opened for reading and writing, is shorter than 104 bytes, or the project path
// is too short to have one.
constexpr float kStatusCountFile = -15.0f;

// The constant's name for a status, for test messages and the host tool
// ("kStatusCannotRead"); ambiguous codes give the PSD commands' name.
const char* StatusName(float status);

}  // namespace varnel
