// Shared link state, the six burst transfer functions, the command frame, and the
// process handlers of the test driver.
#include "drive.h"

#include <string.h>

#include "msleep.h"

CBM_FILE fd = 0;
FILE* fplog = nullptr;
const unsigned char* floppy_code = nullptr;
int floppybytes = 0;

// The transfer mode is read at every call: a caller may switch it between two transfers.

int burst_read(CBM_FILE f) {
  unsigned char c = use_floppycode_srq ? cbm_srq_burst_read(f) : cbm_parallel_burst_read(f);
  return c;  // zero-extended: always 0 to 255
}

int burst_write(CBM_FILE f, unsigned char c) {
  // The library's single-byte writes give no result; there is nothing to pass up.
  if (use_floppycode_srq)
    cbm_srq_burst_write(f, c);
  else
    cbm_parallel_burst_write(f, c);
  return 0;
}

int burst_read_n(CBM_FILE f, unsigned char* buf, unsigned int length) {
  return use_floppycode_srq ? cbm_srq_burst_read_n(f, buf, length)
                            : cbm_parallel_burst_read_n(f, buf, length);
}

int burst_write_n(CBM_FILE f, unsigned char* buf, unsigned int length) {
  return use_floppycode_srq ? cbm_srq_burst_write_n(f, buf, length)
                            : cbm_parallel_burst_write_n(f, buf, length);
}

int burst_read_track(CBM_FILE f, unsigned char* buf, unsigned int length) {
  return use_floppycode_srq ? cbm_srq_burst_read_track(f, buf, length)
                            : cbm_parallel_burst_read_track(f, buf, length);
}

int burst_write_track(CBM_FILE f, unsigned char* buf, unsigned int length) {
  return use_floppycode_srq ? cbm_srq_burst_write_track(f, buf, length)
                            : cbm_parallel_burst_write_track(f, buf, length);
}

const char* transfer_family(void) { return use_floppycode_srq ? "SRQ" : "parallel"; }

const char* missing_transfer_function(void) {
  static const char* const srq[] = {
      "opencbm_plugin_srq_burst_read", "opencbm_plugin_srq_burst_write",
      "opencbm_plugin_srq_burst_read_track", "opencbm_plugin_srq_burst_write_track"};
  static const char* const parallel[] = {
      "opencbm_plugin_parallel_burst_read", "opencbm_plugin_parallel_burst_write",
      "opencbm_plugin_parallel_burst_read_track", "opencbm_plugin_parallel_burst_write_track"};
  const char* const* names = use_floppycode_srq ? srq : parallel;
  for (int i = 0; i < 4; i++)
    if (cbm_get_plugin_function_address(names[i]) == nullptr) return names[i];
  return nullptr;
}

int transfer_family_present(void) {
  const char* missing = missing_transfer_function();
  if (missing == nullptr) return 1;
  printf("The adapter plugin %s has no %s transfer functions (%s is missing)\n",
         cbm_get_driver_name_ex(cbm_adapter), transfer_family(), missing);
  return 0;
}

enum { FRAME_SIZE = 32, FRAME_HEAD = 5, FRAME_MAX_ARGS = FRAME_SIZE - FRAME_HEAD };

void send_vesk_cmd(CBM_FILE f, unsigned char cmd, const unsigned char* args, int count) {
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
  if (count != 0 && args != nullptr) memcpy(frame + FRAME_HEAD, args, (size_t)count);

  burst_write_n(f, frame, (unsigned int)(count + FRAME_HEAD));
}

void handle_exit(void) {
  // leave sends the drive program back to the drive's DOS; it answers nothing. Over a
  // plugin without the family the frame would go through a missing entry point: the reset
  // alone must do then.
  if (missing_transfer_function() == nullptr) {
    send_vesk_cmd(fd, CMD_LEAVE, nullptr, 0);
    kestrum_msleep(50);
  }
  printf("Resetting drive...\n");
  cbm_reset(fd);
  cbm_driver_close(fd);
  printf("Cleaning up...\n");
}

void handle_signals(int sig) {
  (void)sig;  // a keyboard interrupt must not stop a running test
}
