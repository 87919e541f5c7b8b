// Each export converts its value once, calls its routine once and returns the
// routine's float unchanged. Guarded is the one catch: nothing thrown inside a
// routine reaches the host.
#include "exports/exports.h"

#include "system/display.h"
#include "system/folder.h"
#include "status.h"
#include "exports/values.h"
#include "project/project.h"
#include "psd/document.h"
#include "psd/grayscale.h"
#include "psd/heal.h"
#include "psd/merge.h"
#include "psd/recolour.h"
#include "psd/thumbnail.h"
#include "varnel_version.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

// The routines throw only from the standard library's allocations:
// std::bad_alloc when memory runs out, std::length_error when a size is beyond
// what a container can hold. Both mean memory ran out, so the
// one catch gives that one status for whatever is thrown.
template <typename Routine>
float Guarded(Routine routine) noexcept
{
    try {
        return routine();
    } catch (...) {
        return varnel::kStatusOutOfMemory;
    }
}

}  // namespace

using namespace varnel;

extern "C" {

VARNEL_EXPORT float VARNEL_CALL Version(const char*, double, char*, char*) { return kVersion; }

VARNEL_EXPORT float VARNEL_CALL SaveVNX(const char* text, double, char* memblock1, char*)
{
    return Guarded([&] { return SaveProject(text, memblock1); });
}

VARNEL_EXPORT float VARNEL_CALL OpenVNX(const char* text, double, char* memblock1, char*)
{
    return Guarded([&] { return OpenProject(text, memblock1); });
}

VARNEL_EXPORT float VARNEL_CALL OpenFolder(const char* text, double, char*, char*)
{
    return Guarded([&] { return OpenFolderListing(text); });
}

VARNEL_EXPORT float VARNEL_CALL GetFile(const char*, double, char* memblock1, char*)
{
    return Guarded([&] { return NextFolderEntry(memblock1); });
}

VARNEL_EXPORT float VARNEL_CALL CloseFolder(const char*, double, char*, char*)
{
    return Guarded([&] { return CloseFolderListing(); });
}

VARNEL_EXPORT float VARNEL_CALL FileDelete(const char* text, double, char*, char*)
{
    return Guarded([&] { return DeleteOneFile(text); });
}

VARNEL_EXPORT float VARNEL_CALL DispSizeH(const char*, double, char*, char*)
{
    return Guarded([&] { return DesktopWidth(); });
}

VARNEL_EXPORT float VARNEL_CALL DispSizeV(const char*, double, char*, char*)
{
    return Guarded([&] { return DesktopHeight(); });
}

VARNEL_EXPORT float VARNEL_CALL GetScreenFactor(const char*, double, char*, char*)
{
    return Guarded([&] { return ScreenFactor(); });
}

VARNEL_EXPORT float VARNEL_CALL CreateThumbnail(const char* text, double value, char*, char*)
{
    const int32_t size = TruncateToInt32(value);
    return Guarded([&] { return MakeThumbnail(text, size); });
}

VARNEL_EXPORT float VARNEL_CALL SetInColor(const char*, double value, char*, char*)
{
    SetInColour(NarrowToFloat(value));
    return kStatusOk;
}

VARNEL_EXPORT float VARNEL_CALL MergePSDfiles(const char* text, double value, char* memblock1, char*)
{
    const float keyColour = NarrowToFloat(value);
    return Guarded([&] { return MergeDocuments(text, memblock1, keyColour); });
}

VARNEL_EXPORT float VARNEL_CALL RGBtoGrayscale(const char* text, double value, char* memblock1, char*)
{
    const int32_t level = ClampAndTruncateLevel(value);
    return Guarded([&] { return ConvertToGrayscale(text, memblock1, level); });
}

VARNEL_EXPORT float VARNEL_CALL HealPSDfiles(const char* text, double value, char* memblock1, char*)
{
    const bool healColumns = IsPositive(value);
    return Guarded([&] { return HealDocuments(text, memblock1, healColumns); });
}

VARNEL_EXPORT float VARNEL_CALL SwapColorsPSD(const char* text, double value, char*, char*)
{
    const float newColour = NarrowToFloat(value);
    return Guarded([&] { return RecolourDocument(text, InColour(), newColour, false); });
}

VARNEL_EXPORT float VARNEL_CALL MakeStencilPSD(const char* text, double value, char*, char*)
{
    const float newColour = NarrowToFloat(value);
    return Guarded([&] { return RecolourDocument(text, InColour(), newColour, true); });
}

}  // extern "C"

#ifdef _WIN32
// Loading does no work. Unloading through FreeLibrary releases the working
// blocks; at process exit the system reclaims everything anyway.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved)
{
    if (reason == DLL_PROCESS_DETACH && reserved == nullptr) ReleaseWorkBlocks();
    return TRUE;
}
#else
// dlclose() of the last reference releases the working blocks.
__attribute__((destructor)) static void ReleaseOnUnload() { ReleaseWorkBlocks(); }
#endif
