; A NOP, then the undocumented opcode $02 at $0301: the CPU stops there.
        nop
        .byte $02
