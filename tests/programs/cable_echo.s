; The parallel cable on the model's port (VIA1 port A on the 1541, CIA port B on the 1571,
; with MODEL_1571 defined): sends $A5, waits until $31 is nonzero, turns the port round and
; copies what the host puts on the lines to $30.
        .include "hardware.inc"

.ifdef MODEL_1571
cable_data = cia_portb
cable_ddr  = cia_ddrb
.else
cable_data = via1_porta
cable_ddr  = via1_ddra
.endif

        sei
        lda #$FF                        ; port: output
        sta cable_ddr
        lda #$A5
        sta cable_data
wait:   lda $31
        beq wait
        lda #$00                        ; port: input
        sta cable_ddr
        lda cable_data
        sta $30
spin:   jmp spin
