; floppycode1571srqtest: the 1571 SRQ link test program, $0300-$04E6.
; Six commands exercise the fast serial link without touching the disk:
;   1 set_port_bits   2 leave   4 loopback_send   10 link_test
;   11 loopback_store   14 dump_memory
; Commands 11 and 4 stand in for a track write and a track read: 11 takes a
; stream into the loopback buffer at $0600 at the pace a track write at the
; current density needs, 4 streams the buffer back.
; The drive runs at 2 MHz inside every transfer; the cycle counts in the
; margin of the two stream loops are 2 MHz cycles.

        .include "hardware.inc"
        .include "srq_stream.inc"

loopback_buffer = $0600

link_send    = srq_send
link_receive = srq_receive

        .segment "CODE"
        .include "frame.inc"

; ---------------------------------------------------------------------------
; 4 loopback_send: one handshaked byte (A on entry: the low byte of this
; handler's table word), then the 256 buffer bytes as a stream. A byte goes
; out every 38 cycles while the host holds CLK; the CIA needs 32 to shift it.
loopback_send:
        .assert loopback_send = $0332, error, "loopback_send must follow the frame at $0332"
        jsr srq_send_unrestored         ; link stays set for sending
        ldy #$00                        ; buffer index
        lda #$04                        ; CLK-in bit of $1800, for BIT
@wait:                                  ; cycles of one pass with CLK held:
        bit via1_portb                  ; 4   host holds CLK?
        beq @wait                       ; 2
        ldx loopback_buffer, y          ; 4   stays in its page
        pha                             ; 3   19-cycle pad
        pla                             ; 4
        pha                             ; 3
        pla                             ; 4
        bit zp_arg0                     ; 3
        nop                             ; 2
        stx cia_sdr                     ; 4   write in its last cycle
        iny                             ; 2
        bne @wait                       ; 3   = 38
@end:
        .assert >(@wait) = >(@end - 1), error, "loopback_send stream loop crosses a page"
        SRQ_SEND_STREAM_END             ; $180F written 39, $400E 46 cycles after
                                        ; the last $400C write

; Write timing: per density 0-3, the displacement of the branch that closes
; loopback_store's byte loop, selecting its entry into the poll chain.
write_timing:
        .assert write_timing = $035E, error, "write timing table must be at $035E"
        .byte store_pad0 - store_pads, store_pad1 - store_pads, store_pad2 - store_pads, store_pad3 - store_pads

; ---------------------------------------------------------------------------
; 10 link_test: 256 handshaked bytes $00..$FF; Y is back at 0.
link_test:
        tya
        jsr srq_send
        iny
        bne link_test
        rts

; ---------------------------------------------------------------------------
; 14 dump_memory: drive memory $0300-$07FF, 1280 handshaked bytes.
dump_memory:
        lda #<$0300
        sta zp_arg0
        lda #>$0300
        sta zp_arg1
@byte:  lda (zp_arg0), y
        jsr srq_send
        iny
        bne @byte
        inc zp_arg1
        lda zp_arg1
        cmp #$08
        bne @byte
        rts                             ; Y = 0

; ---------------------------------------------------------------------------
; 11 loopback_store: takes the host's stream into the buffer. The drive
; toggles CLK once per byte taken; the host must deliver the next byte within
; the poll window of the density in $1C00, else the stream is over. Bytes
; beyond 256 wrap around the buffer.
loopback_store:
        jsr srq_receive_setup
        SRQ_WRITE_TIMING store_close + 1 ; displacement of the loop's closing branch
        ldy #$00
        lda #$08                        ; ICR serial-port flag; also the first toggle
store_first:
        bit cia_icr                     ; first byte of the stream in?
        beq store_first
store_loop:                                  ; cycles counted from the write to $1800:
        sta via1_portb                  ; 4   CLK toggle: write at 0
        tax                             ; 2
        lda cia_sdr                     ; 4   read at 6
        sta loopback_buffer, y          ; 5
        iny                             ; 2
        txa                             ; 2
        eor #$08                        ; 2   next toggle value; N = 0
store_close: bpl store_pads                       ; 3   always taken; displacement rewritten
store_pads:
        .assert store_close + 1 = $03AF, error, "closing branch displacement must be at $03AF"
store_pad0:  jmp store_poll1                      ; 3   density 0: reads at 27 33 39 45 51 57
store_pad1:  nop                             ; 2   density 1: reads at 29 35 41 47 53
        jmp store_poll2                      ; 3
store_pad2:  nop                             ; 2   density 2: reads at 31 37 43 49
        nop                             ; 2
        jmp store_poll3                      ; 3
store_pad3:  jmp store_poll3                      ; 3   density 3: reads at 27 33 39 45
store_poll1: bit cia_icr                     ; 4   read in the last cycle
        bmi store_loop                       ; 2/3
store_poll2: bit cia_icr                     ; 4
        bmi store_loop                       ; 2/3
store_poll3: bit cia_icr                     ; 4
        bmi store_loop                       ; 2/3
        bit cia_icr                     ; 4
        bmi store_loop                       ; 2/3
        bit cia_icr                     ; 4
        bmi store_loop                       ; 2/3
        bit cia_icr                     ; 4
        bmi store_loop                       ; 2/3
store_over:
        .assert >(store_loop) = >(store_over - 1), error, "loopback_store byte loop and poll chain cross a page"
        .assert store_pad1 - store_pads = $03 && store_pad2 - store_pads = $07 && store_pad3 - store_pads = $0C, error, "pad entries must be 0, 3, 7, 12"
        ldy #$00
        jsr srq_receive_restore
        rts

; ---------------------------------------------------------------------------
        .include "srq_send.inc"
        .assert srq_send = $03E3, error, "srq_send must be at $03E3"

        .include "receive_command.inc"
        .assert receive_command = $043A, error, "receive_command must be at $043A"

        .include "srq_receive.inc"

; ---------------------------------------------------------------------------
; 1 set_port_bits: AND mask, OR value; $1C00 := ($1C00 AND mask) OR value.
set_port_bits:
        jsr srq_receive
        sta zp_arg0
        jsr srq_receive
        sta zp_arg1
        lda via2_portb
        and zp_arg0
        ora zp_arg1
        sta via2_portb
        rts

; ---------------------------------------------------------------------------
; 2 leave: back to the DOS, which takes the bus again. No acknowledge byte.
; Every receive leaves all CIA interrupt sources masked; the DOS runs its
; fast serial input on the serial-port interrupt, so that source is enabled
; again, and a flag still pending is cleared before the DOS turns
; interrupts on.
leave:
        lda #$88
        sta cia_icr
        lda cia_icr
        lda #18
        sta dos_track
        jmp rom_leave

; ---------------------------------------------------------------------------
dispatch_table:
        .assert dispatch_table = $04C3, error, "dispatch table must be at $04C3"
        .word $0000                     ; 0
        .word set_port_bits - 1         ; 1
        .word leave - 1                 ; 2
        .word $0000                     ; 3
        .word loopback_send - 1         ; 4
        .word $0000                     ; 5
        .word $0000                     ; 6
        .word $0000                     ; 7
        .word $0000                     ; 8
        .word $0000                     ; 9
        .word link_test - 1             ; 10
        .word loopback_store - 1        ; 11
        .word $0000                     ; 12
        .word $0000                     ; 13
        .word dump_memory - 1           ; 14
        .word $0000                     ; 15
        .include "table_end.inc"
        .assert sync_preamble = $04E3, error, "reversed preamble must be at $04E3"
        .assert program_end - frame_start = 487, error, "program must be 487 bytes"
        .assert program_end <= loopback_buffer, error, "program must end below its buffer"
