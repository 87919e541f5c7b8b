// The file layer written once for both platforms: reading in large blocks and the
// output writer's transfers and commit. The system calls under it are in
// file_posix.cpp (POSIX descriptors) and file_windows.cpp (handles opened through
// the wide-character calls, read and written through the C runtime's
// descriptors); the build compiles one of them. Nothing here buffers.
#include "io/file.h"

#include "io/byte_buffer.h"
#include "io/file_system.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace varnel {
namespace file_system {

// splitmix64 over the process's seed.
uint64_t NextRandom()
{
    static uint64_t state = SeedOfProcess();
    state += 0x9E3779B97F4A7C15u;
    uint64_t mixed = state;
    mixed = (mixed ^ (mixed >> 30)) * 0xBF58476D1CE4E5B9u;
    mixed = (mixed ^ (mixed >> 27)) * 0x94D049BB133111EBu;
    return mixed ^ (mixed >> 31);
}

std::string TemporaryName(unsigned long process)
{
    char name[64];
    std::snprintf(name, sizeof name, "%s%lu-%012llx%s", kTemporaryPrefix, process,
                  static_cast<unsigned long long>(NextRandom() & 0xFFFFFFFFFFFFu), kTemporarySuffix);
    return name;
}

bool IsTemporaryName(const char* name)
{
    const size_t prefix = std::strlen(kTemporaryPrefix);
    if (std::strncmp(name, kTemporaryPrefix, prefix) != 0) return false;
    const char* at = name + prefix;
    const char* const digits = at;
    while (*at >= '0' && *at <= '9') ++at;
    if (at == digits || at - digits > 20 || *at++ != '-') return false;
    for (int index = 0; index < 12; ++index, ++at) {
        if (!((*at >= '0' && *at <= '9') || (*at >= 'a' && *at <= 'f'))) return false;
    }
    return std::strcmp(at, kTemporarySuffix) == 0;
}

}  // namespace file_system

using namespace file_system;

namespace {

bool Interrupted(int64_t result) { return result < 0 && errno == EINTR; }

}  // namespace

// The watch starts after the open: a write that ended before it was complete
// when the first byte was read, and one that ends later is reported.
InputFile::InputFile(const char* path)
{
    if (path == nullptr || *path == '\0') return;
    descriptor_ = OpenForReading(path);
    if (descriptor_ < 0) return;
    path_ = path;
    identified_ = IdentityOf(descriptor_, identity_);
    watch_ = WatchForWrites(descriptor_);
    NoteInput(*this, true);
}

InputFile::~InputFile() { Close(); }

void InputFile::Close()
{
    NoteInput(*this, false);
    if (descriptor_ >= 0) CloseDescriptor(descriptor_);
    descriptor_ = -1;
    if (watch_ >= 0) {
        // What was reported so far still counts for Unchanged() on the path.
        seen_ |= ReportsOf(watch_);
        CloseWatch(watch_);
    }
    watch_ = -1;
}

bool InputFile::WriteSeen() const
{
    if (watch_ >= 0) {
        if (descriptor_ >= 0) AwaitWriteUnderWay(descriptor_);
        seen_ |= ReportsOf(watch_);
    }
    return (seen_ & kWriteReported) != 0;
}

bool InputFile::Unchanged() const
{
    if (!identified_) return false;
    FileIdentity now;
    if (descriptor_ >= 0 && (!IdentityOf(descriptor_, now) || !(now == identity_))) return false;
    if (!IdentityOfPath(path_.c_str(), now) || !(now == identity_)) return false;
    return !WriteSeen();
}

bool InputFile::ContentUnchanged() const
{
    FileIdentity now;
    if (!identified_ || descriptor_ < 0 || !IdentityOf(descriptor_, now)) return false;
    // A rename over the path unlinks the file, which moves its change time.
    const bool recordKept = (now.changedSeconds == identity_.changedSeconds &&
                             now.changedNanoseconds == identity_.changedNanoseconds) ||
                            now.links < identity_.links;
    return now.volume == identity_.volume && now.node == identity_.node && now.length == identity_.length &&
           now.modifiedSeconds == identity_.modifiedSeconds &&
           now.modifiedNanoseconds == identity_.modifiedNanoseconds && recordKept && !WriteSeen();
}

bool InputFile::Identity(FileIdentity& identity) const
{
    if (!identified_) return false;
    identity = identity_;
    return true;
}

int64_t InputFile::Length() const { return descriptor_ < 0 ? -1 : RegularLength(descriptor_); }

