// The seventeen commands the host calls by name. Every one has the host's single
// shape: a text pointer, a double, two memory blocks, and a float result; cdecl,
// exported undecorated. Each is a thin layer over one routine.
#pragma once

#if defined(_WIN32)
#define VARNEL_EXPORT __declspec(dllexport)
#define VARNEL_CALL __cdecl
#else
#define VARNEL_EXPORT __attribute__((visibility("default")))
#define VARNEL_CALL
#endif

extern "C" {
VARNEL_EXPORT float VARNEL_CALL Version(const char* text, double value, char* memblock1, char* memblock2);
VARNEL_EXPORT float VARNEL_CALL SaveVNX(const char* text, double value, char* memblock1, char* memblock2);
VARNEL_EXPORT float VARNEL_CALL OpenVNX(const char* text, double value, char* memblock1, char* memblock2);
VARNEL_EXPORT float VARNEL_CALL OpenFolder(const char* text, double value, char* memblock1, char* memblock2);
VARNEL_EXPORT float VARNEL_CALL GetFile(const char* text, double value, char* memblock1, char* memblock2);
VARNEL_EXPORT float VARNEL_CALL CloseFolder(const char* text, double value, char* memblock1, char* memblock2);
VARNEL_EXPORT float VARNEL_CALL FileDelete(const char* text, double value, char* memblock1, char* memblock2);
VARNEL_EXPORT float VARNEL_CALL DispSizeH(const char* text, double value, char* memblock1, char* memblock2);
VARNEL_EXPORT float VARNEL_CALL DispSizeV(const char* text, double value, char* memblock1, char* memblock2);
VARNEL_EXPORT float VARNEL_CALL GetScreenFactor(const char* text, double value, char* memblock1, char* memblock2);
VARNEL_EXPORT float VARNEL_CALL CreateThumbnail(const char* text, double value, char* memblock1, char* memblock2);
VARNEL_EXPORT float VARNEL_CALL SetInColor(const char* text, double value, char* memblock1, char* memblock2);
VARNEL_EXPORT float VARNEL_CALL MergePSDfiles(const char* text, double value, char* memblock1, char* memblock2);
VARNEL_EXPORT float VARNEL_CALL RGBtoGrayscale(const char* text, double value, char* memblock1, char* memblock2);
VARNEL_EXPORT float VARNEL_CALL HealPSDfiles(const char* text, double value, char* memblock1, char* memblock2);
VARNEL_EXPORT float VARNEL_CALL SwapColorsPSD(const char* text, double value, char* memblock1, char* memblock2);
VARNEL_EXPORT float VARNEL_CALL MakeStencilPSD(const char* text, double value, char* memblock1, char* memblock2);
}
