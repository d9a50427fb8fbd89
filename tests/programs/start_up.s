; The drive programs' start-up, byte for byte, then a marker: CLK held (LDA #$08 / STA $1800)
; and a loop on itself. 29 cycles of start-up (2+2+4+2+4+4+2+4+2+3); the marker's write is
; cycle 34 (its STA's last cycle).
        .include "hardware.inc"

        sei                             ; 2
        lda #$EE                        ; 2   VIA2: read mode, byte ready on SO
        sta via2_pcr                    ; 4
        lda #$0B                        ; 2   VIA1: CA2 pulses on every $1801 access
        sta via1_pcr                    ; 4
        lda via2_portb                  ; 4   motor and LED off
        and #$F3                        ; 2
        sta via2_portb                  ; 4
        lda #$24                        ; 2   head taken to stand on track 18
        sta current_halftrack           ; 3
        lda #$08                        ; 2   the marker: CLK held
        sta via1_portb                  ; 4
spin:   jmp spin
