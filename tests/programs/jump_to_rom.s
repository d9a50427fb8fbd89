; Interrupts off and a jump to $C000, a ROM address that is no entry of the DOS.
        sei
        jmp $C000
