// Display metrics: the desktop's size in pixels and the screen factor, queried
// afresh on every call. The DLL asks USER and GDI. The native module asks the X
// server named by DISPLAY through libX11, loaded at run time so that the module
// has no link dependency on it; without a reachable server it reports a
// 1920 x 1080 desktop, 508 mm wide at 96 pixels per inch (factor 1).
#include "system/display.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>

#include <cmath>
#include <cstdlib>
#endif

namespace varnel {
namespace {

// Millimetres in an inch, held in single precision as the factor has always used it.
constexpr float kMillimetresPerInch = 25.4f;

// The three device values of the whole screen.
struct ScreenCaps {
    int horizontalSizeMm = 0;
    int horizontalResolution = 0;
    int logicalPixelsPerInch = 0;
};

struct DesktopSize {
    int width = 0;
    int height = 0;
};

#ifdef _WIN32

// The desktop window's rectangle starts at (0, 0): right and bottom are the size.
// A failed query leaves the rectangle empty and reports 0.
DesktopSize QueryDesktopSize()
{
    RECT rectangle{};
    GetWindowRect(GetDesktopWindow(), &rectangle);
    return {rectangle.right, rectangle.bottom};
}

// Without a screen device context every value reads as 0.
ScreenCaps QueryScreenCaps()
{
    ScreenCaps caps;
    const HDC screen = GetDC(nullptr);
    caps.horizontalSizeMm = GetDeviceCaps(screen, HORZSIZE);
    caps.horizontalResolution = GetDeviceCaps(screen, HORZRES);
    caps.logicalPixelsPerInch = GetDeviceCaps(screen, LOGPIXELSX);
    if (screen != nullptr) ReleaseDC(nullptr, screen);
    return caps;
}

#else

constexpr DesktopSize kDefaultDesktop = {1920, 1080};
constexpr int kDefaultWidthMm = 508;
constexpr int kDefaultPixelsPerInch = 96;
constexpr int kConnectAttempts = 4;

// The few Xlib entry points used, found by name; the display is an opaque pointer.
struct Xlib {
    void* (*openDisplay)(const char*) = nullptr;
    int (*closeDisplay)(void*) = nullptr;
    int (*defaultScreen)(void*) = nullptr;
    int (*displayWidth)(void*, int) = nullptr;
    int (*displayHeight)(void*, int) = nullptr;
    int (*displayWidthMm)(void*, int) = nullptr;
    char* (*getDefault)(void*, const char*, const char*) = nullptr;
    bool usable = false;
};

template <typename Function>
void FindSymbol(void* library, const char* name, Function& function)
{
    function = reinterpret_cast<Function>(dlsym(library, name));
}

// libX11 is loaded at the first query and stays loaded: unloading it while the
// process runs is not safe. No library, or one without these names, means no
// server can be asked.
const Xlib& LoadXlib()
{
    static const Xlib xlib = [] {
        Xlib loaded;
        void* library = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) return loaded;
        FindSymbol(library, "XOpenDisplay", loaded.openDisplay);
        FindSymbol(library, "XCloseDisplay", loaded.closeDisplay);
        FindSymbol(library, "XDefaultScreen", loaded.defaultScreen);
        FindSymbol(library, "XDisplayWidth", loaded.displayWidth);
        FindSymbol(library, "XDisplayHeight", loaded.displayHeight);
        FindSymbol(library, "XDisplayWidthMM", loaded.displayWidthMm);
        FindSymbol(library, "XGetDefault", loaded.getDefault);
        loaded.usable = loaded.openDisplay != nullptr && loaded.closeDisplay != nullptr &&
                        loaded.defaultScreen != nullptr && loaded.displayWidth != nullptr &&
                        loaded.displayHeight != nullptr && loaded.displayWidthMm != nullptr &&
                        loaded.getDefault != nullptr;
        return loaded;
    }();
    return xlib;
}

// The logical resolution: the server's "Xft.dpi" resource when it holds a
// positive number (rounded to whole pixels per inch), otherwise 96, the logical
// resolution a desktop has unless its user sets another.
int LogicalPixelsPerInch(const Xlib& xlib, void* display)
{
    const char* setting = xlib.getDefault(display, "Xft", "dpi");
    if (setting == nullptr) return kDefaultPixelsPerInch;
    char* end = nullptr;
    const double dotsPerInch = std::strtod(setting, &end);
    if (end == setting || !(dotsPerInch >= 1.0 && dotsPerInch <= 10000.0)) return kDefaultPixelsPerInch;
    return static_cast<int>(std::lround(dotsPerInch));
}

// One connection per query, so a change of screen shows at the next call.
struct ScreenQuery {
    DesktopSize desktop = kDefaultDesktop;
    ScreenCaps caps = {kDefaultWidthMm, kDefaultDesktop.width, kDefaultPixelsPerInch};
};

ScreenQuery QueryScreen()
{
    ScreenQuery query;
    const Xlib& xlib = LoadXlib();
    if (!xlib.usable) return query;
    // A server whose last client has just left resets itself and refuses the odd
    // connection meanwhile; asking again at once gets through. A server that is
    // not there fails every attempt at once.
    void* display = nullptr;
    for (int attempt = 0; attempt < kConnectAttempts && display == nullptr; ++attempt)
        display = xlib.openDisplay(nullptr);
    if (display == nullptr) return query;
    const int screen = xlib.defaultScreen(display);
    query.desktop = {xlib.displayWidth(display, screen), xlib.displayHeight(display, screen)};
    query.caps.horizontalSizeMm = xlib.displayWidthMm(display, screen);
    query.caps.horizontalResolution = query.desktop.width;
    query.caps.logicalPixelsPerInch = LogicalPixelsPerInch(xlib, display);
    xlib.closeDisplay(display);
    return query;
}

DesktopSize QueryDesktopSize() { return QueryScreen().desktop; }
ScreenCaps QueryScreenCaps() { return QueryScreen().caps; }

#endif

}  // namespace

float ComputeScreenFactor(int horizontalSizeMm, int horizontalResolution, int logicalPixelsPerInch)
{
    // A screen that reports no physical width or no logical resolution has no
    // meaningful ratio; 1 (logical inch equals physical inch) asks the host to
    // scale nothing.
    if (horizontalSizeMm <= 0 || logicalPixelsPerInch <= 0) return 1.0f;
    const double logicalInches = static_cast<double>(horizontalResolution) / logicalPixelsPerInch;
    const double physicalInches = horizontalSizeMm / static_cast<double>(kMillimetresPerInch);
    return static_cast<float>(logicalInches / physicalInches);
}

float DesktopWidth() { return static_cast<float>(QueryDesktopSize().width); }

float DesktopHeight() { return static_cast<float>(QueryDesktopSize().height); }

float ScreenFactor()
{
    const ScreenCaps caps = QueryScreenCaps();
    return ComputeScreenFactor(caps.horizontalSizeMm, caps.horizontalResolution, caps.logicalPixelsPerInch);
}

}  // namespace varnel
