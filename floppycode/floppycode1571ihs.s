; floppycode1571ihs: the index-hole program (ihs_program.inc) with the cable on the CIA's port B.

        .include "hardware.inc"

par_data     = cia_portb
par_ddr      = cia_ddrb

        .include "ihs_program.inc"
