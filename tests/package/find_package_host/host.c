/* Loads the module find_package(Varnel) names and calls a few commands through
 * varnel.h, in C90: the header serves a plain C host. */
#include <stdio.h>

#include "varnel.h"

#ifdef _WIN32
#include <windows.h>
#define OPEN(path) LoadLibraryA(path)
#define FIND(module, name) ((VarnelCommand)(void (*)(void))GetProcAddress((HMODULE)(module), name))
#else
#include <dlfcn.h>
#include <string.h>
#define OPEN(path) dlopen(path, RTLD_NOW)
static VarnelCommand FIND(void* module, const char* name)
{
    VarnelCommand command;
    void* symbol = dlsym(module, name);
    memcpy(&command, &symbol, sizeof command);
    return command;
}
#endif

int main(void)
{
    void* module = (void*)OPEN(VARNEL_MODULE_FILE);
    VarnelCommand version, thumbnail, getFile;
    char name[VARNEL_NAME_BLOCK_BYTES];
    if (module == NULL) {
        printf("cannot load %s\n", VARNEL_MODULE_FILE);
        return 2;
    }
    version = FIND(module, "Version");
    thumbnail = FIND(module, "CreateThumbnail");
    getFile = FIND(module, "GetFile");
    if (version == NULL || thumbnail == NULL || getFile == NULL) return 2;
    if (version(NULL, 0.0, NULL, NULL) != 1.3f) return 1;
    if (thumbnail("missing.psd", 0.0, NULL, NULL) != VARNEL_STATUS_BAD_THUMBNAIL_SIZE) return 1;
    if (thumbnail("missing.psd", 32.0, NULL, NULL) != VARNEL_STATUS_CANNOT_READ) return 1;
    if (getFile(NULL, 0.0, name, NULL) != VARNEL_STATUS_CANNOT_READ) return 1;
    printf("find_package host: %s loaded, Version 1.3, statuses as varnel.h names them\n", VARNEL_MODULE_FILE);
    return 0;
}
