; floppycode1541ihs: the index-hole program (ihs_program.inc) with the cable on VIA1 port A.

        .include "hardware.inc"

par_data     = via1_porta
par_ddr      = via1_ddra

        .include "ihs_program.inc"
