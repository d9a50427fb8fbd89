; The 1571's CIA sends $A5 from its serial port with timer A latch 1 (CRA $55) at 2 MHz. The
; test sets `direction`, ORed into $180F: $02 sets the fast-serial direction to output, $00
; leaves it as the DOS has it.
        .include "hardware.inc"

        sei
        lda #$01                        ; timer A latch 1
        sta cia_ta_lo
        lda #$00
        sta cia_ta_hi
        lda via1_porta_nohs
        ora #$00
direction = * - 1
        .export direction
        sta via1_porta_nohs
        lda #$55                        ; start, force load, serial port output
        sta cia_cra
        lda #$A5                        ; the byte
        sta cia_sdr
spin:   jmp spin
