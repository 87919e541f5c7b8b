// Documents another program changes while a command reads them: the command's
// named step lets the change land at exactly the moment after a parse. A write,
// with or without the modification time put back, is refused with -1 and nothing
// is written (natively the input's watch or its change time shows it; in the DLL
// the input's sharing keeps the write out, and the command goes on with the
// document it opened); a header change nothing shows (through a memory map) still
// cannot tear the output, whose header is written from the parse.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "module.h"
#include "status.h"
#include "psd/document.h"
#include "psd/grayscale.h"
#include "psd/heal.h"
#include "psd/merge.h"
#include "psd/recolour.h"
#include "psd/thumbnail.h"

namespace varnel {
namespace {

using test::Bytes;
using test::PsdRecipe;

constexpr int32_t kSide = 100;  // large enough for a heal donor

// The change the hook makes: at the nth time the step is reached, these bytes are
// written at position of the file at path.
struct PendingChange {
    CommandStep step = CommandStep::LayoutRead;
    int nth = 0;
    std::string path;
    int64_t position = 0;
    Bytes bytes;
    // The file's modification time put back after the write, as a change the
    // modification time does not show (one within the clock's tick of the last).
    bool timesKept = false;
    // Where set, the bytes go through this shared mapping of the whole file, whose
    // pages were written before the command opened it: no write call, no time moved.
    uint8_t* map = nullptr;
    bool made = false;
};
PendingChange pending;

void ChangeTheFile(CommandStep step)
{
    if (step != pending.step || pending.made || --pending.nth > 0) return;
    if (pending.map != nullptr) {
        std::copy(pending.bytes.begin(), pending.bytes.end(), pending.map + pending.position);
        pending.made = true;
        return;
    }
    std::error_code error;
    const auto modified = std::filesystem::last_write_time(pending.path, error);
    {
        std::fstream file(pending.path, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(static_cast<std::streamoff>(pending.position));
        file.write(reinterpret_cast<const char*>(pending.bytes.data()),
                   static_cast<std::streamsize>(pending.bytes.size()));
        pending.made = static_cast<bool>(file);
    }
    if (pending.timesKept) std::filesystem::last_write_time(pending.path, modified, error);
    pending.made = pending.made && !error;
}

struct HookSet {
    HookSet() { SetStepHookForTests(ChangeTheFile); }
    ~HookSet() { SetStepHookForTests(nullptr); }
};

// The commands, each over doc.psd (the document it reads first) and base.psd.
struct CommandCase {
    const char* name;
    float (*run)(const std::string& folder);
};

std::string In(const std::string& folder, const char* name) { return folder + "/" + name; }

const CommandCase kCommands[] = {
    {"swap", [](const std::string& f) { return RecolourDocument(In(f, "doc.psd").c_str(), 0, 255, false); }},
    {"stencil", [](const std::string& f) { return RecolourDocument(In(f, "doc.psd").c_str(), 0, 255, true); }},
    {"thumbnail", [](const std::string& f) { return MakeThumbnail(In(f, "doc.psd").c_str(), 16); }},
    {"grayscale",
     [](const std::string& f) { return ConvertToGrayscale(In(f, "doc.psd").c_str(), In(f, "gray.psd").c_str(), 0); }},
    {"merge", [](const std::string& f) { return MergeDocuments(In(f, "doc.psd").c_str(), In(f, "base.psd").c_str(), 0); }},
    {"heal rows",
     [](const std::string& f) { return HealDocuments(In(f, "doc.psd").c_str(), In(f, "base.psd").c_str(), false); }},
    {"heal columns",
     [](const std::string& f) { return HealDocuments(In(f, "doc.psd").c_str(), In(f, "base.psd").c_str(), true); }},
};

struct ChangeCase {
    const char* name;
    const char* file;   // the document changed
    int nth;            // at the nth layout read
    int64_t position;   // where the bytes are written
    Bytes bytes;
};

// The width and height swapped (the same number of pixels: a reader of the other
// header would see rows of the wrong length), and a row of the first plane
// rewritten before the command streams it.
const ChangeCase kChanges[] = {
    {"the first document's size, after its parse", "doc.psd", 1, 14, {0, 0, 0, kSide, 0, 0, 0, 2 * kSide}},
    {"the base's size, after its parse", "base.psd", 2, 14, {0, 0, 0, kSide, 0, 0, 0, 2 * kSide}},
    {"the first document's pixels, before they are read", "doc.psd", 1, 100, Bytes(kSide, 0x5A)},
    {"the base's pixels, before they are read", "base.psd", 2, 100, Bytes(kSide, 0x5A)},
};

bool IsPair(const CommandCase& command)
{
    return std::string(command.name).rfind("merge", 0) == 0 || std::string(command.name).rfind("heal", 0) == 0;
}

std::string OutputOf(const CommandCase& command, const test::ScratchFolder& folder)
{
    return std::string(command.name) == "grayscale" ? folder / "gray.psd" : folder / "doc.psd";
}

// The command on documents nobody changes: what the output must be.
Bytes OutputUnchanged(const CommandCase& command, const Bytes& document)
{
    test::ScratchFolder folder;
    EXPECT_TRUE(test::WriteFile(folder / "doc.psd", document));
    EXPECT_TRUE(test::WriteFile(folder / "base.psd", document));
    EXPECT_STATUS(command.run(folder.Path()), kStatusOk);
    return test::ReadFile(OutputOf(command, folder));
}

Bytes TestDocument()
{
    PsdRecipe recipe;
    recipe.width = kSide;
    recipe.height = 2 * kSide;
    recipe.channels = 4;
    recipe.imageResources.assign(12, 7);
    recipe.layerAndMask.assign(6, 9);
    return test::BuildPsd(recipe);
}

#ifndef _WIN32
// A shared mapping of the whole file with every page written once (a program that
// keeps a document mapped and has written to it); unmapped at the end.
class WrittenMapping {
public:
    explicit WrittenMapping(const std::string& path)
    {
        const int descriptor = open(path.c_str(), O_RDWR);
        if (descriptor < 0) return;
        const off_t length = lseek(descriptor, 0, SEEK_END);
        void* map = length > 0 ? mmap(nullptr, static_cast<size_t>(length), PROT_READ | PROT_WRITE, MAP_SHARED,
                                      descriptor, 0)
                               : MAP_FAILED;
        close(descriptor);
        if (map == MAP_FAILED) return;
        bytes_ = static_cast<uint8_t*>(map);
        length_ = static_cast<size_t>(length);
        volatile uint8_t* const pages = bytes_;
        for (size_t at = 0; at < length_; at += 4096) pages[at] = pages[at];
    }
    ~WrittenMapping()
    {
        if (bytes_ != nullptr) munmap(bytes_, length_);
    }
    WrittenMapping(const WrittenMapping&) = delete;
    WrittenMapping& operator=(const WrittenMapping&) = delete;
    uint8_t* Bytes() const { return bytes_; }

private:
    uint8_t* bytes_ = nullptr;
    size_t length_ = 0;
};
#endif

// How the other program writes.
enum class Writer { Written, TimesPutBack, ThroughMap };

// Runs command with change made by the hook at its step; the folder is left for
// the caller to look at.
float RunWithChange(const CommandCase& command, const ChangeCase& change, Writer writer, const Bytes& document,
                    const test::ScratchFolder& folder)
{
    EXPECT_TRUE(test::WriteFile(folder / "doc.psd", document));
    if (IsPair(command)) {
        EXPECT_TRUE(test::WriteFile(folder / "base.psd", document));
    }
    // An hour back, so that the change moves the time on any clock.
    for (const char* name : {"doc.psd", "base.psd"}) {
        std::error_code error;
        std::filesystem::last_write_time(folder / name,
                                         std::filesystem::file_time_type::clock::now() - std::chrono::hours(1), error);
    }
    pending = PendingChange();
    pending.step = CommandStep::LayoutRead;
    pending.nth = change.nth;
    pending.path = folder / change.file;
    pending.position = change.position;
    pending.bytes = change.bytes;
    pending.timesKept = writer == Writer::TimesPutBack;
#ifndef _WIN32
    const WrittenMapping mapping(pending.path);
    if (writer == Writer::ThroughMap) pending.map = mapping.Bytes();
#endif
    return command.run(folder.Path());
}

// A write, with the modification time moved or put back: natively the command
// refuses with -1 and writes nothing, so every file is as the other program left
// it; in the DLL the write cannot open the file the command holds, and the
// command's output is that of the document it opened.
TEST(ChangedInput, AChangeDuringTheCommandIsRefused)
{
    const Bytes document = TestDocument();
    for (const CommandCase& command : kCommands) {
        const Bytes unchanged = OutputUnchanged(command, document);
        const HookSet hook;
        for (const Writer writer : {Writer::Written, Writer::TimesPutBack}) {
            for (const ChangeCase& change : kChanges) {
                if (std::string(change.file) == "base.psd" && !IsPair(command)) continue;
                SCOPED_TRACE(std::string(command.name) + ": " + change.name +
                             (writer == Writer::TimesPutBack ? ", time put back" : ""));
                test::ScratchFolder folder;
                const float status = RunWithChange(command, change, writer, document, folder);
#ifdef _WIN32
                EXPECT_STATUS(status, kStatusOk);
                EXPECT_FALSE(pending.made);
                EXPECT_EQ(test::ReadFile(OutputOf(command, folder)), unchanged);
#else
                EXPECT_STATUS(status, kStatusCannotRead);
                ASSERT_TRUE(pending.made);
                Bytes changed = document;
                std::copy(change.bytes.begin(), change.bytes.end(), changed.begin() + change.position);
                const bool firstChanged = std::string(change.file) == "doc.psd";
                EXPECT_EQ(test::ReadFile(folder / "doc.psd"), firstChanged ? changed : document);
                if (IsPair(command)) {
                    EXPECT_EQ(test::ReadFile(folder / "base.psd"), firstChanged ? document : changed);
                }
#endif
                const bool written = status == kStatusOk && OutputOf(command, folder) != folder / "doc.psd";
                EXPECT_EQ(test::FolderNames(folder.Path()).size(), (IsPair(command) ? 2u : 1u) + (written ? 1u : 0u));
            }
        }
    }
}

// A header change nothing shows (written through a mapping): the output still has
// the header that was parsed, with planes of the lengths it gives. Should the
// system have written the mapped pages out meanwhile, the next write to them moves
// the times, and the command refuses instead.
TEST(ChangedInput, TheOutputHasTheHeaderThatWasParsed)
{
#ifdef _WIN32
    GTEST_SKIP() << "a mapping for writing needs a handle with write access, which the input's sharing keeps out";
#else
    const Bytes document = TestDocument();
    for (const CommandCase& command : kCommands) {
        const Bytes expected = OutputUnchanged(command, document);
        const HookSet hook;
        for (const ChangeCase& change : kChanges) {
            if (change.position != 14 || (std::string(change.file) == "base.psd" && !IsPair(command))) continue;
            SCOPED_TRACE(std::string(command.name) + ": " + change.name);
            test::ScratchFolder folder;
            const float status = RunWithChange(command, change, Writer::ThroughMap, document, folder);
            ASSERT_TRUE(pending.made);
            if (status != kStatusCannotRead) {
                EXPECT_STATUS(status, kStatusOk);
                EXPECT_EQ(test::ReadFile(OutputOf(command, folder)), expected);
            }
        }
    }
#endif
}

}  // namespace
}  // namespace varnel
