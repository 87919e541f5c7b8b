// Project files: up to 26 member files packed into one project file, with a
// 104-byte count file of little-endian member lengths beside it. Members are
// opaque bytes, copied exactly; the project file has no header of its own.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace varnel {

// Member slots, in the order their bytes follow one another in the project file.
constexpr int kMemberSlots = 26;
// The count file: one unsigned 32-bit little-endian count per slot.
constexpr int kCountFileBytes = 4 * kMemberSlots;
// The longest member a count can record.
constexpr int64_t kLargestMember = 0xFFFFFFFF;

// Entry k is the number of bytes slot k's member occupies in the project file;
// 0 means the slot has no member.
using MemberCounts = std::array<uint32_t, kMemberSlots>;

// The suffix that follows the member prefix in slot k's path: "1.nwq", "1.dat",
// ".nwq", ".dat", "2.nwq" ... "12.dat". Empty for a slot outside 0..25.
const char* MemberSuffix(int slot);

// The member prefix followed by slot k's suffix; nothing is added or changed.
std::string MemberPath(const char* memberPrefix, int slot);

// The count file's path: the project path with its last three characters
// replaced by "dat". Empty when the path has fewer than three characters.
std::string CountFilePath(const char* projectPath);

// The 104 bytes of the count file, and back.
void EncodeCounts(const MemberCounts& counts, uint8_t* record);
MemberCounts DecodeCounts(const uint8_t* record);

// The sum of the counts: the length a project file must have at least. Up to
// 26 x (2^32 - 1), so it is summed in 64 bits.
int64_t ProjectLength(const MemberCounts& counts);

// The journal of a save beside the pair: the count path followed by this. It stands
// only while a save moves its two files into place (or after a save that was
// killed or failed then), and says which counts belong to the project file it
// names; see docs/project-format.md.
constexpr const char* kJournalSuffix = ".varnel-journal";
// The journal's bytes: a tag, the new count record, then the identity of the new
// project file as both builds see one file (its number on its volume, its length,
// and its modification time in 100 ns units since 1970, each 8 bytes
// little-endian), so that either build completes what the other left.
constexpr int kJournalBytes = 8 + kCountFileBytes + 3 * 8;

// Both hold the lock of the count path (FileLock) while they work, a save alone and
// opens side by side (in the DLL one at a time on one machine), so that an open reads the project file and the count file of
// one save, whichever processes save the project meanwhile. A lock that another
// process holds past the wait gives kStatusCountFile before any file is touched.

// A save that is killed between moving its project file and its count file into
// place leaves its journal: an open then takes the counts from the journal when the
// project file is the one the journal names, and the next save completes the pair
// or drops the journal first. Either way an open gives one save's members whole.

// Packs the members found under memberPrefix into the project file at
// projectPath and writes the count file beside it.
float SaveProject(const char* memberPrefix, const char* projectPath);
// Writes every member of the project at projectPath back under memberPrefix.
float OpenProject(const char* projectPath, const char* memberPrefix);

}  // namespace varnel
