/* A small host for Varnel, written the way a host application's script calls the
 * library: load the module by file name, find each command by name, and call it
 * with the four arguments (string, real, string, string) for a real back. The host
 * guide, HOST-GUIDE.md, shows the same sequence in a host script's notation, and
 * the words this program shows for each status are the guide's.
 *
 * Run it in an empty folder of its own: it writes the sample documents and project
 * members a script would already have, then calls all seventeen commands group by
 * group, printing each result, and provokes each refusal it can to show the
 * status with the words for the user. The module is looked for beside the program
 * (Varnel.dll on Windows, Varnel.so on Linux).
 *
 *   host_example [EDITOR.psd PREPARED.psd]
 *
 * With two arguments it also takes a document as an editor saved it (run-length
 * compressed, with layers) and the same document after "varnel prepare EDITOR.psd
 * PREPARED.psd": the first is refused with -4, the second is recoloured and becomes
 * a 128 x 128 thumbnail of the size the guide gives.
 *
 * The exit status is 0 when every status is the one expected, 1 when one is not,
 * 2 when the module or a command cannot be found.
 *
 * Build, with varnel.h beside it:
 *   Windows (a 32-bit program: the DLL is 32-bit):
 *     i686-w64-mingw32-gcc -O2 -o host_example.exe host_example.c
 *   or linked to the DLL through its import library Varnel.dll.a (GNU ld):
 *     i686-w64-mingw32-gcc -O2 -DVARNEL_LINKED -o host_example.exe host_example.c -L. -lVarnel
 *   Linux:
 *     gcc -O2 -o host_example host_example.c -ldl */
#if !defined(_WIN32)
#define _POSIX_C_SOURCE 200809L
#endif

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "varnel.h"

/* ---- Loading the module: the only part that differs between the platforms ------------ */

#ifdef _WIN32
#include <direct.h>
#include <windows.h>
static void MakeFolder(const char* path) { _mkdir(path); }
#else
#include <dlfcn.h>
#include <sys/stat.h>
static void MakeFolder(const char* path) { mkdir(path, 0777); }
#endif

#if defined(VARNEL_LINKED)
/* Linked to the module (through Varnel.dll.a on Windows): the system loads it with
 * the program, and a command is the function varnel.h declares. */
static int LoadVarnel(const char* program)
{
    (void)program;
    return 1;
}

static VarnelCommand FindVarnelCommand(const char* name)
{
    const struct {
        const char* name;
        VarnelCommand command;
    } commands[] = {
        {"Version", Version},           {"SaveVNX", SaveVNX},
        {"OpenVNX", OpenVNX},           {"OpenFolder", OpenFolder},
        {"GetFile", GetFile},           {"CloseFolder", CloseFolder},
        {"FileDelete", FileDelete},     {"DispSizeH", DispSizeH},
        {"DispSizeV", DispSizeV},       {"GetScreenFactor", GetScreenFactor},
        {"CreateThumbnail", CreateThumbnail}, {"SetInColor", SetInColor},
        {"MergePSDfiles", MergePSDfiles}, {"RGBtoGrayscale", RGBtoGrayscale},
        {"HealPSDfiles", HealPSDfiles}, {"SwapColorsPSD", SwapColorsPSD},
        {"MakeStencilPSD", MakeStencilPSD},
    };
    size_t i;
    for (i = 0; i < sizeof commands / sizeof commands[0]; ++i)
        if (strcmp(commands[i].name, name) == 0) return commands[i].command;
    return NULL;
}

static void UnloadVarnel(void) {}
#elif defined(_WIN32)
static HMODULE module;

static int LoadVarnel(const char* program)
{
    (void)program; /* Windows looks for a DLL named without a path in the program's folder first */
    module = LoadLibraryA("Varnel.dll");
    if (module == NULL) printf("cannot load Varnel.dll (error %lu); is it beside this program?\n", GetLastError());
    return module != NULL;
}

static VarnelCommand FindVarnelCommand(const char* name)
{
    return (VarnelCommand)(void (*)(void))GetProcAddress(module, name);
}

static void UnloadVarnel(void) { FreeLibrary(module); }
#else
static void* module;

