// The compiled-in settings of the program and the per-density and per-track tables.
#include "drive.h"

unsigned char drive = 8;
static char default_adapter[] = "";  // writable: the library takes a non-const name
char* cbm_adapter = default_adapter;
int use_floppycode_srq = 2;
int drivetype = 1571;
int use_floppycode_ihs = 0;
int override_srq = 0;
int extended_parallel_test = 0;

const unsigned char bitrate_value[4] = {0x00, 0x20, 0x40, 0x60};
const unsigned char density_branch[4] = {0xB1, 0xB5, 0xB7, 0xB9};

// Default density per track: zone 3 for tracks 1-17, 2 for 18-24, 1 for 25-30, 0 for 31-35,
// and 2 again for the tracks behind 35.
const unsigned char speed_map[43] = {
    0,                                                  // track 0
    3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3,  // 1-17
    2, 2, 2, 2, 2, 2, 2,                                // 18-24
    1, 1, 1, 1, 1, 1,                                   // 25-30
    0, 0, 0, 0, 0,                                      // 31-35
    2, 2, 2, 2, 2, 2, 2,                                // 36-42
};
