; An interrupt that a port access lets through by time: VIA1's CA1 (ATN, on the edge of its
; assertion) holds IRQ low under I set while timer 1, its interrupt on too, is started one-shot
; for $0200 cycles; a read of port A (register 1) then clears the CA1 flag, which lets IRQ go
; high and makes the timer's time-out pull it low again. The NOPs after CLI touch no chip:
; the interrupt comes at the time-out, and the address it pushes ($01FE/$01FF, S being $FF;
; zeroed first) tells the NOP it came after, two cycles a NOP.
        .include "hardware.inc"
        .include "start_interrupt_test.inc"
        .export nops

        start_interrupt_test    ; no interrupt sources but the two below
        lda #$01
        sta via1_pcr            ; CA1 on its rising edge: ATN asserted
        lda #$00
        sta via1_acr            ; timer 1 one-shot
        lda #$C2
        sta via1_ier            ; CA1 and timer 1
wait:   lda via1_ifr
        and #$02
        beq wait                ; until the host asserts ATN: IRQ low from here
        lda #$00
        sta via1_t1cl
        lda #$02
        sta via1_t1ch           ; times out $0200 cycles on, IRQ low already
        lda via1_porta          ; clears the CA1 flag: IRQ high until the time-out
        cli
nops:   .res 300, $EA
done:   jmp done
