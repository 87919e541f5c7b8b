/* A small host for Varnel.dll, written the way a host application's script calls
 * the library: load the DLL by file name, find each export by name, and call it
 * with the four arguments (string, real, string, string) for a real back.
 * docs/HOST-GUIDE.md shows the same sequence in a host script's notation.
 *
 * Run it in a folder of its own, with Varnel.dll beside it: it writes a few
 * sample documents and project members there first (the files a script would
 * already have), then calls all seventeen exports group by group, printing each
 * result. The exit status is 0 when every status is the one expected, 1 when
 * one is not, 2 when the DLL or an export cannot be found.
 *
 * Build: i686-w64-mingw32-gcc -O2 -o host_example.exe host_example.c
 * (a 32-bit program: the DLL is 32-bit and loads only into a 32-bit process). */
#include <stdio.h>
#include <string.h>
#include <windows.h>

/* The one shape of every export: cdecl, four arguments, a float back. */
typedef float(__cdecl* HostCommand)(const char* text, double value, char* memblock1, char* memblock2);

static HMODULE library;
static int unexpected;

static HostCommand Find(const char* name)
{
    HostCommand command = (HostCommand)(void (*)(void))GetProcAddress(library, name);
    if (command == NULL) {
        printf("Varnel.dll has no export named %s\n", name);
        ExitProcess(2);
    }
    return command;
}

/* Calls an export that returns a status and checks it against the one expected. */
static float Call(const char* name, const char* text, double value, char* memblock1, float expected)
{
    const float status = Find(name)(text, value, memblock1, ""); /* no export reads memblock2 */
    printf("%-16s -> %g%s\n", name, (double)status, status == expected ? "" : "   UNEXPECTED");
    if (status != expected) unexpected = 1;
    return status;
}

/* Calls an export that returns a measurement. */
static float Measure(const char* name)
{
    static char unused[260];
    const float measurement = Find(name)("", 0.0, unused, "");
    printf("%-16s -> %g\n", name, (double)measurement);
    return measurement;
}

/* ---- Setup: the files a script would already have ---------------------------------- */

static void PutBE(FILE* file, unsigned long value, int bytes)
{
    while (bytes-- > 0) fputc((int)((value >> (8 * bytes)) & 0xff), file);
}

/* A 100 x 100 8-bit RGB document, raw image data: one colour with a square of another. */
static void WriteDocument(const char* path, unsigned long background, unsigned long square)
{
    FILE* file = fopen(path, "wb");
    int channel, row, column;
    if (file == NULL) {
        printf("cannot write %s\n", path);
        ExitProcess(2);
    }
    fwrite("8BPS", 1, 4, file);
    PutBE(file, 1, 2);                               /* version */
    PutBE(file, 0, 6);                               /* reserved */
    PutBE(file, 3, 2);                               /* channels */
    PutBE(file, 100, 4);                             /* height */
    PutBE(file, 100, 4);                             /* width */
    PutBE(file, 8, 2);                               /* bits per channel */
    PutBE(file, 3, 2);                               /* colour mode: RGB */
    PutBE(file, 0, 4);                               /* colour mode data */
    PutBE(file, 0, 4);                               /* image resources */
    PutBE(file, 0, 4);                               /* layer and mask information */
    PutBE(file, 0, 2);                               /* compression: raw */
    for (channel = 0; channel < 3; ++channel) {      /* red plane, green plane, blue plane */
        for (row = 0; row < 100; ++row) {
            for (column = 0; column < 100; ++column) {
                const int inSquare = row >= 30 && row < 70 && column >= 30 && column < 70;
                const unsigned long colour = inSquare ? square : background;
                fputc((int)((colour >> (8 * (2 - channel))) & 0xff), file);
            }
        }
    }
    fclose(file);
}

static void WriteText(const char* path, const char* text)
{
    FILE* file = fopen(path, "wb");
    if (file == NULL) ExitProcess(2);
    fputs(text, file);
    fclose(file);
}

/* ---- The host's sequence ---------------------------------------------------------- */

int main(void)
{
    const unsigned long white = 16777215, red = 16711680, blue = 255, black = 0;
    char memblock1[260]; /* at least 260 bytes: GetFile writes a name of up to 259 characters */
    float status;

    library = LoadLibraryA("Varnel.dll");
    if (library == NULL) {
        printf("cannot load Varnel.dll (error %lu); is it beside this program?\n", GetLastError());
        return 2;
    }

    WriteDocument("picture.psd", white, red);
    WriteDocument("stencil.psd", white, red);
    WriteDocument("thumb.psd", white, red);
    WriteDocument("overlay.psd", black, red);
    WriteDocument("base.psd", white, blue);
    WriteDocument("donor.psd", blue, white);
    WriteText("scene.nwq", "scene notes\r\n");
    WriteText("scene.dat", "scene data\r\n");

    if (Measure("Version") != 1.3f) {                              /* the float nearest 1.3 */
        printf("Version is not 1.3   UNEXPECTED\n");
        unexpected = 1;
    }

    /* One document, written over itself: colour swap, stencil, thumbnail. */
    Call("SetInColor", "", (double)red, memblock1, 0.0f);          /* the colour to look for */
    Call("SwapColorsPSD", "picture.psd", (double)blue, memblock1, 0.0f); /* red pixels become blue */
    Call("MakeStencilPSD", "stencil.psd", (double)black, memblock1, 0.0f); /* all but red becomes black */
    Call("CreateThumbnail", "thumb.psd", 32.0, memblock1, 0.0f);   /* becomes 32 x 32 */

    /* Two documents: the second path goes in memblock1. */
    strcpy(memblock1, "gray.psd");
    Call("RGBtoGrayscale", "picture.psd", 40.0, memblock1, 0.0f);  /* writes gray.psd */
    strcpy(memblock1, "base.psd");
    Call("MergePSDfiles", "overlay.psd", (double)black, memblock1, 0.0f); /* overlay.psd: base with the red square */
    strcpy(memblock1, "base.psd");
    Call("HealPSDfiles", "donor.psd", 1.0, memblock1, 0.0f);       /* donor.psd: base, edges from donor */

    /* A project: members scene.nwq and scene.dat into project.vnx (counts in project.dat), then out as copy.* */
    strcpy(memblock1, "project.vnx");
    Call("SaveVNX", "scene", 0.0, memblock1, 0.0f);
    strcpy(memblock1, "copy");
    Call("OpenVNX", "project.vnx", 0.0, memblock1, 0.0f);

    /* Folder listing: OpenFolder, GetFile until -3, CloseFolder; then a deletion. */
    Call("OpenFolder", ".", 0.0, memblock1, 0.0f);
    for (;;) {
        memblock1[0] = '\0';
        status = Find("GetFile")("", 0.0, memblock1, "");
        if (status != 0.0f) break;
        printf("GetFile          -> 0: %s\n", memblock1);
    }
    printf("GetFile          -> %g (no further entry)%s\n", (double)status, status == -3.0f ? "" : "   UNEXPECTED");
    if (status != -3.0f) unexpected = 1;
    Call("CloseFolder", "", 0.0, memblock1, 0.0f);
    Call("FileDelete", "copy.nwq", 0.0, memblock1, 0.0f);
    Call("FileDelete", "copy.nwq", 0.0, memblock1, -1.0f);         /* already gone: -1 */

    /* Display metrics: measurements, not statuses. */
    Measure("DispSizeH");
    Measure("DispSizeV");
    Measure("GetScreenFactor");

    FreeLibrary(library);
    printf(unexpected ? "some status was not the one expected\n" : "every status as expected\n");
    return unexpected ? 1 : 0;
}
