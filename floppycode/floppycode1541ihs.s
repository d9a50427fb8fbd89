; floppycode1541ihs: drive program for a 1541 with a parallel cable and an index-hole sensor.
; So far the frame and the cable's byte routines; its commands are not in yet,
; and every word of its dispatch table (23 commands) is $0000.

        .include "hardware.inc"

par_data     = via1_porta
par_ddr      = via1_ddra
link_send    = parallel_send
link_receive = parallel_receive

        .segment "CODE"
        .include "frame.inc"
        .include "parallel.inc"
        .include "receive_command.inc"

dispatch_table:
        .repeat 23
        .word $0000
        .endrepeat
        .assert sync_preamble - dispatch_table = 23 * 2, error, "dispatch table must hold 23 words"
        .include "table_end.inc"
        .assert program_end <= $0800, error, "program must end below $0800"
