// Compiled only against an installed OpenCBM: the library's header first, then our own
// declarations. A function whose result or parameters differ from the library's is a second,
// conflicting declaration of a C function and fails the build.
#include <opencbm.h>

#include <stdint.h>

#include <type_traits>

#include "cbm_functions.h"

#if !defined(_WIN32)
static_assert(std::is_same_v<CBM_FILE, intptr_t>, "the driver handle is intptr_t off Windows");
#endif
