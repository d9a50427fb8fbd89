; Timer 1 of VIA1 started with interrupts on, then a run of instructions of known lengths (two
; taken branches that keep their page among them) that the interrupt breaks into. The latch
; (the byte at `latch`) sets the cycle IRQ goes low at; the address the interrupt pushes
; ($01FE/$01FF, S being $FF) tells after which instruction it was taken. $01FE/$01FF are
; zeroed first, so that 0 there means no interrupt came.
        .include "hardware.inc"
        .include "start_interrupt_test.inc"
        .export latch, run, run_end

        start_interrupt_test    ; no interrupt sources but timer 1, below
        sta via1_acr            ; timer 1 one-shot
        sta $80                 ; read below: keeps Z set
        lda #$C0
        sta via1_ier
latch = * + 1
        lda #$00
        sta via1_t1cl
        cli
        lda #$00                ; Z = 1: the BEQs are taken
        sta via1_t1ch           ; timer 1 starts
        nop                     ; lead-in: IRQ before the run at the smallest latches
        nop
        nop
run:    nop                     ; 2
        beq @b1                 ; 3   taken, same page
@b1:    nop                     ; 2
        lda $80                 ; 3
        lda a:$0080             ; 4
        beq @b2                 ; 3   taken, same page
@b2:    nop                     ; 2
        nop                     ; 2
run_end:
        jmp run_end
        .assert >run = >run_end, error, "the run must keep its branches in one page"
