// Identification, bump and reset of a drive through its DOS command channel.
#include "drive.h"

#include <stdlib.h>
#include <string.h>

#include "msleep.h"

namespace {

enum : unsigned char { COMMAND_CHANNEL = 15 };
enum { STATUS_BYTES = 500, MODEL_DIGIT = 18, BUMP_POLLS = 10 };

void log_line(const char* text) {
  printf("%s", text);
  if (fplog != nullptr) fprintf(fplog, "%s", text);
}

}  // namespace

void read_version(CBM_FILE f, unsigned char drv, char* status, size_t size) {
  // LDA #$73, JMP $E6C1 at $0300: the ROM builds message 73, the DOS version text.
  static const unsigned char probe[11] = {'M',  '-',  'W',  0x00, 0x03, 0x05,
                                          0xA9, 0x73, 0x4C, 0xC1, 0xE6};
  static const unsigned char start[5] = {'M', '-', 'E', 0x00, 0x03};
  cbm_exec_command(f, drv, probe, sizeof probe);
  cbm_exec_command(f, drv, start, sizeof start);

  // Cleared first, and terminated whatever the driver wrote, so that a short text is
  // never judged by bytes behind its end.
  memset(status, 0, size);
  cbm_device_status(f, drv, status, size);
  status[size - 1] = '\0';
}

int init_floppy(CBM_FILE f, unsigned char drv, int bump) {
  static const unsigned char start[5] = {'M', '-', 'E', 0x00, 0x03};
  char status[STATUS_BYTES];
  read_version(f, drv, status, sizeof status);

  char line[STATUS_BYTES + 32];
  snprintf(line, sizeof line, "Drive Version: %s\n", status);
  log_line(line);

  if (status[0] == '9') {
    printf("Driver error.  Non-existent device or other problem...");
    fflush(stdout);
    return 0;
  }

  // The model digit is index 18 of the version message ("73,CBM DOS V3.0 1571,00,00").
  // A text too short to have one is no version message of a 1571: such a drive is taken
  // as a 1541, which leaves the transfer mode alone.
  size_t length = strlen(status);
  if (length > MODEL_DIGIT && status[MODEL_DIGIT] == '7') {
    drivetype = 1571;
    if (!override_srq) use_floppycode_srq = 1;
  } else {
    drivetype = 1541;
  }

  snprintf(line, sizeof line, "Drive type: %d\n", drivetype);
  log_line(line);

  // The transfer mode is now the one the program will use: a plugin without that family
  // would crash the library's burst calls after the upload.
  if (!transfer_family_present()) return 0;

  kestrum_msleep(1000);

  if (bump) perform_bump(f, drv);

  printf("Initializing\n");
  if (drivetype == 1571) cbm_exec_command(f, drv, "U0>M0", 0);
  cbm_exec_command(f, drv, "I0", 0);

  if (upload_code(f, drv) < 0) {
    printf("code upload failed, exiting\n");
    return 0;
  }

  printf("Starting custom drive code...");
  fflush(stdout);  // a progress message: out before the wait
  cbm_exec_command(f, drv, start, sizeof start);
  burst_read(f);  // the drive program's start-up acknowledge byte
  printf("Started!\n");

  if (!test_par_port(f)) {
    printf("Failed port transfer test. Check cabling.\n");
    return 0;
  }
  printf("Passed basic communication test.\n");

  if (extended_parallel_test) {
    if (!verify_floppy(f)) {
      printf("Failed code verification test. Check cabling.\n");
      return 0;
    }
    printf("Passed code verification test.\n");
  }
  return 1;
}

void perform_bump(CBM_FILE f, unsigned char drv) {
  // Track 1 sector 0 into buffer 0's job cells $0006/$0007, then job code $C0 (bump)
  // into $0000; the DOS replaces the job code by the job's result when it is done.
  static const unsigned char seek[8] = {'M', '-', 'W', 0x06, 0x00, 0x02, 0x01, 0x00};
  static const unsigned char job[7] = {'M', '-', 'W', 0x00, 0x00, 0x01, 0xC0};
  static const unsigned char poll[5] = {'M', '-', 'R', 0x00, 0x00};

  printf("Bumping...\n");
  if (cbm_exec_command(f, drv, seek, sizeof seek) != 0) {
    printf("seek track 1 failed, exiting\n");
    exit(4);
  }
  if (cbm_exec_command(f, drv, job, sizeof job) != 0) {
    printf("bump command failed, exiting\n");
    exit(4);
  }
  kestrum_msleep(2000);

  unsigned char status = 0xC0;  // bit 7 set: the job is still running
  for (int polls = 0; polls < BUMP_POLLS && (status & 0x80); polls++) {
    kestrum_msleep(500);
    if (cbm_exec_command(f, drv, poll, sizeof poll) != 0) {
      printf("bump m-r failed, exiting\n");
      exit(4);
    }
    int r = cbm_talk(f, drv, COMMAND_CHANNEL);
    if (r != 0) {
      printf("bump talk failed: %d\n", r);
      exit(4);
    }
    r = cbm_raw_read(f, &status, 1);
    cbm_untalk(f);
    if (r != 1) {
      printf("bump raw read failed: %d\n", r);
      exit(4);
    }
  }
  if (status != 1) {
    printf("bump status was error: %#x\n", (unsigned)status);
    exit(4);
  }
}

int reset_floppy(CBM_FILE f, unsigned char drv) {
  motor_on(f);
  step_to_halftrack(f, 36);
  send_vesk_cmd(f, CMD_LEAVE, nullptr, 0);  // back to the DOS; no reply
  printf("drive reset...\n");
  kestrum_msleep(5000);

  cbm_listen(f, drv, COMMAND_CHANNEL);
  int r = cbm_raw_write(f, "I", 1);
  if (r < 0) {
    printf("reset_floppy: error %d initializing\n", r);
    return r;
  }
  cbm_unlisten(f);
  kestrum_msleep(5000);

  // Restart the program still in drive memory; its start-up acknowledge byte is left
  // for the caller.
  static const unsigned char start[5] = {'M', '-', 'E', 0x00, 0x03};
  cbm_listen(f, drv, COMMAND_CHANNEL);
  r = cbm_raw_write(f, start, sizeof start);
  if (r < 0) {
    printf("reset_floppy: error %d sending cmd\n", r);
    return r;
  }
  cbm_unlisten(f);
  return 0;
}
