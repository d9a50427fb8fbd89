// kestrum: tests the SRQ link to a 1571. Uploads the SRQ test program, checks the link with
// a counting pattern and a read-back of the program, selects density 3, then sends 256
// pseudo-random bytes to the drive and reads them back, 100 times.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>

#include "drive.h"

int main()
{
    unsigned char wbuf[256];
    unsigned char rbuf[256];
    unsigned char start_cmd[8];

    printf("kestrum - tests SRQ communication code (with 1571 drive)\nBuilt %s %s\n", __DATE__,
           __TIME__);

    if (cbm_driver_open_ex(&fd, cbm_adapter) != 0) {
        printf("Is your cable properly configured?\n");
        exit(0);
    }

    printf("Initializing\n");
    if (upload_code(fd, drive) < 0) {
        printf("code upload failed, exiting\n");
        return 0;
    }

    // "M-E" $0300: the drive program answers its start with one acknowledge byte.
    printf("Starting custom drive code...");
    int len = sprintf((char *)start_cmd, "M-E%c%c", 0x00, 0x03);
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
        for (unsigned pos = 0; pos < 256; pos++)
            wbuf[pos] = (unsigned char)(rand() % 256);

        send_vesk_cmd(fd, CMD_LOOPBACK_STORE, nullptr, 0);
        if (burst_write_track(fd, wbuf, sizeof wbuf) == 0) {
            printf("timeout error writing");
            exit(0);
        }

        printf("\nReading data interation #%d\n", (int)iteration);
        send_vesk_cmd(fd, CMD_LOOPBACK_SEND, nullptr, 0);
        burst_read(fd);  // the byte the program sends ahead of the data
        if (burst_read_track(fd, rbuf, sizeof rbuf) == 0) {
            printf("timeout error reading");
            exit(0);
        }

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
