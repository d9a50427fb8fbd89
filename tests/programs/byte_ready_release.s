; The 1571's byte ready on VIA1 PA7 against the VIA2 accesses that may let go of it. With SOE
; on and the motor on, it waits five times for byte ready on the V flag (at most 3 cycles
; late), makes one kind of VIA2 access and stores $180F as read at most 15 cycles after the
; edge (inside the byte time) at $10-$14:
;   $10  after a read of IFR and a store to PCR (not port registers)
;   $11  after a read of port B ($1C00)
;   $12  after a read of port A ($1C01)
;   $13  after a read of port A without handshake ($1C0F)
;   $14  after a store to port A ($1C01)
        .include "hardware.inc"
        .include "start_reading.inc"

.macro wait_byte
        clv
:       bvc :-
.endmacro

        start_reading
        ldx #$EE
        wait_byte
        lda via2_ifr
        stx via2_pcr
        lda via1_porta_nohs
        sta $10
        wait_byte
        lda via2_portb
        lda via1_porta_nohs
        sta $11
        wait_byte
        lda via2_porta
        lda via1_porta_nohs
        sta $12
        wait_byte
        lda via2_porta_nohs
        lda via1_porta_nohs
        sta $13
        wait_byte
        sta via2_porta
        lda via1_porta_nohs
        sta $14
spin:   jmp spin
