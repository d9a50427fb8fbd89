; floppycode1571srq: the full drive program for a 1571 on the fast serial (SRQ)
; link, $0300-$0753. Commands:
;   0 step_halftrack   1 set_port_bits   2 leave   3, 4, 5 srq_read_track
;   6 select_density   7 probe_track   8 scan_density   9 read_port_status
;   10 link_test   11 srq_write_track   12 measure_capacity   13 fill_disk_sync
;   14 dump_memory   15 fill_track   16 read_track_after_byte
; Every byte that the parallel programs move with parallel_send and
; parallel_receive moves here with srq_send and srq_receive (the routines of
; the SRQ test program, from the same source); track data moves as SRQ
; streams through the CIA's serial data register, without a handshake per
; byte.
;
; The layout is fixed: every routine below starts at the address asserted
; after its label. Where a routine is shorter than the room up to the next
; fixed address, fill_to leaves the rest unused.
; Cycle counts in the margin of the two stream loops are 2 MHz cycles; those
; of the other commands are cycles at the clock the drive is in.

        .include "hardware.inc"

link_send    = srq_send
link_receive = srq_receive
; The shared housekeeping commands take and send their bytes by these names.
parallel_send    = srq_send
parallel_receive = srq_receive
RECEIVE_COMMAND_TAIL_JUMP = 1

MODEL          = 1571           ; for the shared macros of the 1571's parallel program
zp_pages       = $60            ; srq_read_track: pages of the stream still to send
zp_index_sel   = $60            ; srq_write_track: index selector (0: wait for the index)
zp_sync_sel    = $61            ; srq_write_track: SYNC selector (not 0: wait for SYNC)
scan_counters  = $C3            ; $C3..$C8: byte periods of 24..34 cycles
fill_halftrack = $CF            ; half-track counter of fill_disk_sync

        .include "par_head.inc"
        .include "par_read.inc"
        .include "par_write.inc"
        .include "srq_stream.inc"