static int LoadVarnel(const char* program)
{
    /* dlopen takes a name without a slash from the system's library path, so the
     * module beside the program is named by its folder. */
    char path[4096];
    const char* slash = strrchr(program, '/');
    const size_t folder = slash != NULL ? (size_t)(slash - program) + 1 : 0;
    if (folder + sizeof "Varnel.so" > sizeof path) return 0;
    memcpy(path, folder > 0 ? program : "./", folder > 0 ? folder : 2);
    strcpy(path + (folder > 0 ? folder : 2), "Varnel.so");
    module = dlopen(path, RTLD_NOW);
    if (module == NULL) printf("cannot load %s: %s\n", path, dlerror());
    return module != NULL;
}

static VarnelCommand FindVarnelCommand(const char* name)
{
    VarnelCommand command;
    void* symbol = dlsym(module, name);
    memcpy(&command, &symbol, sizeof command); /* ISO C has no cast from data to function pointer */
    return command;
}

static void UnloadVarnel(void) { dlclose(module); }
#endif

/* ---- What to tell the user: the guide's words for each status this host shows -------- */

/* A row holds for one command, or for a group: "picture", "project", "folder". */
struct StatusWords {
    const char* commands;
    float status;
    const char* words;
};

static const struct StatusWords kWords[] = {
    {"picture", VARNEL_STATUS_CANNOT_READ,
     "A document cannot be read: missing, unreadable, not a PSD file (no \"8BPS\"), or shorter than the header, "
     "sections and planes it declares."},
    {"picture", VARNEL_STATUS_BAD_VERSION, "The PSD version is not 1."},
    {"RGBtoGrayscale", VARNEL_STATUS_UNSUPPORTED,
     "Unsupported document: colour mode data, not RGB, not 8-bit, or fewer than 3 channels."},
    {"CreateThumbnail", VARNEL_STATUS_UNSUPPORTED,
     "Unsupported document: colour mode data, not 8-bit, fewer than 3 channels, or a colour mode that needs more "
     "than three channels (CMYK)."},
    {"picture", VARNEL_STATUS_UNSUPPORTED,
     "Unsupported document: colour mode data, not 8-bit, or fewer than 3 channels."},
    {"picture", VARNEL_STATUS_COMPRESSED, "The image data is compressed."},
    {"picture", VARNEL_STATUS_CANNOT_WRITE,
     "The output cannot be written whole (read-only, missing folder, disk full); no file changed."},
    {"picture", VARNEL_STATUS_SIZE_MISMATCH, "The two documents differ in height or width."},
    {"picture", VARNEL_STATUS_BAD_THUMBNAIL_SIZE, "The thumbnail size is not between 1 and 65535."},
    {"picture", VARNEL_STATUS_TOO_SMALL, "The donor is under 100 x 100 pixels."},
    {"SaveVNX", VARNEL_STATUS_CANNOT_WRITE,
     "The project cannot be written (missing folder, read-only, disk full, a member unreadable or over 4 GiB, or a "
     "project path that ends in \"dat\" or is under 3 characters); no file changed."},
    {"SaveVNX", VARNEL_STATUS_COUNT_FILE,
     "The count file cannot be written (read-only, a folder in its place, disk full) or another program keeps the "
     "project locked past the wait: no file changed; only a count file that fails in the last step leaves the new "
     "project file in place, which opens whole."},
    {"OpenVNX", VARNEL_STATUS_COUNT_FILE,
     "The count file is missing, read-only or shorter than 104 bytes, the project path is too short to have one, or "
     "another program keeps the project locked past the wait; nothing written."},
    {"OpenVNX", VARNEL_STATUS_NO_PROJECT,
     "The project file is missing, read-only, shorter than its counts or fails to read part-way; nothing written."},
    {"OpenVNX", VARNEL_STATUS_CANNOT_WRITE,
     "A member file cannot be written (missing folder, read-only, a folder in its place, disk full); the earlier "
     "members are written."},
    {"OpenFolder", VARNEL_STATUS_CANNOT_READ, "The folder cannot be listed."},
    {"GetFile", VARNEL_STATUS_CANNOT_READ, "No folder is open, or no block to write the name into."},
    {"GetFile", VARNEL_STATUS_NO_MORE_ENTRIES, "No further entry."},
    {"CloseFolder", VARNEL_STATUS_CANNOT_READ, "No folder is open."},
    {"FileDelete", VARNEL_STATUS_CANNOT_READ,
     "The file was not deleted (missing, read-only, in use, or a folder: folders are never deleted)."},
};

