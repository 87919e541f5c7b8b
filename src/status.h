// Every status code the commands return, named once, and the one table of what
// each code means to each group of commands. A command returns the code of the
// first step that fails; 0 is success. Several codes carry one meaning for the
// PSD commands and another for the folder and project commands, as the host has
// always read them, so a code is read together with the command that returned it.
//
// These constants are the only place a status number is written; what each one
// means, group by group, is the table in status.cpp.
#pragma once

#include <cstddef>

namespace varnel {

constexpr float kStatusOk = 0.0f;
constexpr float kStatusCannotRead = -1.0f;
constexpr float kStatusBadVersion = -2.0f;
constexpr float kStatusUnsupported = -3.0f;
constexpr float kStatusNoMoreEntries = -3.0f;
constexpr float kStatusCompressed = -4.0f;
constexpr float kStatusCannotWrite = -5.0f;
constexpr float kStatusSizeMismatch = -6.0f;
constexpr float kStatusOutOfMemory = -7.0f;
constexpr float kStatusBadThumbnailSize = -8.0f;
constexpr float kStatusTooSmall = -9.0f;
constexpr float kStatusNoProject = -9.0f;
constexpr float kStatusCountFile = -15.0f;

// The commands by how they read a status.
enum class CommandGroup {
    Every,              // rows that hold for every command
    Psd,                // SwapColorsPSD, MakeStencilPSD, CreateThumbnail, RGBtoGrayscale, HealPSDfiles, MergePSDfiles
    FolderAndFile,      // OpenFolder, GetFile, CloseFolder, FileDelete
    Project,            // SaveVNX, OpenVNX
    DisplayAndVersion,  // Version, DispSizeH, DispSizeV, GetScreenFactor: they return a measurement
};

// One row of the table: what a code means to a group of commands, or, where
// commands is set, only to those commands of the group (a more particular row
// comes before the row for the whole group).
struct StatusMeaning {
    float code;
    const char* name;      // the constant's name, "kStatusCannotRead"
    CommandGroup group;
    const char* commands;  // export names separated by spaces, or nullptr: the whole group
    const char* meaning;   // in words, as the host tool prints it
};

// The table, row by row.
const StatusMeaning* StatusTable();
size_t StatusTableSize();

// The group of an export; false for a name that is no export.
bool GroupOfCommand(const char* exportName, CommandGroup& group);

// The constant's name for a status as the group reads it ("kStatusNoMoreEntries"
// for -3 from GetFile), or "unknown status". Without a group: the PSD commands'
// name where a code has two.
const char* StatusName(float status, CommandGroup group);
const char* StatusName(float status);

// Whether a group's commands (any command, without a group) may return the code.
bool IsKnownStatus(float status, CommandGroup group);
bool IsKnownStatus(float status);

// What the status means as that export returns it, or nullptr when the export
// never returns it (or is no export).
const char* StatusMeaningFor(const char* exportName, float status);

}  // namespace varnel
