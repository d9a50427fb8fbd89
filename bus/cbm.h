// The bus library boundary: the cbm_* functions the host calls.
//
// Built against an installed OpenCBM, this includes the library's own header. Otherwise it
// declares the same functions with the same signatures (cbm_functions.h); the rig (emu/)
// defines them.
#pragma once

#if defined(KESTRUM_HAVE_OPENCBM)
#include <opencbm.h>
#else
#include "cbm_functions.h"
#endif