static const char* GroupOf(const char* command)
{
    if (strcmp(command, "SaveVNX") == 0 || strcmp(command, "OpenVNX") == 0) return "project";
    if (strstr("OpenFolder GetFile CloseFolder FileDelete", command) != NULL) return "folder";
    return "picture";
}

static const char* WordsFor(const char* command, float status)
{
    size_t i;
    for (i = 0; i < sizeof kWords / sizeof kWords[0]; ++i) /* the command's own row first */
        if (kWords[i].status == status && strcmp(kWords[i].commands, command) == 0) return kWords[i].words;
    for (i = 0; i < sizeof kWords / sizeof kWords[0]; ++i)
        if (kWords[i].status == status && strcmp(kWords[i].commands, GroupOf(command)) == 0) return kWords[i].words;
    return "(no words for this status)";
}

/* ---- Calling the commands ----------------------------------------------------------------- */

static int unexpected;

static VarnelCommand Find(const char* name)
{
    VarnelCommand command = FindVarnelCommand(name);
    if (command == NULL) {
        printf("the module has no command named %s\n", name);
        exit(2);
    }
    return command;
}

/* Calls a command that returns a status, shows it (with the words for a failure) and
 * checks it against the one expected. */
static float Call(const char* name, const char* text, double value, char* memblock1, float expected)
{
    const float status = Find(name)(text, value, memblock1, NULL); /* no command reads memblock2 */
    if (status == VARNEL_STATUS_OK)
        printf("%-16s -> 0", name);
    else
        printf("%-16s -> %g: %s", name, (double)status, WordsFor(name, status));
    printf("%s\n", status == expected ? "" : "   UNEXPECTED");
    if (status != expected) unexpected = 1;
    return status;
}

/* Calls a command that returns a measurement. */
static float Measure(const char* name)
{
    const float measurement = Find(name)(NULL, 0.0, NULL, NULL); /* these read no argument */
    printf("%-16s -> %g\n", name, (double)measurement);
    return measurement;
}

static void Expect(int holds, const char* what)
{
    printf("%s%s\n", what, holds ? "" : "   UNEXPECTED");
    if (!holds) unexpected = 1;
}

/* ---- Files: the documents and members a script would already have ------------------------- */

static long FileBytes(const char* path)
{
    FILE* file = fopen(path, "rb");
    long length = -1;
    if (file != NULL && fseek(file, 0, SEEK_END) == 0) length = ftell(file);
    if (file != NULL) fclose(file);
    return length;
}

static int SameBytes(const char* pathA, const char* pathB)
{
    FILE* a = fopen(pathA, "rb");
    FILE* b = fopen(pathB, "rb");
    int same = a != NULL && b != NULL;
    while (same) {
        const int byteA = fgetc(a);
        const int byteB = fgetc(b);
        same = byteA == byteB;
        if (byteA == EOF) break;
    }
    if (a != NULL) fclose(a);
    if (b != NULL) fclose(b);
    return same;
}

static void PutBE(FILE* file, unsigned long value, int bytes)
{
    while (bytes-- > 0) fputc((int)((value >> (8 * bytes)) & 0xff), file);
}

/* A square document with raw image data: one colour with a square of another in
 * the middle. version 1, depth 8, mode 3 (RGB), compression 0 make one every command
 * reads; other values make the documents the commands refuse. */
struct Recipe {
    unsigned long side, background, square;
    int version, depth, mode, compression;
};

