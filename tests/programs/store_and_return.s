; $42 to $30, then RTS: back to whoever called the code.
        lda #$42
        sta $30
        rts
