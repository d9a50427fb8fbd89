; floppycode1571ihs: drive program for a 1571 with a parallel cable and an
; index-hole sensor on the LED line (bit 3 of $1C00 while bit 3 of $1C02 is 0).
; Commands: 0 step_halftrack, 1 set_port_bits, 2 leave, 6 select_density,
; 7 probe_track, 8 scan_density, 9 read_port_status, 10 link_test,
; 14 dump_memory, 16 enable_index_sensor, 17 disable_index_sensor,
; 18 probe_index_sensor, 19 sample_index_sensor, 20 map_track_density,
; 21 peek_byte, 22 read_track_from_index; 3, 4, 5, 11, 12, 13, 15 have none.

        .include "hardware.inc"

par_data     = cia_portb
par_ddr      = cia_ddrb

        .include "ihs_program.inc"
