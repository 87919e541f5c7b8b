// The Windows build of the host tool carries no PNG library.
#include "viewer/png_file.h"

namespace varnel {

namespace {
constexpr const char* kNoPng = "PNG previews are not available in the Windows build of varnel; use the native build";
}

bool PngAvailable() { return false; }

bool WritePng(const char*, const Picture&, std::string& error)
{
    error = kNoPng;
    return false;
}

bool ReadPng(const char*, Picture&, std::string& error)
{
    error = kNoPng;
    return false;
}

}  // namespace varnel
