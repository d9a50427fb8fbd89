; Writes one value to VIA1 port B (DATA, CLK and ATN acknowledge out) and spins. The test
; sets the value (`value`) before the upload.
        .include "hardware.inc"

        sei
        lda #$00
value = * - 1
        .export value
        sta via1_portb
spin:   jmp spin
