// Choosing and uploading a drive program, and the two link tests that follow its start.
#include "drive.h"

#include <string.h>

#include "floppycode_images.h"

namespace {

// The array floppy_code was last pointed at by upload_code, and its size: verify_floppy
// never compares past the end of the program it compares against.
const unsigned char* chosen_code = nullptr;
size_t chosen_bytes = 0;

enum : unsigned { LOAD_ADDRESS = 0x0300, DUMP_BYTES = 0x0800 - LOAD_ADDRESS };

}  // namespace

int upload_code(CBM_FILE f, unsigned char drv) {
  const unsigned char* code;
  size_t size;
  const char* message;

  if (drivetype == 1541) {
    if (use_floppycode_ihs == 0) {
      code = floppycode1541;
      size = sizeof floppycode1541;
      message = "Sending 1541 parallel support code...\n";
    } else {
      code = floppycode1541ihs;
      size = sizeof floppycode1541ihs;
      message = "Sending 1541 parallel IHS support code...\n";
    }
  } else if (drivetype == 1571) {
    if (use_floppycode_srq == 1) {
      code = floppycode1571srq;
      size = sizeof floppycode1571srq;
      message = "Sending 1571 SRQ support code...\n";
    } else if (use_floppycode_ihs != 0) {
      code = floppycode1571ihs;
      size = sizeof floppycode1571ihs;
      message = "Sending 1571 parallel/IHS support code...\n";
    } else if (use_floppycode_srq == 2) {
      code = floppycode1571srqtest;
      size = sizeof floppycode1571srqtest;
      message = "Sending 1571 SRQ test code...\n";
    } else {
      code = floppycode1571;
      size = sizeof floppycode1571;
      message = "Sending 1571 parallel support code...\n";
    }
  } else {
    printf("Unsupported drive type\n");
    return -1;
  }

  floppy_code = code;
  chosen_code = code;
  chosen_bytes = size;
  printf("%s", message);

  printf("Uploading floppy-side code ($%.4x bytes, $300-$%.3x)...", (unsigned)size,
         (unsigned)(LOAD_ADDRESS + size));
  fflush(stdout);  // a progress message: out before the wait
  int rv = cbm_upload(f, drv, LOAD_ADDRESS, code, size);
  if (rv < 0) return rv;

  floppybytes = (int)size;
  printf("done.\n");
  return 0;
}

int test_par_port(CBM_FILE f) {
  // 256 bytes of counting pattern, then the acknowledge byte. The buffer starts as $FF so
  // that bytes the link did not deliver can never pass (the acknowledge byte must be 0).
  unsigned char buf[257];
  memset(buf, 0xFF, sizeof buf);

  int result = 1;
  printf("Testing communication...");
  fflush(stdout);
  send_vesk_cmd(f, CMD_LINK_TEST, nullptr, 0);
  burst_read_n(f, buf, sizeof buf);
  for (unsigned i = 0; i < 256; i++) {
    if (buf[i] != i) {
      result = 0;
      break;
    }
  }
  if (buf[256] != 0) result = 0;
  printf("done.\n");
  return result;
}

int verify_floppy(CBM_FILE f) {
  // Drive memory $0300-$07FF, then the acknowledge byte.
  unsigned char buf[DUMP_BYTES + 1];
  memset(buf, 0xFF, sizeof buf);

  printf("Testing code upload...");
  fflush(stdout);
  int result = 1;
  send_vesk_cmd(f, CMD_DUMP_MEMORY, nullptr, 0);
  burst_read_n(f, buf, sizeof buf);

  // Compare the size last uploaded, but never past the read-back nor past the end of the
  // program floppy_code points at (an upload that failed after a larger one succeeded
  // leaves floppybytes larger than the array now chosen).
  size_t count = floppybytes > 0 ? (size_t)floppybytes : 0;
  if (count > DUMP_BYTES) count = DUMP_BYTES;
  if (floppy_code == nullptr)
    count = 0;
  else if (floppy_code == chosen_code && count > chosen_bytes)
    count = chosen_bytes;

  for (size_t i = 0; i < count; i++) {
    if (buf[i] != floppy_code[i]) {
      result = 0;
      printf("diff: %d\n", (int)i);
    }
  }
  if (buf[DUMP_BYTES] != 0) result = 0;
  printf("done.\n");
  return result;
}
