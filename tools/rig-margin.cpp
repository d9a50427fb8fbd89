// rig-margin: the link's margins measured on the rig and drawn.
//
//   rig-margin --link srq|parallel [--density 0-3|all] [--exchange E|all] [--drive 1541|1571]
//              [--phase-step T] [--out PREFIX]
//
// Sweeps what the host controls over start phases of each exchange and runs it on a rig of
// its own (margin/margin.h). SRQ (the SRQ test program): "store", the store's byte spacing
// (2 MHz cycles), and "bits", the adapter's SRQ half-bit time (ticks) for the handshaked
// bytes and paced streams. Parallel (the drive's parallel program): "handshake", the link
// test's handshaked bytes, and "stream", a track read's stream, against the adapter's
// reaction time (µs). Prints a table per exchange and density with the window taken whole
// from every phase, and with --out writes PREFIX.png and PREFIX.svg (margin/margin_picture.h).
// Exit status 0, or 1 when the designed store window is not taken whole, 2 for bad usage.
#include <CLI/CLI.hpp>

#include "margin/margin_command.h"

int main(int argc, char** argv) {
  CLI::App app{"Measures the fast link's margins on the rig"};
  margin::MarginCommand command;
  command.add_options(app);
  CLI11_PARSE(app, argc, argv);
  return command.run("rig-margin");
}
