; Interrupts on with VIA1's CA1 (ATN, on the edge of its assertion) the only source, then a
; loop that touches no chip. An ATN the host asserts must interrupt it: the address the
; interrupt pushes lands in $01FE/$01FF (S being $FF), which are zeroed first.
        .include "hardware.inc"
        .include "start_interrupt_test.inc"
        .export loop

        start_interrupt_test    ; no interrupt sources but CA1, below
        lda #$01
        sta via1_pcr            ; CA1 on its rising edge: ATN asserted
        lda #$82
        sta via1_ier
        cli
loop:   inc $80
        jmp loop
