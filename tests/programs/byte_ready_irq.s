; Interrupts on with VIA2's CA1 (byte ready, the disk read with SOE on) the only source, then a
; loop that touches no chip: each byte ready pulls IRQ, and the DOS's service of it clears the
; flag. The address the last interrupt pushed lands in $01FE/$01FF (S being $FF), zeroed first.
        .include "hardware.inc"
        .include "start_interrupt_test.inc"
        .include "start_reading.inc"
        .export loop

        start_interrupt_test    ; no interrupt sources but VIA2's CA1, below
        start_reading
        lda #$82
        sta via2_ier            ; CA1: byte ready
        cli
loop:   inc $80
        jmp loop
