; A stream from the 1571 over the fast serial link at a slow pace, as a track read's stream:
; once the host holds CLK (its go-ahead), `count` bytes 0, 1, 2, ... from the CIA's serial
; port, then the acknowledge byte $A5 in its handshake (ATN held: CLK held with ATN
; acknowledge set, the byte, ATN released: everything released). Timer A's latch sets the
; pace: a bit every 2 x (latch + 1) cycles at 2 MHz, that is every latch + 1 microseconds.
; The test sets `latch_lo`, `latch_hi` and `count` before the upload.
        .include "hardware.inc"

        sei
        lda via1_porta_nohs
        ora #$22                        ; drivers turned to send, 2 MHz
        sta via1_porta_nohs
        lda #$FF
latch_lo = * - 1
        .export latch_lo
        sta cia_ta_lo
        lda #$FF
latch_hi = * - 1
        .export latch_hi
        sta cia_ta_hi
        lda #$55                        ; force load, continuous, serial out
        sta cia_cra
        lda #SRQ_IDLE
        sta via1_portb
        lda #$04                        ; CLK-in bit of $1800
go_ahead:
        bit via1_portb                  ; host holds CLK?
        beq go_ahead
        ldx #$00
next_byte:
        stx cia_sdr
        jsr wait_shifted
        inx
        cpx #200
count = * - 1
        .export count
        bne next_byte
ack_atn:
        bit via1_portb                  ; host holds ATN for the acknowledge byte?
        bpl ack_atn
        lda #SRQ_HOLD
        sta via1_portb
        lda #$A5
        sta cia_sdr
        jsr wait_shifted
ack_done:
        bit via1_portb                  ; host releases ATN once it has it
        bmi ack_done
        lda #SRQ_IDLE
        sta via1_portb
spin:   jmp spin

; Until the CIA has shifted the byte out (its serial flag, bit 3 of the ICR).
wait_shifted:
        lda cia_icr
        and #$08
        beq wait_shifted
        rts