static void WriteDocument(const char* path, struct Recipe recipe)
{
    const int channels = recipe.mode == 4 ? 4 : 3; /* CMYK has four */
    FILE* file = fopen(path, "wb");
    unsigned long row, column;
    int channel;
    if (file == NULL) {
        printf("cannot write %s\n", path);
        exit(2);
    }
    fwrite("8BPS", 1, 4, file);
    PutBE(file, (unsigned long)recipe.version, 2);
    PutBE(file, 0, 6); /* reserved */
    PutBE(file, (unsigned long)channels, 2);
    PutBE(file, recipe.side, 4); /* height */
    PutBE(file, recipe.side, 4); /* width */
    PutBE(file, (unsigned long)recipe.depth, 2);
    PutBE(file, (unsigned long)recipe.mode, 2);
    PutBE(file, 0, 4); /* colour mode data */
    PutBE(file, 0, 4); /* image resources */
    PutBE(file, 0, 4); /* layer and mask information */
    PutBE(file, (unsigned long)recipe.compression, 2);
    for (channel = 0; channel < channels; ++channel) { /* one plane after another: red, green, blue */
        for (row = 0; row < recipe.side; ++row) {
            for (column = 0; column < recipe.side; ++column) {
                const int inSquare = row >= recipe.side * 3 / 10 && row < recipe.side * 7 / 10 &&
                                     column >= recipe.side * 3 / 10 && column < recipe.side * 7 / 10;
                const unsigned long colour = inSquare ? recipe.square : recipe.background;
                const int sample = channel < 3 ? (int)((colour >> (8 * (2 - channel))) & 0xff) : 0;
                fputc(sample, file);
                if (recipe.depth == 16) fputc(sample, file);
            }
        }
    }
    fclose(file);
}

static void WriteText(const char* path, const char* text)
{
    FILE* file = fopen(path, "wb");
    if (file == NULL) exit(2);
    fputs(text, file);
    fclose(file);
}

/* The bytes CreateThumbnail writes for a document: everything before its image data
 * (the header, its three sections with their lengths, the compression word) and three
 * planes of size x size bytes. A script can check the room for them first. */
static double ThumbnailBytes(const char* path, unsigned long size)
{
    FILE* file = fopen(path, "rb");
    unsigned char length[4];
    double at = 26; /* the header */
    int section;
    if (file == NULL) return -1;
    for (section = 0; section < 3; ++section) { /* colour mode data, image resources, layers */
        if (fseek(file, (long)at, SEEK_SET) != 0 || fread(length, 1, 4, file) != 4) {
            fclose(file);
            return -1;
        }
        at += 4 + (double)(((unsigned long)length[0] << 24) | ((unsigned long)length[1] << 16) |
                           ((unsigned long)length[2] << 8) | length[3]);
    }
    fclose(file);
    return at + 2 + 3.0 * (double)size * (double)size;
}

/* ---- The host's sequence ------------------------------------------------------------------ */

