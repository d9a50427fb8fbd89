; Interrupts on, then $31 counted up in a loop, which the DOS's interrupts break into.
        cli
loop:   inc $31
        jmp loop
