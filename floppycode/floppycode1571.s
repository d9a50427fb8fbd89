; floppycode1571: the full drive program for a 1571 with a parallel cable.
; Commands: 0 step_halftrack, 1 set_port_bits, 2 leave, 3 read_track_nowait,
; 4 read_track_sync, 5 read_track_index, 6 select_density, 7 probe_track,
; 8 scan_density, 9 read_port_status, 10 link_test, 11 write_track,
; 12 measure_capacity, 13 fill_disk_sync, 14 dump_memory, 15 fill_track,
; 16 read_track_after_byte.

        .include "hardware.inc"

MODEL        = 1571
par_data     = cia_portb
par_ddr      = cia_ddrb
index_wait   = wait_index_pulse

        .include "par_program.inc"

; Layout, pinned so that a change to it fails the build.
        .assert parallel_send = $0572, error, "parallel_send moved"
        .assert receive_command = $05A1, error, "receive_command moved"
        .assert dispatch_table = $069B, error, "dispatch table moved"
        .assert sync_preamble = $06BD, error, "reversed preamble moved"
        .assert program_end - $0300 = 961, error, "image size changed"
