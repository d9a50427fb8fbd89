; Reads 256 bytes from the disk by polling the 1571's byte ready on $180F bit 7 (LDA $180F /
; BMI: an idle loop's form; with INDEXED, LDA $180F,X with X = 0, the same bus cycles in a
; form that is not), each taken from $1C01 (which lets go of PA7) to $0500 on; then the low
; byte of VIA1 timer 2, which counts cycles from the start, to $0600, and spins in a loop
; that is not an idle loop's form (so that only the polling can be skipped).
        .include "hardware.inc"
        .include "start_reading.inc"

        start_reading
        lda #$00                        ; timer 2 counts cycles
        sta via1_acr
        lda #$FF
        sta via1_t2_lo
        sta via1_t2_hi
        ldx #$00
        ldy #$00
loop:
.ifdef INDEXED
wait:   lda via1_porta_nohs, x          ; 4
.else
wait:   lda via1_porta_nohs             ; 4
.endif
        bmi wait                        ; 3 / 2
        lda via2_porta                  ; 4
        sta $0500, y                    ; 5
        iny                             ; 2
        bne loop                        ; 3
        .assert >wait = >*, error, "the wait loop crosses a page"
        lda via1_t2_lo
        sta $0600
spin:   nop
        jmp spin
