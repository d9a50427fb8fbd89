; Interrupts off, VIA1's PCR touched, a stack pointer of $10, then the jump to the DOS's idle
; entry ($EB22) by which the drive programs give the CPU back.
        .include "hardware.inc"

        sei
        lda #$0B
        sta via1_pcr
        ldx #$10
        txs
        jmp rom_leave
