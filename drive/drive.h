// The host drive module: settings, tables and shared link state, the burst transfer
// functions, the command frame, the drive program upload and link tests, the head, motor
// and density commands, and the DOS-level identification, bump and reset of a drive.
#pragma once

#include <stdio.h>

#include "cbm.h"
#include "commands.h"

// ---- Settings (compiled-in values, defined with the test driver) ----

extern unsigned char drive;         // IEC device number of the drive
extern char* cbm_adapter;           // adapter name for cbm_driver_open_ex; empty = default
extern int use_floppycode_srq;      // 0 parallel, 1 SRQ full program, 2 SRQ test program
extern int drivetype;               // 1541 or 1571
extern int use_floppycode_ihs;      // nonzero: the index-hole drive programs
extern int override_srq;            // nonzero: init_floppy keeps the transfer mode on a 1571
extern int extended_parallel_test;  // nonzero: init_floppy also runs verify_floppy

// ---- Tables (read only) ----

extern const unsigned char bitrate_value[4];   // VIA2 $1C00 bits 5-6 per density 0-3
extern const unsigned char density_branch[4];  // select_density first byte, parallel programs
extern const unsigned char speed_map[43];      // default density per track 0-42

// ---- Shared link state ----

extern CBM_FILE fd;                       // the open bus driver
extern FILE* fplog;                       // optional copy of the identification lines
extern const unsigned char* floppy_code;  // the drive program chosen last
extern int floppybytes;                   // size of the drive program last uploaded

// ---- Burst transfer: SRQ functions when use_floppycode_srq is nonzero, else parallel ----

int burst_read(CBM_FILE f);
int burst_write(CBM_FILE f, unsigned char c);
int burst_read_n(CBM_FILE f, unsigned char* buf, unsigned int length);
int burst_write_n(CBM_FILE f, unsigned char* buf, unsigned int length);
int burst_read_track(CBM_FILE f, unsigned char* buf, unsigned int length);
int burst_write_track(CBM_FILE f, unsigned char* buf, unsigned int length);

// The transfer family that use_floppycode_srq chooses ("SRQ" or "parallel"), and the first of
// its adapter plugin entry points that the loaded plugin lacks, or null when it has them all.
// The library's burst _n functions call the single-byte entry point without looking, so a host
// asks before it uses a family. Needs an open driver.
const char* transfer_family(void);
const char* missing_transfer_function(void);
// 1 when the plugin has the whole family; otherwise prints "The adapter plugin NAME has no SRQ
// transfer functions (ENTRY is missing)" and gives 0.
int transfer_family_present(void);

// Sends the frame $00 $55 $AA $FF cmd args... (0 to 27 argument bytes). Reads nothing back.
void send_vesk_cmd(CBM_FILE f, unsigned char cmd, const unsigned char* args, int count);

// ---- Drive program upload and link tests ----

int upload_code(CBM_FILE f, unsigned char drv);
int test_par_port(CBM_FILE f);
int verify_floppy(CBM_FILE f);

// ---- Head, motor and density commands (a drive program must be running) ----

// The density operations return the density sent, or -1 (nothing sent) when the density
// or half-track lies outside the tables.
int set_density(CBM_FILE f, unsigned char density);
int set_bitrate(CBM_FILE f, unsigned char density);
int set_default_bitrate(CBM_FILE f, int halftrack);
void set_full_track(CBM_FILE f);
void motor_on(CBM_FILE f);
void motor_off(CBM_FILE f);
void step_to_halftrack(CBM_FILE f, int halftrack);
int track_capacity(CBM_FILE f);

// ---- Identification, bump and reset over the drive's DOS ----

int init_floppy(CBM_FILE f, unsigned char drv, int bump);
// The version probe of init_floppy: the DOS version message, read as the status text into
// `status` (size bytes, at least 1), always zero-terminated.
void read_version(CBM_FILE f, unsigned char drv, char* status, size_t size);
void perform_bump(CBM_FILE f, unsigned char drv);
int reset_floppy(CBM_FILE f, unsigned char drv);

// ---- Process handlers ----

// Sends the drive program back to the DOS (unless the plugin lacks the transfer family), resets
// the bus and closes the driver.
void handle_exit(void);
void handle_signals(int sig);
