// Saving and opening projects. Members stream through one block of a fixed size,
// so memory use does not depend on how large the members or the project are;
// lengths and positions are 64-bit throughout, members reach 4 GiB - 1 and a
// project 26 times that. Every file written goes through OutputFile: a save or
// open that fails part-way leaves the file that stood at each path before.
#include "project/project.h"

#include <cstring>

#include "status.h"
#include "io/byte_buffer.h"
#include "io/file.h"
#include "io/file_lock.h"

namespace varnel {
namespace {

// The unnumbered pair stands between pair 1 and pair 2.
const char* const kMemberSuffixes[kMemberSlots] = {
    "1.nwq", "1.dat", ".nwq",  ".dat",  "2.nwq",  "2.dat",  "3.nwq",  "3.dat",  "4.nwq",
    "4.dat", "5.nwq", "5.dat", "6.nwq", "6.dat",  "7.nwq",  "7.dat",  "8.nwq",  "8.dat",
    "9.nwq", "9.dat", "10.nwq", "10.dat", "11.nwq", "11.dat", "12.nwq", "12.dat",
};

// Appends the whole member to the project and gives the number of bytes copied.
// False when the member cannot be read to its end or does not fit a count: the
// project would then record a member that disagrees with its file.
bool CopyMember(InputFile& member, OutputFile& project, ByteBuffer& block, int64_t& copied)
{
    copied = 0;
    for (;;) {
        const int64_t got = member.Read(block.data(), kBlockBytes);
        if (member.Failed()) return false;
        if (got == 0) return true;
        // A member that grows while it is read can pass the limit after the check.
        if (got > kLargestMember - copied) return false;
        if (!project.Write(block.data(), got)) return false;
        copied += got;
    }
}

// Writes the next count bytes of the project as the new content of member.
// kStatusNoProject when the project no longer holds them (it was checked long
// enough, so only a read fault or a file cut short meanwhile gets here).
float ExtractMember(InputFile& project, int64_t count, OutputFile& member, ByteBuffer& block)
{
    for (int64_t left = count; left > 0;) {
        const int64_t piece = left < kBlockBytes ? left : kBlockBytes;
        if (project.Read(block.data(), piece) != piece || project.Failed()) return kStatusNoProject;
        if (!member.Write(block.data(), piece)) return kStatusCannotWrite;
        left -= piece;
    }
    return member.Commit() ? kStatusOk : kStatusCannotWrite;
}

// Whether the project path ends in "dat" in any case, so that its count path names
// the project file itself.
bool IsOwnCountPath(const char* projectPath)
{
    const size_t length = std::strlen(projectPath);
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return length >= 3 && lower(projectPath[length - 3]) == 'd' && lower(projectPath[length - 2]) == 'a' &&
           lower(projectPath[length - 1]) == 't';
}

// The journal's first eight bytes, which no count record of a real project starts
// with by chance and no other file of ours has. The last is the journal's version:
// 1 recorded the identity as each build sees it, so that neither build could read
// the other's; 2, as both see it.
constexpr uint8_t kJournalTag[7] = {'V', 'n', 'l', 'J', 'r', 'n', 'l'};
constexpr uint8_t kJournalVersion = 2;
constexpr uint8_t kPerBuildJournal = 1;
constexpr int kPerBuildJournalBytes = 8 + kCountFileBytes + 5 * 8;

void PutLE64(uint8_t* at, uint64_t value)
{
    for (int byte = 0; byte < 8; ++byte) at[byte] = static_cast<uint8_t>(value >> (8 * byte));
}

uint64_t GetLE64(const uint8_t* at)
{
    uint64_t value = 0;
    for (int byte = 7; byte >= 0; --byte) value = (value << 8) | at[byte];
    return value;
}

// A file's modification time in 100 ns units since 1970, as both builds see it: the
// DLL's times count from 1601 to 100 ns, native ones from 1970 to the nanosecond
// (Wine gives a Linux file's time cut to 100 ns).
int64_t ModifiedTicks(const FileIdentity& identity)
{
    return (identity.modifiedSeconds - kIdentityClockTo1970Seconds) * 10000000 + identity.modifiedNanoseconds / 100;
}

// What a journal records: the counts that belong with the project file of that
// identity. A journal of version 1 (from a library before version 2) keeps the
// identity as its own build saw it, volume and all, and matches only there.
struct Journal {
    MemberCounts counts{};
    uint64_t node = 0;
    int64_t length = 0;
    int64_t modifiedTicks = 0;
    bool perBuild = false;
    FileIdentity asSeen;
};

// The same project file as the journal's: a move into place keeps its file number,
// length and modification time (only its change time moves). The volume is left
// out, as the builds number volumes differently: the project file is at the path
// beside the journal either way.
bool IsJournalsProject(const Journal& journal, const FileIdentity& standing)
{
    if (journal.perBuild)
        return standing.volume == journal.asSeen.volume && standing.node == journal.asSeen.node &&
               standing.length == journal.asSeen.length && standing.modifiedSeconds == journal.asSeen.modifiedSeconds &&
               standing.modifiedNanoseconds == journal.asSeen.modifiedNanoseconds;
    return standing.node == journal.node && standing.length == journal.length &&
           ModifiedTicks(standing) == journal.modifiedTicks;
}

std::string JournalPath(const std::string& countPath) { return countPath + kJournalSuffix; }

// Reads the journal at path; false when there is none, or when what stands there is
// not one of ours whole (it is then ignored, and never removed).
bool ReadJournal(const std::string& path, Journal& journal)
{
    InputFile file(path.c_str());
    uint8_t bytes[kPerBuildJournalBytes + 1];
    if (!file.IsOpen()) return false;
    const int64_t length = file.Length();
    if ((length != kJournalBytes && length != kPerBuildJournalBytes) || file.Read(bytes, sizeof bytes) != length ||
        file.Failed() || std::memcmp(bytes, kJournalTag, sizeof kJournalTag) != 0)
        return false;
    const uint8_t version = bytes[sizeof kJournalTag];
    if (!(version == kJournalVersion && length == kJournalBytes) &&
        !(version == kPerBuildJournal && length == kPerBuildJournalBytes))
        return false;
    journal.counts = DecodeCounts(bytes + 8);
    const uint8_t* at = bytes + 8 + kCountFileBytes;
    journal.perBuild = version == kPerBuildJournal;
    if (journal.perBuild) {
        journal.asSeen.volume = GetLE64(at);
        journal.asSeen.node = GetLE64(at + 8);
        journal.asSeen.length = static_cast<int64_t>(GetLE64(at + 16));
        journal.asSeen.modifiedSeconds = static_cast<int64_t>(GetLE64(at + 24));
        journal.asSeen.modifiedNanoseconds = static_cast<int64_t>(GetLE64(at + 32));
    } else {
        journal.node = GetLE64(at);
        journal.length = static_cast<int64_t>(GetLE64(at + 8));
        journal.modifiedTicks = static_cast<int64_t>(GetLE64(at + 16));
    }
    return true;
}

// Writes a journal of the current version for the project file of that identity.
bool WriteJournal(const std::string& path, const MemberCounts& counts, const FileIdentity& project)
{
    uint8_t bytes[kJournalBytes];
    std::memcpy(bytes, kJournalTag, sizeof kJournalTag);
    bytes[sizeof kJournalTag] = kJournalVersion;
    EncodeCounts(counts, bytes + 8);
    uint8_t* at = bytes + 8 + kCountFileBytes;
    PutLE64(at, project.node);
    PutLE64(at + 8, static_cast<uint64_t>(project.length));
    PutLE64(at + 16, static_cast<uint64_t>(ModifiedTicks(project)));
    OutputFile file;
    return file.Open(path.c_str(), Links::Refuse) && file.Write(bytes, kJournalBytes) && file.Commit();
}

bool WriteCounts(OutputFile& countFile, const MemberCounts& counts)
{
    uint8_t record[kCountFileBytes];
    EncodeCounts(counts, record);
    return countFile.Write(record, kCountFileBytes);
}

bool WriteCountFile(const std::string& countPath, const MemberCounts& counts)
{
    OutputFile countFile;
    return countFile.Open(countPath.c_str()) && WriteCounts(countFile, counts) && countFile.Commit();
}

// Under the save's lock, before anything else: a journal an earlier save left is
// completed (its project file stands, so its counts are written) or dropped (its
// project file never came). False when the counts cannot be written; the pair then
// stays as the journal describes it.
bool SettleJournal(const char* projectPath, const std::string& countPath)
{
    const std::string journalPath = JournalPath(countPath);
    Journal journal;
    if (!ReadJournal(journalPath, journal)) return true;
    const InputFile project(projectPath);
    FileIdentity standing;
    if (project.Identity(standing) && IsJournalsProject(journal, standing) &&
        !WriteCountFile(countPath, journal.counts))
        return false;
    RemoveName(journalPath.c_str());
    return true;
}

}  // namespace

const char* MemberSuffix(int slot) { return slot >= 0 && slot < kMemberSlots ? kMemberSuffixes[slot] : ""; }

std::string MemberPath(const char* memberPrefix, int slot)
{
    std::string path = memberPrefix != nullptr ? memberPrefix : "";
    path += MemberSuffix(slot);
    return path;
}

std::string CountFilePath(const char* projectPath)
{
    if (projectPath == nullptr) return {};
    const size_t length = std::strlen(projectPath);
    if (length < 3) return {};
    return std::string(projectPath, length - 3) + "dat";
}

void EncodeCounts(const MemberCounts& counts, uint8_t* record)
{
    for (int slot = 0; slot < kMemberSlots; ++slot) {
        const uint32_t count = counts[slot];
        for (int byte = 0; byte < 4; ++byte) record[4 * slot + byte] = static_cast<uint8_t>(count >> (8 * byte));
    }
}

MemberCounts DecodeCounts(const uint8_t* record)
{
    MemberCounts counts{};
    for (int slot = 0; slot < kMemberSlots; ++slot) {
        uint32_t count = 0;
        for (int byte = 3; byte >= 0; --byte) count = (count << 8) | record[4 * slot + byte];
        counts[slot] = count;
    }
    return counts;
}

int64_t ProjectLength(const MemberCounts& counts)
{
    int64_t total = 0;
    for (const uint32_t count : counts) total += count;
    return total;
}

float SaveProject(const char* memberPrefix, const char* projectPath)
{
    // A prefix that can name no file at all is refused, not saved as an empty project.
    if (memberPrefix != nullptr && !IsPathText(memberPrefix)) return kStatusCannotRead;
    // A path without a count path of its own is refused before any file is written:
    // one ending in "dat" is its own count path, and the count file would replace
    // the project just saved. Any case is refused, as Windows paths ignore it.
    const std::string countPath = CountFilePath(projectPath);
    if (countPath.empty() || IsOwnCountPath(projectPath)) return kStatusCannotWrite;

    // Other saves and opens of this project wait until both files are in place, so
    // an open never pairs this project file with another save's counts. A lock still
    // held by another process after the wait stands for a count file that cannot be
    // written; nothing is written then.
    FileLock lock;
    if (!lock.Take(countPath.c_str(), LockMode::Exclusive)) return kStatusCountFile;
    if (!SettleJournal(projectPath, countPath)) return kStatusCountFile;

    OutputFile project;
    if (!project.Open(projectPath)) return kStatusCannotWrite;

    ByteBuffer block(static_cast<size_t>(kBlockBytes));
    MemberCounts counts{};
    // A null prefix names no member: the project is saved empty.
    for (int slot = 0; slot < kMemberSlots && memberPrefix != nullptr; ++slot) {
        const std::string memberPath = MemberPath(memberPrefix, slot);
        InputFile member(memberPath.c_str());
        // A missing or locked member, or a folder in its place, leaves the slot empty.
        if (!member.IsOpen()) continue;
        const int64_t length = member.Length();
        if (length < 0) continue;
        // Returning drops the unfinished project: both files stay as they were.
        if (length > kLargestMember) return kStatusCannotWrite;
        int64_t copied = 0;
        if (!CopyMember(member, project, block, copied)) return kStatusCannotWrite;
        counts[slot] = static_cast<uint32_t>(copied);
    }

    // The count file is written before the project file moves: one that cannot be
    // written (or finds no room) refuses the save while both files are as they
    // were. In place, where its folder takes no new file, it is written only once
    // the project stands.
    OutputFile countFile;
    if (!countFile.Open(countPath.c_str()) || (!countFile.InPlace() && !WriteCounts(countFile, counts)))
        return kStatusCountFile;

    // The journal names the new project file and its counts before either file
    // moves, so that whenever the save stops, an open can tell which counts belong
    // to the project file that stands. Where it cannot be written (the folder takes
    // no new file, so both files are written in place; something else stands at
    // its name), the save goes on as it would without.
    const std::string journalPath = JournalPath(countPath);
    FileIdentity written;
    const bool journaled = project.Identity(written) && WriteJournal(journalPath, counts, written);
    if (!project.Commit()) {
        if (journaled) RemoveName(journalPath.c_str());
        return kStatusCannotWrite;
    }

    // The project file is in place before the count file. A count file that fails
    // now leaves the earlier one beside the new project, and the journal with them:
    // opens take the new counts from it until a save settles it.
    if ((countFile.InPlace() && !WriteCounts(countFile, counts)) || !countFile.Commit()) return kStatusCountFile;
    if (journaled) RemoveName(journalPath.c_str());
    return kStatusOk;
}

float OpenProject(const char* projectPath, const char* memberPrefix)
{
    const std::string countPath = CountFilePath(projectPath);
    if (countPath.empty()) return kStatusCountFile;

    // Shared with other opens where the system's file lock holds (in the DLL the
    // machine-wide mutex beside it makes opens on one machine take turns); a save
    // holds it alone. Held to the end, as the project file is read while the members
    // are written.
    FileLock lock;
    if (!lock.Take(countPath.c_str(), LockMode::Shared)) return kStatusCountFile;

    // Both files must exist and be writable, as for a file opened for reading and
    // writing, though neither is written. A count file shorter than its 104 bytes
    // is damaged; bytes beyond them are not read.
    MemberCounts counts{};
    {
        if (!CanWrite(countPath.c_str())) return kStatusCountFile;
        InputFile countFile(countPath.c_str());
        uint8_t record[kCountFileBytes];
        if (!countFile.IsOpen() || countFile.Read(record, kCountFileBytes) != kCountFileBytes || countFile.Failed())
            return kStatusCountFile;
        counts = DecodeCounts(record);
    }

    if (!CanWrite(projectPath)) return kStatusNoProject;
    InputFile project(projectPath);
    if (!project.IsOpen()) return kStatusNoProject;
    // A save stopped between its two files: the counts that belong to this project
    // file are the journal's, when it names this file.
    Journal journal;
    FileIdentity standing;
    if (ReadJournal(JournalPath(countPath), journal) && project.Identity(standing) &&
        IsJournalsProject(journal, standing))
        counts = journal.counts;
    // A project that ends before its counts are satisfied is damaged: nothing of it
    // is written, rather than members cut short. Bytes beyond the sum are not read.
    const int64_t length = project.Length();
    if (length < 0 || length < ProjectLength(counts)) return kStatusNoProject;

    ByteBuffer block(static_cast<size_t>(kBlockBytes));
    for (int slot = 0; slot < kMemberSlots; ++slot) {
        // An empty slot creates nothing and leaves a file at its path untouched.
        if (counts[slot] == 0) continue;
        // A null prefix is a member path that cannot be created.
        if (memberPrefix == nullptr) return kStatusCannotWrite;
        const std::string memberPath = MemberPath(memberPrefix, slot);
        OutputFile member;
        // The members of earlier slots stay written.
        if (!member.Open(memberPath.c_str())) return kStatusCannotWrite;
        if (const float status = ExtractMember(project, counts[slot], member, block); status != kStatusOk)
            return status;
    }
    return kStatusOk;
}

}  // namespace varnel
