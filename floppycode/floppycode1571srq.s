; floppycode1571srq: drive program for a 1571 on the fast serial (SRQ) link.
; So far the frame and the SRQ byte routines; its commands are not in yet,
; and every word of its dispatch table (17 commands) is $0000.

        .include "hardware.inc"

link_send    = srq_send
link_receive = srq_receive

        .segment "CODE"
        .include "frame.inc"
        .include "srq_send.inc"
        .include "srq_receive.inc"
        .include "receive_command.inc"

dispatch_table:
        .repeat 17
        .word $0000
        .endrepeat
        .assert sync_preamble - dispatch_table = 17 * 2, error, "dispatch table must hold 17 words"
        .include "table_end.inc"
        .assert program_end <= $0800, error, "program must end below $0800"