template <typename ReadPiece>
int64_t InputFile::ReadInPieces(void* data, int64_t length, ReadPiece readPiece)
{
    if (descriptor_ < 0 || length < 0) {
        failed_ = true;
        return 0;
    }
    auto* bytes = static_cast<unsigned char*>(data);
    int64_t done = 0;
    while (done < length) {
        const int64_t piece = length - done < kLargestRead ? length - done : kLargestRead;
        const int64_t got = readPiece(bytes + done, piece, done);
        if (got > 0) {
            done += got;
        } else if (got == 0) {
            break;
        } else if (!Interrupted(got)) {
            failed_ = true;
            break;
        }
    }
    return done;
}

int64_t InputFile::Read(void* data, int64_t length)
{
    return ReadInPieces(data, length, [&](unsigned char* bytes, int64_t piece, int64_t) {
        return ReadSome(descriptor_, bytes, piece);
    });
}

int64_t InputFile::ReadAt(int64_t position, void* data, int64_t length)
{
    if (position < 0) {
        failed_ = true;
        return 0;
    }
    return ReadInPieces(data, length, [&](unsigned char* bytes, int64_t piece, int64_t done) {
        return ReadSomeAt(descriptor_, bytes, piece, position + done);
    });
}

OutputFile::~OutputFile() { Discard(); }

bool OutputFile::Open(const char* path, Links links)
{
    Discard();
    failed_ = false;
    inPlace_ = false;
    targetExists_ = false;
    written_ = 0;
    if (path == nullptr || *path == '\0') return false;
    if (Prepare(path, links)) return true;
    Discard();
    return false;
}

bool OutputFile::Write(const void* data, int64_t length) { return WriteAt(written_, data, length); }

bool OutputFile::WriteAt(int64_t position, const void* data, int64_t length)
{
    if (descriptor_ < 0 || failed_ || length < 0 || position < 0) {
        failed_ = true;
        return false;
    }
    const auto* bytes = static_cast<const unsigned char*>(data);
    int64_t done = 0;
    while (done < length) {
        const int64_t piece = length - done < kBlockBytes ? length - done : kBlockBytes;
        const int64_t put = WriteSomeAt(descriptor_, bytes + done, piece, position + done);
        if (put > 0) {
            done += put;
        } else if (!Interrupted(put)) {
            failed_ = true;
            return false;
        }
    }
    if (position + done > written_) written_ = position + done;
    return true;
}

bool OutputFile::CopyFrom(InputFile& source, int64_t position, int64_t length)
{
    if (descriptor_ < 0 || failed_ || length < 0 || position < 0 || source.descriptor_ < 0) {
        failed_ = true;
        return false;
    }
    int64_t done = 0;
    while (done < length) {
        const int64_t piece = length - done < kLargestRead ? length - done : kLargestRead;
        const int64_t copied = CopyInKernel(source.descriptor_, position + done, descriptor_, written_, piece);
        if (copied > 0) {
            done += copied;
            written_ += copied;
        } else if (copied == 0) {
            break;
        } else if (!Interrupted(copied)) {
            failed_ = true;
            return false;
        }
    }
    if (done == length) return true;
    // The rest through memory: the kernel cannot copy between these files, or the
    // source ended early (then the read below comes up short and the copy fails).
    const int64_t rest = length - done;
    ByteBuffer block(static_cast<size_t>(rest < kBlockBytes ? rest : kBlockBytes));
    while (done < length) {
        const int64_t piece = length - done < static_cast<int64_t>(block.size()) ? length - done
                                                                                 : static_cast<int64_t>(block.size());
        if (source.ReadAt(position + done, block.data(), piece) != piece || !Write(block.data(), piece)) {
            failed_ = true;
            return false;
        }
        done += piece;
    }
    return true;
}

bool OutputFile::Keep(int64_t length)
{
    if (descriptor_ < 0 || failed_ || !inPlace_ || length < 0) {
        failed_ = true;
        return false;
    }
    written_ += length;
    return true;
}

bool OutputFile::WritesOver(const InputFile& input) const
{
    return inPlace_ && descriptor_ >= 0 && input.descriptor_ >= 0 && SameFile(descriptor_, input.descriptor_);
}

bool OutputFile::Identity(FileIdentity& identity) const
{
    return descriptor_ >= 0 && !inPlace_ && IdentityOf(descriptor_, identity);
}

bool OutputFile::Commit()
{
    if (descriptor_ < 0) return false;
    if (failed_ || (inPlace_ && !TruncateTo(descriptor_, written_))) {
        Discard();
        return false;
    }
    if (inPlace_) {
        const int closed = CloseDescriptor(descriptor_);
        descriptor_ = -1;
        if (closed != 0) {
            Discard();
            return false;
        }
    } else {
        if (!MoveIntoPlace()) {
            Discard();
            return false;
        }
        temporaryName_.clear();
    }
    ForgetFolder();
    return true;
}

}  // namespace varnel
