/* varnel.h: the seventeen commands of Varnel.dll and of its native twin Varnel.so,
 * for a host written in C or C++, and the status codes they return.
 *
 * Every command has one shape: a text (as a rule a path), a double, two memory
 * blocks, and a float back; cdecl, exported under its exact name, undecorated. A
 * host loads the module by file name and finds each command by name:
 *
 *     VarnelCommand thumbnail = (VarnelCommand)GetProcAddress(module, "CreateThumbnail");
 *     float status = thumbnail("picture.psd", 32.0, memblock1, memblock2);
 *     if (status == VARNEL_STATUS_BAD_THUMBNAIL_SIZE) ...
 *
 * The result is a status (0 done, a negative whole number for a failure) or, for
 * Version, DispSizeH, DispSizeV and GetScreenFactor, a measurement. Several codes
 * have two names, one for each group of commands that returns them (-3 is
 * VARNEL_STATUS_UNSUPPORTED from a PSD command, VARNEL_STATUS_NO_MORE_ENTRIES from
 * GetFile): read a code together with the command that returned it. */
#ifndef VARNEL_H
#define VARNEL_H

#if defined(_WIN32)
#define VARNEL_CALL __cdecl
#if defined(VARNEL_BUILDING_MODULE)
#define VARNEL_API __declspec(dllexport)
#else
#define VARNEL_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define VARNEL_CALL
#define VARNEL_API __attribute__((visibility("default")))
#else
#define VARNEL_CALL
#define VARNEL_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The one shape, for a command found by name (GetProcAddress, dlsym). */
typedef float(VARNEL_CALL* VarnelCommand)(const char* text, double value, char* memblock1, char* memblock2);

/* The commands. memblock2 is read by none; only GetFile writes into memblock1. */
VARNEL_API float VARNEL_CALL Version(const char* text, double value, char* memblock1, char* memblock2);
VARNEL_API float VARNEL_CALL SaveVNX(const char* text, double value, char* memblock1, char* memblock2);
VARNEL_API float VARNEL_CALL OpenVNX(const char* text, double value, char* memblock1, char* memblock2);
VARNEL_API float VARNEL_CALL OpenFolder(const char* text, double value, char* memblock1, char* memblock2);
VARNEL_API float VARNEL_CALL GetFile(const char* text, double value, char* memblock1, char* memblock2);
VARNEL_API float VARNEL_CALL CloseFolder(const char* text, double value, char* memblock1, char* memblock2);
VARNEL_API float VARNEL_CALL FileDelete(const char* text, double value, char* memblock1, char* memblock2);
VARNEL_API float VARNEL_CALL DispSizeH(const char* text, double value, char* memblock1, char* memblock2);
VARNEL_API float VARNEL_CALL DispSizeV(const char* text, double value, char* memblock1, char* memblock2);
VARNEL_API float VARNEL_CALL GetScreenFactor(const char* text, double value, char* memblock1, char* memblock2);
VARNEL_API float VARNEL_CALL CreateThumbnail(const char* text, double value, char* memblock1, char* memblock2);
VARNEL_API float VARNEL_CALL SetInColor(const char* text, double value, char* memblock1, char* memblock2);
VARNEL_API float VARNEL_CALL MergePSDfiles(const char* text, double value, char* memblock1, char* memblock2);
VARNEL_API float VARNEL_CALL RGBtoGrayscale(const char* text, double value, char* memblock1, char* memblock2);
VARNEL_API float VARNEL_CALL HealPSDfiles(const char* text, double value, char* memblock1, char* memblock2);
VARNEL_API float VARNEL_CALL SwapColorsPSD(const char* text, double value, char* memblock1, char* memblock2);
VARNEL_API float VARNEL_CALL MakeStencilPSD(const char* text, double value, char* memblock1, char* memblock2);

/* Made from the library's own tables (scripts/update-status-text): the name block's size, the status codes. */
/* A block of this many bytes receives any name GetFile hands out, with its zero byte. */
#define VARNEL_NAME_BLOCK_BYTES 260

/* The status codes. */
#define VARNEL_STATUS_OK                      (0.0f)
#define VARNEL_STATUS_CANNOT_READ             (-1.0f)
#define VARNEL_STATUS_BAD_VERSION             (-2.0f)
#define VARNEL_STATUS_UNSUPPORTED             (-3.0f)
#define VARNEL_STATUS_NO_MORE_ENTRIES         (-3.0f)
#define VARNEL_STATUS_COMPRESSED              (-4.0f)
#define VARNEL_STATUS_CANNOT_WRITE            (-5.0f)
#define VARNEL_STATUS_SIZE_MISMATCH           (-6.0f)
#define VARNEL_STATUS_OUT_OF_MEMORY           (-7.0f)
#define VARNEL_STATUS_BAD_THUMBNAIL_SIZE      (-8.0f)
#define VARNEL_STATUS_TOO_SMALL               (-9.0f)
#define VARNEL_STATUS_NO_PROJECT              (-9.0f)
#define VARNEL_STATUS_COUNT_FILE              (-15.0f)
/* end of the status codes */

#ifdef __cplusplus
}
#endif

#endif /* VARNEL_H */
