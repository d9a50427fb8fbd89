; Stores $5A through $0810 (open on both models) and $2010 (the 1541 leaves A13 undecoded:
; RAM $0010 there), then spins.
        sei
        lda #$5A
        sta $0810
        sta $2010
spin:   jmp spin
