// The bus library boundary: the cbm_* functions the host calls.
//
// Built against an installed OpenCBM, this includes the library's own header. Otherwise it
// declares the same functions with the same signatures; the rig (emu/) defines them.
#pragma once

#if defined(KESTRUM_HAVE_OPENCBM)
#include <opencbm.h>
#else

#include <stddef.h>
#include <stdint.h>

// The driver handle. The library defines it as a macro, not a typedef.
#define CBM_FILE intptr_t

#ifdef __cplusplus
extern "C" {
#endif

int cbm_driver_open_ex(CBM_FILE *f, char *adapter);
void cbm_driver_close(CBM_FILE f);
int cbm_reset(CBM_FILE f);
int cbm_exec_command(CBM_FILE f, unsigned char dev, const void *cmd, size_t len);
int cbm_upload(CBM_FILE f, unsigned char dev, int adr, const void *prog, size_t size);
int cbm_device_status(CBM_FILE f, unsigned char dev, void *buf, size_t bufsize);
int cbm_listen(CBM_FILE f, unsigned char dev, unsigned char secadr);
int cbm_talk(CBM_FILE f, unsigned char dev, unsigned char secadr);
int cbm_raw_write(CBM_FILE f, const void *buf, size_t size);
int cbm_raw_read(CBM_FILE f, void *buf, size_t size);
int cbm_unlisten(CBM_FILE f);
int cbm_untalk(CBM_FILE f);

unsigned char cbm_parallel_burst_read(CBM_FILE f);
void cbm_parallel_burst_write(CBM_FILE f, unsigned char c);
int cbm_parallel_burst_read_n(CBM_FILE f, unsigned char *buf, unsigned int length);
int cbm_parallel_burst_write_n(CBM_FILE f, unsigned char *buf, unsigned int length);
int cbm_parallel_burst_read_track(CBM_FILE f, unsigned char *buf, unsigned int length);
int cbm_parallel_burst_write_track(CBM_FILE f, unsigned char *buf, unsigned int length);

unsigned char cbm_srq_burst_read(CBM_FILE f);
void cbm_srq_burst_write(CBM_FILE f, unsigned char c);
int cbm_srq_burst_read_n(CBM_FILE f, unsigned char *buf, unsigned int length);
int cbm_srq_burst_write_n(CBM_FILE f, unsigned char *buf, unsigned int length);
int cbm_srq_burst_read_track(CBM_FILE f, unsigned char *buf, unsigned int length);
int cbm_srq_burst_write_track(CBM_FILE f, unsigned char *buf, unsigned int length);

#ifdef __cplusplus
}
#endif

#endif
