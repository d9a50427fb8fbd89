// rig-margin: the link's margins measured on the rig and drawn.
//
//   rig-margin --link srq|parallel [--density 0-3|all] [--exchange E|all] [--drive 1541|1571]
//              [--from V --to V] [--phase-step T] [--out PREFIX]
//
// Sweeps what the host controls over start phases of each exchange and runs it on a rig of
// its own (margin/margin.h). SRQ: "store", the SRQ test program's store at a byte spacing
// (2 MHz cycles); "bits", the adapter's SRQ half-bit time (ticks) for the handshaked bytes and
// paced streams; "read", the full SRQ program's track read stream against the adapter's
// reaction time (µs); "write", its track write stream against the time from the drive's CLK
// change to the byte's last SRQ edge (2 MHz cycles). Parallel (the drive's parallel program):
// "handshake", the link test's handshaked bytes, and "read" ("stream") and "write", the track
// streams, against the adapter's reaction time (µs). Prints a table per exchange and density
// with the window taken whole from every phase (open above when it reaches the last value
// swept), and with --out writes PREFIX.png and PREFIX.svg (margin/margin_picture.h).
// Exit status 0, or 1 when a designed window (the store's, the SRQ write stream's) is not
// taken whole or a picture cannot be written, 2 for bad usage.
#include <CLI/CLI.hpp>

#include "margin/margin_command.h"

int main(int argc, char** argv) {
  CLI::App app{"Measures the fast link's margins on the rig"};
  margin::MarginCommand command;
  command.add_options(app);
  CLI11_PARSE(app, argc, argv);
  return command.run("rig-margin");
}
