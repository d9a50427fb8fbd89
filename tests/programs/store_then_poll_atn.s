; Interrupts off, $5A to $0500, then a poll of ATN on VIA1 port B (bit 7 reads 1 while ATN is
; held) that goes on as long as ATN is released: one store, then an idle loop.
        .include "hardware.inc"
        sei
        lda #$5A
        sta $0500
poll:   bit via1_portb
        bpl poll
