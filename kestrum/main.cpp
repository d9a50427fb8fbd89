// kestrum: tests the SRQ link to a 1571. Uploads the SRQ test program, checks the link with
// a counting pattern and a read-back of the program, selects density 3, then sends 256
// pseudo-random bytes to the drive and reads them back, 100 times.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "drive.h"

namespace {

bool stdout_was_closed = false;

// Registered first, so it runs last, after handle_exit's messages. Output that could not be
// written (a full disk, a closed descriptor) is said on standard error, and a run that passed
// ends with 0 instead of 1: nobody saw it pass. Every other ending already ends with 0.
void check_output(void) {
  int err = 0;
  if (stdout_was_closed)
    err = EBADF;
  else if (fflush(stdout) != 0)
    err = errno;
  if (err == 0 && !ferror(stdout)) return;
  if (err != 0)
    fprintf(stderr, "kestrum: cannot write standard output: %s\n", strerror(err));
  else
    fprintf(stderr, "kestrum: cannot write standard output\n");
  _exit(0);
}

// Prints one result of a track transfer that failed: 0 is the adapter's time-out, a negative
// result an adapter that cannot do it. Both end the run.
[[noreturn]] void track_failed(int result, const char* direction) {
  if (result == 0)
    printf("timeout error %s", direction);
  else
    printf("error %s: the adapter does not support track transfers (%d)", direction, result);
  exit(0);
}

}  // namespace

int main() {
  unsigned char wbuf[256];
  unsigned char rbuf[256];
  unsigned char start_cmd[8];

  // A closed standard output would hand descriptor 1 to the next file the library opens:
  // hold it on /dev/null and report the lost output at exit.
  if (fcntl(STDOUT_FILENO, F_GETFD) == -1 && errno == EBADF) {
    stdout_was_closed = true;
    int null = open("/dev/null", O_WRONLY);
    if (null != -1 && null != STDOUT_FILENO) {
      dup2(null, STDOUT_FILENO);
      close(null);
    }
  }
  atexit(check_output);
  // Each line goes out as it is printed; a message without a line end is flushed where it
  // is printed, so a redirected run that hangs or dies leaves what it had got to.
  setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);

  printf("kestrum - tests SRQ communication code (with 1571 drive)\nBuilt %s %s\n", __DATE__,
         __TIME__);

  if (cbm_driver_open_ex(&fd, cbm_adapter) != 0) {
    printf("Is your cable properly configured?\n");
    exit(0);
  }
  // A plugin without the family would crash the library's burst calls: stop before any of
  // them, with the status of a driver that did not open.
  if (!transfer_family_present()) {
    cbm_driver_close(fd);
    exit(0);
  }

  printf("Initializing\n");
  if (upload_code(fd, drive) < 0) {
    printf("code upload failed, exiting\n");
    return 0;
  }

  // "M-E" $0300: the drive program answers its start with one acknowledge byte.
  printf("Starting custom drive code...");
  fflush(stdout);
  int len = sprintf((char*)start_cmd, "M-E%c%c", 0x00, 0x03);
  cbm_exec_command(fd, drive, start_cmd, (size_t)len);
  burst_read(fd);
  printf("Started!\n");

  // From here on every ending sends the drive back to its DOS and resets the bus.
  atexit(handle_exit);
  signal(SIGINT, handle_signals);

  if (!test_par_port(fd)) {
    printf("Failed port transfer test. Check cabling.\n");
    return 0;
  }
  printf("Passed initial communication test.\n");

  if (!verify_floppy(fd)) {
    printf("Failed code verification test. Check cabling.\n");
    return 0;
  }
  printf("Passed code verification test.\n");

  // Density 3: VIA2 $1C00 = (old AND $9F) OR $60.
  const unsigned char density_args[2] = {0x9F, bitrate_value[3]};
  send_vesk_cmd(fd, CMD_SET_PORT_BITS, density_args, 2);
  burst_read(fd);

  for (unsigned iteration = 1; iteration <= 100; iteration++) {
    printf("\nSending data interation #%d\n", (int)iteration);
    for (unsigned pos = 0; pos < 256; pos++) wbuf[pos] = (unsigned char)(rand() % 256);

    send_vesk_cmd(fd, CMD_LOOPBACK_STORE, nullptr, 0);
    int written = burst_write_track(fd, wbuf, sizeof wbuf);
    if (written <= 0) track_failed(written, "writing");

    printf("\nReading data interation #%d\n", (int)iteration);
    send_vesk_cmd(fd, CMD_LOOPBACK_SEND, nullptr, 0);
    burst_read(fd);  // the byte the program sends ahead of the data
    int got = burst_read_track(fd, rbuf, sizeof rbuf);
    if (got <= 0) track_failed(got, "reading");

    printf("\nComparing data interation #%d\n", (int)iteration);
    for (unsigned pos = 0; pos < 256; pos++) {
      if (wbuf[pos] != rbuf[pos]) {
        printf("POS %d: error %x!=%x\n", (int)pos, wbuf[pos], rbuf[pos]);
        exit(0);
      }
      printf("%x=%x ", wbuf[pos], rbuf[pos]);
    }
    printf("\nFinished Iteration #%d\n", (int)iteration);
  }

  printf("\nPassed comm tests");
  exit(1);
}
