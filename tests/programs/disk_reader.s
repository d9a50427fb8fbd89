; Waits for a SYNC mark and its end and takes the first byte; unless that begins a data block
; ($55, the GCR of $07 and the first nibble) it waits for the next SYNC. Then it stores that
; byte and 255 more at `bytes` and pushes the low byte of VIA1 timer 2 at each (256 pushes fill
; the stack page once round). A byte is waited for on the V flag (byte ready on SO) or, with
; WAIT_PA7 defined, on $180F bit 7 (the 1571's byte-ready line). The loop takes 25 cycles (V
; flag) or 27 (PA7 at 2 MHz): less than a byte time. The test sets `motor_density` (motor bit 2
; and the density in bits 5-6 of VIA2 port B).
        .include "hardware.inc"

bytes = $0500

.macro wait_byte
.ifdef WAIT_PA7
:       bit via1_porta_nohs
        bmi :-
.else
:       bvc :-
        clv
.endif
.endmacro

        sei
        lda #$EE                        ; VIA2: SO on, read mode
        sta via2_pcr
        lda via2_portb
        and #$9F
        ora #$04
motor_density = * - 1
        .export motor_density
        sta via2_portb
        lda #$00                        ; VIA1 timer 2 counts cycles
        sta via1_acr
        lda #$FF
        sta via1_t2_lo
        sta via1_t2_hi
sync:   bit via2_portb                  ; wait for SYNC
        bmi sync
in_sync:
        bit via2_portb                  ; and for its end
        bpl in_sync
        clv
        wait_byte
        lda via2_porta
        cmp #$55
        bne sync
        sta bytes
        lda via1_t2_lo
        pha
        ldx #$01
loop:   wait_byte
        lda via2_porta
        sta bytes, x
        lda via1_t2_lo
        pha
        inx
        bne loop
spin:   jmp spin
