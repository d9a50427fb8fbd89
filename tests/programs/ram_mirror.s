; Stores $5A through addresses that are RAM on one model and not on the other, reads RAM
; $0781 back through $0F81 into $13, then spins:
;   $0810, $0F80  1571: RAM $0010, $0780 (A11 not decoded); 1541: open bus
;   $2011         1541: RAM $0011 (A13 not decoded); 1571: the WD1770's track register
;   $1012         open bus on both
        sei
        lda #$5A
        sta $0810
        sta $0F80
        sta $2011
        sta $1012
        lda $0F81
        sta $13
spin:   jmp spin
