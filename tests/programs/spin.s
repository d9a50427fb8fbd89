; Interrupts off and a loop on itself: the DOS never runs again.
        sei
spin:   jmp spin
