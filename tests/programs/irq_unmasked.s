; The program itself lets a waiting IRQ through, on its second pass over code whose first pass
; let the run of instructions know it (no idle loop there), and nothing after it touches a
; chip or has an event due that could end the run. Timer 1 of VIA1 times out with its
; interrupt off; on the second pass the store to VIA1's IER turns it on and pulls IRQ low in
; its last cycle, after its poll, so that the NOP after it takes the interrupt. With RTI
; defined, IRQ is pulled low under I set instead, and the second pass's RTI pulls a P with I
; clear: the interrupt comes right after the RTI. Either way the interrupt pushes `after`
; ($01FE/$01FF, S being $FF; zeroed first), where I is set again.
        .include "hardware.inc"
        .include "start_interrupt_test.inc"
        .export after

        start_interrupt_test    ; no interrupt sources
        sta via1_acr            ; timer 1 one-shot
        sta via1_t1cl
        sta via1_t1ch           ; times out at once: its flag sets
        nop
        nop
        nop
.ifdef RTI
        lda #$C0
        sta via1_ier            ; IRQ low, I set
        ldy #$24                ; the P the first pass pulls: I set
again:  lda #>after
        pha
        lda #<after
        pha
        tya
        pha
        rti
after:  sei
        cpy #$20
        beq done
        ldy #$20                ; the second pass pulls I clear
        bne again
.else
        ldy #$7F                ; the first pass turns nothing on
again:  cli
        sty via1_ier            ; the second pass: IRQ low in its write cycle
        nop                     ; polls IRQ low
after:  sei
        tya
        bmi done
        ldy #$C0
        bne again
.endif
done:   inc $80
        jmp done
