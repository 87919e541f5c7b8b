// Loads the module by file name and finds its exports by name, as the host
// application does. Shared by the host tool and the module tests.
#pragma once

#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

namespace varnel {

// The host's one shape of function: cdecl, four arguments, a float back.
#ifdef _WIN32
using HostCommand = float(__cdecl*)(const char*, double, char*, char*);
#else
using HostCommand = float (*)(const char*, double, char*, char*);
#endif

class LoadedModule {
public:
    LoadedModule() = default;
    explicit LoadedModule(const std::string& path) { Load(path); }
    ~LoadedModule() { Unload(); }
    LoadedModule(const LoadedModule&) = delete;
    LoadedModule& operator=(const LoadedModule&) = delete;

    bool Load(const std::string& path)
    {
        Unload();
#ifdef _WIN32
        handle_ = LoadLibraryA(path.c_str());
#else
        handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
#endif
        return handle_ != nullptr;
    }

    void Unload()
    {
        if (handle_ == nullptr) return;
#ifdef _WIN32
        FreeLibrary(static_cast<HMODULE>(handle_));
#else
        dlclose(handle_);
#endif
        handle_ = nullptr;
    }

    bool IsLoaded() const { return handle_ != nullptr; }

    // The export of that name, or null.
    HostCommand Find(const char* name) const
    {
        if (handle_ == nullptr) return nullptr;
#ifdef _WIN32
        return reinterpret_cast<HostCommand>(
            reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name)));
#else
        return reinterpret_cast<HostCommand>(dlsym(handle_, name));
#endif
    }

    // Why the last Load failed, in words.
    static std::string LastError()
    {
#ifdef _WIN32
        const DWORD code = GetLastError();
        const char* words = code == ERROR_MOD_NOT_FOUND   ? "the module, or a DLL it needs, was not found"
                            : code == ERROR_BAD_EXE_FORMAT ? "not a 32-bit DLL"
                            : code == ERROR_PROC_NOT_FOUND ? "a DLL it needs lacks a function it imports"
                            : code == ERROR_FILE_NOT_FOUND ? "no such file"
                            : code == ERROR_ACCESS_DENIED  ? "access denied"
                            : code == ERROR_DLL_INIT_FAILED ? "the module's start-up failed"
                                                            : nullptr;
        return "error " + std::to_string(code) + (words != nullptr ? std::string(": ") + words : std::string());
#else
        const char* message = dlerror();
        return message != nullptr ? message : "unknown error";
#endif
    }

private:
    void* handle_ = nullptr;
};

// The module's file name on this platform, and the path of the one built beside
// the running program.
#ifdef _WIN32
constexpr const char* kModuleFileName = "Varnel.dll";
#else
constexpr const char* kModuleFileName = "Varnel.so";
#endif

inline std::string ProgramFolder()
{
#ifdef _WIN32
    // In the ANSI code page without look-alikes: a folder named with a character
    // the page lacks gets "?", which names no folder, rather than another folder's
    // name (and another module).
    wchar_t wide[MAX_PATH];
    const DWORD wideLength = GetModuleFileNameW(nullptr, wide, MAX_PATH);
    char path[MAX_PATH * 2];
    const int length = GetACP() == CP_UTF8 ? WideCharToMultiByte(CP_ACP, 0, wide, static_cast<int>(wideLength), path,
                                                                  sizeof path, nullptr, nullptr)
                                           : WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide,
                                                                  static_cast<int>(wideLength), path, sizeof path,
                                                                  nullptr, nullptr);
    std::string program(path, length > 0 ? static_cast<size_t>(length) : 0);
    const size_t slash = program.find_last_of("\\/");
#else
    char path[4096];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path);
    std::string program(path, length > 0 ? static_cast<size_t>(length) : 0);
    const size_t slash = program.find_last_of('/');
#endif
    return slash == std::string::npos ? std::string(".") : program.substr(0, slash);
}

inline std::string ModuleBesideProgram()
{
#ifdef _WIN32
    return ProgramFolder() + "\\" + kModuleFileName;
#else
    return ProgramFolder() + "/" + kModuleFileName;
#endif
}

// The module the tool loads by default: the one beside it (the build folder, the
// packages), else the one an install put in its library folder, libraryFolder
// relative to the program's folder ("../lib" beside "bin").
inline std::string DefaultModulePath(const std::string& libraryFolder)
{
    const std::string beside = ModuleBesideProgram();
#ifdef _WIN32
    if (GetFileAttributesA(beside.c_str()) != INVALID_FILE_ATTRIBUTES) return beside;
    std::string installed = ProgramFolder() + "\\" + libraryFolder + "\\" + kModuleFileName;
    for (char& c : installed) c = c == '/' ? '\\' : c;  // LoadLibrary wants backslashes
    return GetFileAttributesA(installed.c_str()) != INVALID_FILE_ATTRIBUTES ? installed : beside;
#else
    if (access(beside.c_str(), F_OK) == 0) return beside;
    const std::string installed = ProgramFolder() + "/" + libraryFolder + "/" + kModuleFileName;
    return access(installed.c_str(), F_OK) == 0 ? installed : beside;
#endif
}

}  // namespace varnel