int main(int argc, char** argv)
{
    const unsigned long white = 16777215, red = 16711680, blue = 255, black = 0;
    const struct Recipe rgb = {100, 16777215, 16711680, 1, 8, 3, 0};
    struct Recipe recipe;
    char memblock1[VARNEL_NAME_BLOCK_BYTES]; /* GetFile writes a name of up to 259 characters and its zero */
    float status, version;
    double expectedBytes;

    if (!LoadVarnel(argv[0])) return 2;

    /* The version: the float nearest 1.3, 1.2999999523..., which is not 1.3 in
     * double arithmetic. Compare it with a tolerance, or with (float)1.3: a cast
     * rounds to a float, where 1.3f may be held more precisely (C on x87). */
    version = Measure("Version");
    Expect(version > 1.2995 && version < 1.3005 && version == (float)1.3, "Version is 1.3");

    WriteDocument("picture.psd", rgb);
    WriteDocument("stencil.psd", rgb);
    WriteDocument("thumb.psd", rgb);
    recipe = rgb; recipe.background = black;
    WriteDocument("overlay.psd", recipe);
    recipe = rgb; recipe.square = blue;
    WriteDocument("base.psd", recipe);
    recipe = rgb; recipe.background = blue; recipe.square = white;
    WriteDocument("donor.psd", recipe);
    recipe = rgb; recipe.side = 50;
    WriteDocument("small.psd", recipe);
    recipe = rgb; recipe.version = 2;
    WriteDocument("version-2.psd", recipe);
    recipe = rgb; recipe.depth = 16;
    WriteDocument("16-bit.psd", recipe);
    recipe = rgb; recipe.mode = 4;
    WriteDocument("cmyk.psd", recipe);
    recipe = rgb; recipe.compression = 1;
    WriteDocument("compressed.psd", recipe);
    WriteText("scene.nwq", "scene notes\r\n");
    WriteText("scene.dat", "scene data\r\n");
    WriteText("scene1.nwq", "the first pair\r\n");

    /* One document, written over itself: colour swap, stencil, thumbnail. */
    printf("\n== one document\n");
    Call("SetInColor", NULL, (double)red, NULL, 0.0f);                        /* the colour to look for */
    Call("SwapColorsPSD", "picture.psd", (double)blue, NULL, 0.0f);           /* red pixels become blue */
    Call("MakeStencilPSD", "stencil.psd", (double)black, NULL, 0.0f);         /* all but red becomes black */
    expectedBytes = ThumbnailBytes("thumb.psd", 32);
    Call("CreateThumbnail", "thumb.psd", 32.0, NULL, 0.0f);                   /* becomes 32 x 32 */
    Expect((double)FileBytes("thumb.psd") == expectedBytes, "thumb.psd has the bytes ThumbnailBytes gave");
    Call("SwapColorsPSD", "missing.psd", (double)blue, NULL, VARNEL_STATUS_CANNOT_READ);
    Call("SwapColorsPSD", "version-2.psd", (double)blue, NULL, VARNEL_STATUS_BAD_VERSION);
    Call("SwapColorsPSD", "16-bit.psd", (double)blue, NULL, VARNEL_STATUS_UNSUPPORTED);
    Call("SwapColorsPSD", "compressed.psd", (double)blue, NULL, VARNEL_STATUS_COMPRESSED);
    Call("CreateThumbnail", "cmyk.psd", 32.0, NULL, VARNEL_STATUS_UNSUPPORTED);
    Call("CreateThumbnail", "thumb.psd", 0.0, NULL, VARNEL_STATUS_BAD_THUMBNAIL_SIZE);

    /* Two documents: the second path goes in memblock1. */
    printf("\n== two documents\n");
    strcpy(memblock1, "gray.psd");
    Call("RGBtoGrayscale", "picture.psd", 40.0, memblock1, 0.0f);             /* writes gray.psd */
    strcpy(memblock1, "gray-again.psd");
    Call("RGBtoGrayscale", "gray.psd", 40.0, memblock1, VARNEL_STATUS_UNSUPPORTED);
    strcpy(memblock1, "no-such-folder/gray.psd");
    Call("RGBtoGrayscale", "picture.psd", 40.0, memblock1, VARNEL_STATUS_CANNOT_WRITE);
    strcpy(memblock1, "base.psd");
    Call("MergePSDfiles", "overlay.psd", (double)black, memblock1, 0.0f);    /* overlay.psd: base with the red square */
    strcpy(memblock1, "small.psd");
    Call("MergePSDfiles", "donor.psd", (double)black, memblock1, VARNEL_STATUS_SIZE_MISMATCH);
    strcpy(memblock1, "base.psd");
    Call("HealPSDfiles", "donor.psd", 1.0, memblock1, 0.0f);                  /* donor.psd: base, edges from donor */
    Call("HealPSDfiles", "small.psd", 1.0, memblock1, VARNEL_STATUS_TOO_SMALL);

    /* A project saved in a new folder and opened in another: scene.nwq, scene.dat and
     * scene1.nwq into projects/scene.vnx (counts in projects/scene.dat), then out again
     * as restored/copy.nwq and so on, byte for byte. */
    printf("\n== projects\n");
    MakeFolder("projects");
    MakeFolder("restored");
    strcpy(memblock1, "projects/scene.vnx");
    Call("SaveVNX", "scene", 0.0, memblock1, 0.0f);
    strcpy(memblock1, "restored/copy");
    Call("OpenVNX", "projects/scene.vnx", 0.0, memblock1, 0.0f);
    Expect(SameBytes("scene.nwq", "restored/copy.nwq") && SameBytes("scene.dat", "restored/copy.dat") &&
               SameBytes("scene1.nwq", "restored/copy1.nwq") && FileBytes("restored/copy1.dat") < 0,
           "restored/copy.nwq, copy.dat and copy1.nwq are the members, byte for byte; no copy1.dat");
    strcpy(memblock1, "projects/nothing.vnx");
    Call("SaveVNX", "no-member-has-this-prefix", 0.0, memblock1, 0.0f);        /* a project of 0 bytes */
    Expect(FileBytes("projects/nothing.vnx") == 0 && FileBytes("projects/nothing.dat") == 104,
           "projects/nothing.vnx has 0 bytes, its count file 104");
    strcpy(memblock1, "no-such-folder/scene.vnx");
    Call("SaveVNX", "scene", 0.0, memblock1, VARNEL_STATUS_CANNOT_WRITE);
    MakeFolder("projects/blocked.dat");                                       /* a folder where the count file goes */
    strcpy(memblock1, "projects/blocked.vnx");
    Call("SaveVNX", "scene", 0.0, memblock1, VARNEL_STATUS_COUNT_FILE);
    strcpy(memblock1, "no-such-folder/copy");
    Call("OpenVNX", "projects/scene.vnx", 0.0, memblock1, VARNEL_STATUS_CANNOT_WRITE);
    strcpy(memblock1, "restored/copy");
    Call("OpenVNX", "projects/missing.vnx", 0.0, memblock1, VARNEL_STATUS_COUNT_FILE);
    Call("OpenVNX", "projects/blocked.vnx", 0.0, memblock1, VARNEL_STATUS_COUNT_FILE);
    strcpy(memblock1, "projects/gone.vnx");
    Call("SaveVNX", "scene", 0.0, memblock1, 0.0f);
    Call("FileDelete", "projects/gone.vnx", 0.0, NULL, 0.0f);                 /* its count file stays */
    strcpy(memblock1, "restored/copy");
    Call("OpenVNX", "projects/gone.vnx", 0.0, memblock1, VARNEL_STATUS_NO_PROJECT);

    /* Folder listing: OpenFolder, GetFile until -3, CloseFolder; then deletions. */
    printf("\n== folders and files\n");
    Call("GetFile", NULL, 0.0, memblock1, VARNEL_STATUS_CANNOT_READ);       /* no folder open yet */
    Call("CloseFolder", NULL, 0.0, NULL, VARNEL_STATUS_CANNOT_READ);
    Call("OpenFolder", "picture.psd", 0.0, NULL, VARNEL_STATUS_CANNOT_READ); /* a file, not a folder */
    Call("OpenFolder", "restored", 0.0, NULL, 0.0f);
    for (;;) {
        memblock1[0] = '\0';
        status = Find("GetFile")(NULL, 0.0, memblock1, NULL);
        if (status != VARNEL_STATUS_OK) break;
        printf("GetFile          -> 0: %s\n", memblock1);
    }
    printf("GetFile          -> %g: %s%s\n", (double)status, WordsFor("GetFile", status),
           status == VARNEL_STATUS_NO_MORE_ENTRIES ? "" : "   UNEXPECTED");
    if (status != VARNEL_STATUS_NO_MORE_ENTRIES) unexpected = 1;
    Call("CloseFolder", NULL, 0.0, NULL, 0.0f);
    Call("FileDelete", "restored/copy.nwq", 0.0, NULL, 0.0f);
    Call("FileDelete", "restored/copy.nwq", 0.0, NULL, VARNEL_STATUS_CANNOT_READ); /* already gone */
    Call("FileDelete", "restored", 0.0, NULL, VARNEL_STATUS_CANNOT_READ);          /* a folder */

    /* Display metrics: measurements, not statuses. */
    printf("\n== display\n");
    Measure("DispSizeH");
    Measure("DispSizeV");
    Measure("GetScreenFactor");

    /* An editor's document: refused as saved, accepted once prepared. */
    if (argc == 3) {
        printf("\n== an editor's document\n");
        Call("SwapColorsPSD", argv[1], (double)blue, NULL, VARNEL_STATUS_COMPRESSED);
        printf("  (run \"varnel prepare %s %s\" once, then use %s)\n", argv[1], argv[2], argv[2]);
        Call("SwapColorsPSD", argv[2], (double)blue, NULL, 0.0f);
        expectedBytes = ThumbnailBytes(argv[2], 128);
        Call("CreateThumbnail", argv[2], 128.0, NULL, 0.0f);
        printf("  the thumbnail: %.0f bytes before its image data and 3 x 128 x 128\n", expectedBytes - 3.0 * 128 * 128);
        Expect((double)FileBytes(argv[2]) == expectedBytes, "the thumbnail has the bytes ThumbnailBytes gave");
    }

    UnloadVarnel();
    printf(unexpected ? "\nsome status was not the one expected\n" : "\nevery status as expected\n");
    return unexpected ? 1 : 0;
}
