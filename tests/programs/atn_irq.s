; Interrupts on with VIA1's CA1 (ATN, on the edge of its assertion) the only source, then a
; loop that touches no chip. An ATN the host asserts must interrupt it: the address the
; interrupt pushes lands in $01FE/$01FF (S being $FF), which are zeroed first.
        .include "hardware.inc"
        .export loop

        sei
        ldx #$FF
        txs
        lda #$7F
        sta via1_ier            ; no interrupt sources but CA1
        sta via2_ier
        sta via1_ifr
        lda #$01
        sta via1_pcr            ; CA1 on its rising edge: ATN asserted
        lda #$00
        sta $01FE
        sta $01FF
        lda #$82
        sta via1_ier
        cli
loop:   inc $80
        jmp loop
