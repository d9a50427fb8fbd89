// Shared link state, the six burst transfer functions, the command frame, and the
// process handlers of the test driver.
#include "drive.h"

#include <string.h>

#include "msleep.h"

CBM_FILE fd = 0;
FILE *fplog = nullptr;
const unsigned char *floppy_code = nullptr;
int floppybytes = 0;

// The transfer mode is read at every call: a caller may switch it between two transfers.

int burst_read(CBM_FILE f)
{
    unsigned char c = use_floppycode_srq ? cbm_srq_burst_read(f) : cbm_parallel_burst_read(f);
    return c;  // zero-extended: always 0 to 255
}

int burst_write(CBM_FILE f, unsigned char c)
{
    // The library's single-byte writes give no result; there is nothing to pass up.
    if (use_floppycode_srq)
        cbm_srq_burst_write(f, c);
    else
        cbm_parallel_burst_write(f, c);
    return 0;
}

int burst_read_n(CBM_FILE f, unsigned char *buf, unsigned int length)
{
    return use_floppycode_srq ? cbm_srq_burst_read_n(f, buf, length)
                              : cbm_parallel_burst_read_n(f, buf, length);
}

int burst_write_n(CBM_FILE f, unsigned char *buf, unsigned int length)
{
    return use_floppycode_srq ? cbm_srq_burst_write_n(f, buf, length)
                              : cbm_parallel_burst_write_n(f, buf, length);
}

int burst_read_track(CBM_FILE f, unsigned char *buf, unsigned int length)
{
    return use_floppycode_srq ? cbm_srq_burst_read_track(f, buf, length)
                              : cbm_parallel_burst_read_track(f, buf, length);
}

int burst_write_track(CBM_FILE f, unsigned char *buf, unsigned int length)
{
    return use_floppycode_srq ? cbm_srq_burst_write_track(f, buf, length)
                              : cbm_parallel_burst_write_track(f, buf, length);
}

enum { FRAME_SIZE = 32, FRAME_HEAD = 5, FRAME_MAX_ARGS = FRAME_SIZE - FRAME_HEAD };

void send_vesk_cmd(CBM_FILE f, unsigned char cmd, const unsigned char *args, int count)
{
    unsigned char frame[FRAME_SIZE];
    memset(frame, 0, sizeof frame);
    frame[1] = 0x55;  // sync preamble $00 $55 $AA $FF
    frame[2] = 0xAA;
    frame[3] = 0xFF;
    frame[4] = cmd;

    // A negative count would make the copy below run far out of the frame: refuse it
    // like a count that does not fit.
    if (count > FRAME_MAX_ARGS || count < 0) {
        printf("send_vesk_cmd: too many args %d\n", count);
        return;
    }
    if (count != 0 && args != nullptr)
        memcpy(frame + FRAME_HEAD, args, (size_t)count);

    burst_write_n(f, frame, (unsigned int)(count + FRAME_HEAD));
}

void handle_exit(void)
{
    // leave sends the drive program back to the drive's DOS; it answers nothing.
    send_vesk_cmd(fd, CMD_LEAVE, nullptr, 0);
    kestrum_msleep(50);
    printf("Resetting drive...\n");
    cbm_reset(fd);
    cbm_driver_close(fd);
    printf("Cleaning up...\n");
}

void handle_signals(int sig)
{
    (void)sig;  // a keyboard interrupt must not stop a running test
}
