// The seventeen commands the host calls by name, as varnel.h declares them for
// hosts: every one has the host's single shape, a text pointer, a double, two
// memory blocks and a float result; cdecl, exported undecorated. Each is a thin
// layer over one routine.
#pragma once

#define VARNEL_BUILDING_MODULE
#include "varnel.h"

#define VARNEL_EXPORT VARNEL_API