; The four pads behind a return branch of srq_read_track, 2, 7, 11 and 16 bytes past the byte
; that follows the branch (the read timing table's entries): 7, 5, 7 and 3 cycles, into the
; chain at poll_a, poll_b, poll_c and poll_c.
.macro READ_PADS poll_a, poll_b, poll_c
        nop                             ; 2   density 0: 7 cycles
        nop                             ; 2
        jmp poll_a                      ; 3
        nop                             ; 2   density 1: 5 cycles
        jmp poll_b                      ; 3
        nop                             ; 2   density 2: 7 cycles
        nop                             ; 2
        jmp poll_c                      ; 3
        jmp poll_c                      ; 3   density 3: 3 cycles
.endmacro

; Leaves the bytes up to drive address `addr` unused ($00).
.macro fill_to addr
        .assert (* - frame_start) <= (addr - $0300), error, "routine runs past its room"
        .res (addr - $0300) - (* - frame_start), $00
.endmacro

        .segment "CODE"
        .include "frame.inc"

; ---------------------------------------------------------------------------
; 3, 4, 5 srq_read_track (and the tail of command 16): the start byte in A
; ($31, the low byte of this handler's table word, or $FF from command 16),
; then, after the host's go-ahead on CLK, 8,192 stream bytes: a byte from
; $1C01 when byte-ready (bit 7 of $180F = 0) came within the poll window, the
; filler $FF when not. No SYNC or index wait, whatever the command number.
; Polls are 6 cycles apart (8 across the load of X). The two return branches
; enter the chain through the pad the read timing selects: select_density
; writes the table entry ($02, $07, $0B, $10) into both displacements; as
; loaded both lead straight back to poll 1.
srq_read_track:
        .assert srq_read_track = $0332, error, "srq_read_track must follow the frame at $0332"
        jsr srq_send_unrestored         ; link stays set for sending, 2 MHz
        lda #$20
        sta zp_pages                    ; 32 pages
        ldy #$00                        ; of 256 bytes
        lda #$04                        ; CLK-in bit of $1800
read_go:
        bit via1_portb                  ; host holds CLK: the go-ahead, tested once
        beq read_go
        bit via1_porta_nohs             ; 4   entry poll 1   (bit 7 = 0: a byte)
        bpl read_byte                   ; 2/3
        bit via1_porta_nohs             ; 4   entry poll 2
        bpl read_byte                   ; 2/3
        bit via1_porta_nohs             ; 4   entry poll 3
        bpl read_byte                   ; 2/3
read_poll1:
        bit via1_porta_nohs             ; 4   poll 1
        bpl read_byte                   ; 2/3
read_poll2:
        bit via1_porta_nohs             ; 4   poll 2
        bpl read_byte                   ; 2/3
read_poll3:
        bit via1_porta_nohs             ; 4   poll 3
        bpl read_byte                   ; 2/3
read_poll4:
        bit via1_porta_nohs             ; 4   poll 4
        bpl read_byte                   ; 2/3
read_poll5:
        bit via1_porta_nohs             ; 4   poll 5
        bpl read_byte                   ; 2/3
        ldx #$FF                        ; 2   the filler byte
        bit via1_porta_nohs             ; 4   poll 6
        bpl read_byte                   ; 2/3
        bit via1_porta_nohs             ; 4   poll 7
        bpl read_byte                   ; 2/3
        bit via1_porta_nohs             ; 4   poll 8
        bpl read_byte                   ; 2/3
        bit via1_porta_nohs             ; 4   poll 9
        bpl read_byte                   ; 2/3
read_filler:                            ;     no byte in the window:
        stx cia_sdr                     ; 4   the filler byte
        iny                             ; 2
        beq read_filler_page            ; 2/3
        ldx zp_pages                    ; 3   Z from the page count only
        jmp read_filler_ret             ; 3   = 10 with the INY
read_filler_page:
        dec zp_pages                    ; 5   = 10 with the INY
read_filler_ret:
        bne read_poll1                  ; 3   displacement rewritten ($038E)
        beq read_end                    ; 3   all 32 pages sent
read_filler_pads:
        READ_PADS read_poll3, read_poll4, read_poll5
read_byte:                              ;     from the poll that saw the byte: 7
        ldx via2_porta                  ; 4   11  (frees the byte-ready latch)
        iny                             ; 2   13
        bne read_byte_same              ; 2/3
        dec zp_pages                    ; 5
        jmp read_byte_counted           ; 3   = 12 with the INY
read_byte_same:
        nop                             ; 2
        nop                             ; 2
        bit zp_pages                    ; 3   = 12 with the INY
read_byte_counted:                      ;     23
        nop                             ; 2
        nop                             ; 2
        bit zp_pages                    ; 3   30
        stx cia_sdr                     ; 4   34  (store started at 30)
        bit zp_pages                    ; 3   37
        ldx zp_pages                    ; 3   40  Z from the page count
read_byte_ret:
        bne read_poll1                  ; 3   43  displacement rewritten ($03BD)
        beq read_end                    ; 3
read_byte_pads:
        READ_PADS read_poll1, read_poll2, read_poll3
read_end:
        SRQ_SEND_STREAM_END
read_track_end:
        .assert >(read_go) = >(read_track_end - 1), error, "srq_read_track stream loop crosses a page"
        .assert read_poll1 = $0351, error, "poll 1 moved"
        .assert read_filler_ret + 1 = $038E, error, "filler return displacement must be at $038E"
        .assert read_byte_ret + 1 = $03BD, error, "track-byte return displacement must be at $03BD"
        .assert read_poll1 - (read_filler_ret + 2) = $C2 - $100, error, "filler return must load as $C2"
        .assert read_poll1 - (read_byte_ret + 2) = $93 - $100, error, "track-byte return must load as $93"
        .assert read_filler_pads - (read_filler_ret + 2) = 2, error, "filler pads must begin 2 bytes past the branch"
        .assert read_byte_pads - (read_byte_ret + 2) = 2, error, "track-byte pads must begin 2 bytes past the branch"

; ---------------------------------------------------------------------------
; 0 step_halftrack: the target half-track, then on into seek_halftrack;
; acknowledge 0 (Y kept by the receive, 0 after any step).
        PAR_STEP_HALFTRACK into_seek
        .assert step_halftrack = $03E1, error, "step_halftrack must be at $03E1"

; seek_halftrack: A = target half-track; steps and delays as in the parallel
; programs: one phase change and the step delay per half-track, 8,260 cycles
; from one phase write to the next with the count 4. current_halftrack :=
; target, A still the target; X = direction, Y = 0 after any step, $C0/$C1
; the delay counters. Targets must lie less than 128 apart.
; The routine lies across the page boundary at $0400: the step loop begins
; in page 3 and its closing branch lies in page 4, so that branch takes 4
; cycles, which the count below includes. That is why it is not the parallel
; programs' seek_halftrack, whose step would take 8,261 cycles here: the
; phase change is one cycle shorter to keep the step at 8,260.
seek_halftrack:
        .assert seek_halftrack = $03E4, error, "seek_halftrack must be at $03E4"
        cmp current_halftrack
        beq seek_done                   ; already there: $1C00 untouched
        pha                             ; the target
        ldx #$01                        ; inward
        ; The CMP left C = 1 for a higher target, 0 for a lower one: the
        ; subtraction gives target - current for a higher target and one
        ; less for a lower one, whose complement is then the count.
        sbc current_halftrack
        bpl seek_count
        ldx #$FF                        ; outward
        eor #$FF                        ; count := current - target
seek_count:
        tay
seek_step:
        ; cycles from the previous phase write:
        txa                             ; 2   phase := phase + direction (mod 4)
        clc                             ; 2
        adc via2_portb                  ; 4
        eor via2_portb                  ; 4   the phase bits that change
        and #$03                        ; 2
        eor via2_portb                  ; 4   the other six bits unchanged
        sta via2_portb                  ; 4   phase written in the last cycle
        bit zp_arg0                     ; 3   pad
        lda #$00                        ; 2   inner counter: 256 passes
        sta zp_arg0                     ; 3
        lda #STEP_DELAY_SLOW            ; 2   the step delay count
        sta zp_arg1                     ; 3
seek_delay:
        dec zp_arg0                     ; 5   inner pass: 8 cycles
        bne seek_delay                  ; 3/2
        dec zp_arg1                     ; 5   outer pass: 256 * 8 - 1 + 8 = 2,055
        bne seek_delay                  ; 3/2
        dey                             ; 2
        bne seek_step                   ; 4   into page 3: 41 + count * 2,055 - 1
seek_step_end:
        .assert >(seek_step) = $03 && >(seek_delay) = $04 && >(seek_step_end - 1) = $04, error, "seek_halftrack step loop must close across the page boundary"
        pla
        sta current_halftrack
seek_done:
        rts
        fill_to $041E

; ---------------------------------------------------------------------------
; 8 scan_density: counts byte periods as in the parallel programs (the
; compact form: the samples counted from the handler's Y = 0, the four counts
; $C4..$C7 sent by a loop); sent with srq_send.
        PAR_SCAN_DENSITY compact
        .assert scan_density = $041E, error, "scan_density must be at $041E"
        fill_to $0476

; Read timing: per density 0-3, the displacement select_density writes into
; both return branches of srq_read_track: the pad each return goes through.
read_timing:
        .assert read_timing = $0476, error, "read timing table must be at $0476"
        .byte $02, $07, $0B, $10
        .assert read_timing_end_check = read_timing + 4, error, "read timing table has four entries"
read_timing_end_check:

; ---------------------------------------------------------------------------
; 6 select_density: the density number d (0 to 3, not tested), then the AND
; mask and the OR value of set_port_bits, into which it runs on.
select_density:
        .assert select_density = $047A, error, "select_density must be at $047A"
        jsr srq_receive
        tax
        lda read_timing, x
        sta read_filler_ret + 1
        sta read_byte_ret + 1

; 1 set_port_bits: AND mask, OR value; $1C00 := ($1C00 AND mask) OR value.
        PAR_SET_PORT_BITS
        .assert set_port_bits = $0487, error, "set_port_bits must be at $0487"

; ---------------------------------------------------------------------------
; 7 probe_track: as in the parallel programs (the compact form: the byte count
; set from Y = 0).
        PAR_PROBE_TRACK compact
        .assert probe_track = $049C, error, "probe_track must be at $049C"

; ---------------------------------------------------------------------------
; 16 read_track_after_byte: the byte value b, sent back; then, at the clock
; the drive is in, the search for a disk byte equal to b; then the stream of
; srq_read_track with the start byte $FF. The matching byte is not sent.
read_track_after_byte:
        .assert read_track_after_byte = $04C7, error, "read_track_after_byte must be at $04C7"
        jsr srq_receive
        sta after_byte_compare + 1
        jsr srq_send                    ; b back; $180F as before
        lda #$FF                        ; DATA and CLK held, until the $FF byte's handshake;
        sta via1_portb                  ; A = $FF: the start byte of the stream
        nop                             ; unused room up to the fixed compare value
        nop
        nop
        nop
after_byte_next:
        clv
after_byte_wait:
        bvc after_byte_wait
        ldx via2_porta
after_byte_compare:
        cpx #$37                        ; compare value, rewritten
        bne after_byte_next
        jmp srq_read_track
        .assert after_byte_compare + 1 = $04E0, error, "compare value must be at $04E0"

; ---------------------------------------------------------------------------
; 13 fill_disk_sync: one byte, not used; then SYNC written while the head
; seeks half-track 82, 81, ..., 2 with the step delay count 4, two $FF bytes
; after each seek. current_halftrack ends at 2.
fill_disk_sync:
        .assert fill_disk_sync = $04E6, error, "fill_disk_sync must be at $04E6"
        jsr srq_receive
        jsr write_mode_on
        lda #$52
        sta fill_halftrack              ; A = 82: the first target
fill_seek:
        jsr seek_halftrack              ; writes what $1C01 holds meanwhile
        lda #$FF
        ldy #$02                        ; two SYNC bytes; Y = 0 after them
fill_sync:
        sta via2_porta
fill_wait:
        bvc fill_wait
        clv
        dey
        bne fill_sync
        dec fill_halftrack
        lda fill_halftrack
        cmp #$01
        bne fill_seek                   ; next target: the counter
        lda #$EE                        ; read mode
        sta via2_pcr
        inc via2_ddra
        rts                             ; Y = 0
        fill_to $0515

; ---------------------------------------------------------------------------
; 15 fill_track: as in the parallel programs (the compact form: the byte times
; counted from Y = 0); write mode is on while the byte comes in.
        PAR_FILL_TRACK compact
        .assert fill_track = $0515, error, "fill_track must be at $0515"

; Write timing: per density 0-3, the displacement srq_write_track writes into
; the branch that closes its byte loop: the pad that times the next test.
write_timing:
        .assert write_timing = $0537, error, "write timing table must be at $0537"
        .byte write_pad0 - write_pads, write_pad1 - write_pads
        .byte write_pad2 - write_pads, write_pad3 - write_pads

; ---------------------------------------------------------------------------
; 11 srq_write_track: index selector, SYNC selector, then the host's SRQ
; stream, each byte written to the disk as it came. The drive asks for each
; next byte by a change of CLK ($08 after the 1st, 3rd, ... byte, $00 after
; the 2nd, 4th, ...) and tests once, 22 cycles before the next byte-ready,
; whether it has come; a byte that has not ends the stream. The link stays
; set for receiving, and the drive at 2 MHz, from the selectors to the end.
srq_write_track:
        .assert srq_write_track = $053B, error, "srq_write_track must be at $053B"
        jsr srq_receive_setup
        jsr srq_receive_byte
        sta zp_index_sel
        jsr srq_receive_byte
        sta zp_sync_sel
        SRQ_WRITE_TIMING write_close + 1 ; the pad of the loop's closing branch
write_first:
        bit cia_icr                     ; the first byte complete in $400C
        bpl write_first
        lda zp_index_sel
        bne write_no_index
        jsr wait_index_pulse
write_no_index:
        lda zp_sync_sel
        beq write_no_sync
write_sync:
        bit via2_portb                  ; bit 7 = 0: SYNC under the head
        bmi write_sync
write_no_sync:
        lda #$08                        ; toggle for the first byte: CLK held
        dec via2_ddra                   ; $00 -> $FF
        ldx #$CE                        ; write mode
        stx via2_pcr
        jmp write_byte
write_run:                              ;     fifteen no-ops, entered at the 1st,
        .repeat 15                      ;     4th or 7th: 30, 24 or 18 cycles
        nop
        .endrepeat
write_test:                             ;     from the store's start: 42/38/34/30
        bit cia_icr                     ; 4   next byte complete? (read clears it)
        bpl write_over                  ; 2   not in time: the stream is over
write_byte:                             ;     cycles of a pass from the test: 6
        sta via1_portb                  ; 4   10  CLK toggle: byte n taken, send n + 1
        ldx cia_sdr                     ; 4   14  byte n, read 4 cycles after the toggle
write_ready:
        bit via1_porta_nohs             ; 4   18  byte-ready: the previous byte taken
        bmi write_ready                 ; 2   20
        stx via2_porta                  ; 4   24  (store started at 20)
        eor #$08                        ; 2   26  next toggle; N = 0
write_close:
        bpl write_run                   ; 3   29  always taken; displacement rewritten
write_pads:
write_pad0:
        jmp write_run                   ; 3   density 0: + 30 = test at 42 after the store
write_pad1:
        nop                             ; 2   density 1: + 24 = 38
        jmp write_run + 3               ; 3
write_pad2:
        nop                             ; 2   density 2: + 18 = 34
        nop                             ; 2
        jmp write_run + 6               ; 3
write_pad3:
        jmp write_run + 6               ; 3   density 3: + 18 = 30
write_over:
        .assert >(write_run) = >(write_over - 1), error, "srq_write_track byte loop crosses a page"
        .assert write_close + 1 = $05A0, error, "closing branch displacement must be at $05A0"
        .assert write_run - (write_close + 2) = $DA - $100, error, "closing branch must load as $DA"
        .assert write_pad1 - write_pads = 3 && write_pad2 - write_pads = 7 && write_pad3 - write_pads = 12, error, "pad entries must be 0, 3, 7, 12"
        ldy #$00
write_last:
        bit via1_porta_nohs             ; the last track byte taken
        bmi write_last
        sty via2_porta                  ; $00, cut off by the switch to read mode
write_cut:
        bit via1_porta_nohs             ; the last track byte written whole
        bmi write_cut
        lda #$EE                        ; read mode
        sta via2_pcr
        inc via2_ddra                   ; $FF -> $00
        jsr srq_receive_restore
        rts

; ---------------------------------------------------------------------------
; 9 read_port_status: acknowledge byte = VIA2 port B.
        PAR_READ_PORT_STATUS
        .assert read_port_status = $05CB, error, "read_port_status must be at $05CB"

; ---------------------------------------------------------------------------
        .include "srq_send.inc"
        .assert srq_send = $05CF, error, "srq_send must be at $05CF"
        .assert srq_send_unrestored = $05D9, error, "srq_send_unrestored must be at $05D9"
        .assert srq_send_byte = $05E0, error, "srq_send_byte must be at $05E0"
        .assert srq_send_setup = $05FA, error, "srq_send_setup must be at $05FA"
        .assert srq_send_restore = $061B, error, "srq_send_restore must be at $061B"

        .include "receive_command.inc"
        .assert receive_command = $0626, error, "receive_command must be at $0626"

        .include "srq_receive.inc"
        .assert srq_receive = $0636, error, "srq_receive must be at $0636"
        .assert srq_receive_byte = $0640, error, "srq_receive_byte must be at $0640"
        ; The receive routines are those of the SRQ test program, byte for
        ; byte: the byte wait tests the serial-port flag itself, with A = $08,
        ; and setup keeps A around its ICR accesses.
        .assert srq_receive_setup = $0661, error, "srq_receive_setup moved"
        .assert srq_receive_restore = $067D, error, "srq_receive_restore moved"
        fill_to $068E

; ---------------------------------------------------------------------------
; 10 link_test, 2 leave, 14 dump_memory: as in the parallel programs.
        PAR_LINK_TEST
        .assert link_test = $068E, error, "link_test must be at $068E"
        PAR_LEAVE
        .assert leave = $0696, error, "leave must be at $0696"
        PAR_DUMP_MEMORY
        .assert dump_memory = $069D, error, "dump_memory must be at $069D"

; ---------------------------------------------------------------------------
; 12 measure_capacity: overwrites the track with $55 bytes, writes one SYNC
; mark, then counts byte-ready signals until the mark comes round again.
; Sends the count's low byte; the acknowledge byte is its high byte.
; The steps of the parallel programs' measure_capacity, shorter in bytes (write
; mode through write_mode_on, Y = 0 from entry, the send as the tail jump):
; theirs takes 70 bytes, and the room up to wait_index_pulse at $06F5 is 63.
measure_capacity:
        .assert measure_capacity = $06B6, error, "measure_capacity must be at $06B6"
        jsr write_mode_on
        lda #$55
        sta via2_porta
        ldx #$20                        ; 8,192 byte times of $55 (Y = 0 on entry)
measure_fill:
        bvc measure_fill
        clv
        dey
        bne measure_fill
        dex
        bne measure_fill
        lda #$FF                        ; 5 byte times of SYNC
        sta via2_porta
        ldx #$05
measure_mark:
        bvc measure_mark
        clv
        dex
        bne measure_mark
        lda #$EE                        ; read mode
        sta via2_pcr
        stx via2_ddra                   ; X = 0
        ldx #$05                        ; count from the 5 bytes of the mark; Y = 0
measure_sync:
        lda via2_portb                  ; not BIT: that would overwrite V
        bpl measure_stop                ; the mark is back
measure_ready:
        bvc measure_sync
        clv
        inx
        bne measure_ready
        iny
        bne measure_ready               ; a count past $FFFF stops
measure_stop:
        .assert >(measure_fill) = >(measure_stop - 1), error, "measure_capacity loops cross a page"
        txa
        jmp srq_send                    ; low byte; Y kept: the high byte
        fill_to $06F5

; ---------------------------------------------------------------------------
        PAR_WAIT_INDEX_PULSE
        .assert wait_index_pulse = $06F5, error, "wait_index_pulse must be at $06F5"

; write_mode_on: VIA2 PCR := $CE, DDRA $00 -> $FF. Changes A.
write_mode_on:
        lda #$CE
        sta via2_pcr
        dec via2_ddra
        rts
        fill_to $072E

; ---------------------------------------------------------------------------
dispatch_table:
        .assert dispatch_table = $072E, error, "dispatch table must be at $072E"
        .word step_halftrack - 1        ; 0
        .word set_port_bits - 1         ; 1
        .word leave - 1                 ; 2
        .word srq_read_track - 1        ; 3
        .word srq_read_track - 1        ; 4
        .word srq_read_track - 1        ; 5
        .word select_density - 1        ; 6
        .word probe_track - 1           ; 7
        .word scan_density - 1          ; 8
        .word read_port_status - 1      ; 9
        .word link_test - 1             ; 10
        .word srq_write_track - 1       ; 11
        .word measure_capacity - 1      ; 12
        .word fill_disk_sync - 1        ; 13
        .word dump_memory - 1           ; 14
        .word fill_track - 1            ; 15
        .word read_track_after_byte - 1 ; 16
        .assert sync_preamble - dispatch_table = 17 * 2, error, "dispatch table must hold 17 words"
        .include "table_end.inc"
        .assert sync_preamble = $0750, error, "reversed preamble must be at $0750"
        .assert program_end - frame_start = 1108, error, "program must be 1108 bytes"
        .assert STEP_DELAY_SLOW = 4, error, "step delay count must be 4"
