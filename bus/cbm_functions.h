// Our own declarations of the bus library's functions, with the library's signatures. The
// rig build and the host tests compile against these; the real-library build compiles a unit
// that includes the installed header first and then this one, so that any difference from the
// library's own declarations stops the build (a C function declared twice with different
// types does not compile).
#pragma once

#include <stddef.h>
#include <stdint.h>

// The driver handle. The library defines it as a macro, not a typedef.
#ifndef CBM_FILE
#define CBM_FILE intptr_t
#endif

#ifdef __cplusplus
extern "C" {
#endif

int cbm_driver_open_ex(CBM_FILE* f, char* adapter);
void cbm_driver_close(CBM_FILE f);
int cbm_reset(CBM_FILE f);
int cbm_exec_command(CBM_FILE f, unsigned char dev, const void* cmd, size_t len);
int cbm_upload(CBM_FILE f, unsigned char dev, int adr, const void* prog, size_t size);
int cbm_device_status(CBM_FILE f, unsigned char dev, void* buf, size_t bufsize);
int cbm_listen(CBM_FILE f, unsigned char dev, unsigned char secadr);
int cbm_talk(CBM_FILE f, unsigned char dev, unsigned char secadr);
int cbm_raw_write(CBM_FILE f, const void* buf, size_t size);
int cbm_raw_read(CBM_FILE f, void* buf, size_t size);
int cbm_unlisten(CBM_FILE f);
int cbm_untalk(CBM_FILE f);

// The loaded adapter plugin: the address of one of its entry points (null when the plugin
// does not export it), and the plugin's name for messages. Valid once the driver is open.
void* cbm_get_plugin_function_address(const char* Functionname);
const char* cbm_get_driver_name_ex(char* adapter);

unsigned char cbm_parallel_burst_read(CBM_FILE f);
void cbm_parallel_burst_write(CBM_FILE f, unsigned char c);
int cbm_parallel_burst_read_n(CBM_FILE f, unsigned char* buf, unsigned int length);
int cbm_parallel_burst_write_n(CBM_FILE f, unsigned char* buf, unsigned int length);
int cbm_parallel_burst_read_track(CBM_FILE f, unsigned char* buf, unsigned int length);
int cbm_parallel_burst_write_track(CBM_FILE f, unsigned char* buf, unsigned int length);

unsigned char cbm_srq_burst_read(CBM_FILE f);
void cbm_srq_burst_write(CBM_FILE f, unsigned char c);
int cbm_srq_burst_read_n(CBM_FILE f, unsigned char* buf, unsigned int length);
int cbm_srq_burst_write_n(CBM_FILE f, unsigned char* buf, unsigned int length);
int cbm_srq_burst_read_track(CBM_FILE f, unsigned char* buf, unsigned int length);
int cbm_srq_burst_write_track(CBM_FILE f, unsigned char* buf, unsigned int length);

#ifdef __cplusplus
}
#endif
