// Link margins measured on the rig: what the host controls (the spacing of a stream's bytes,
// the adapter's bit time and reaction time) swept over start phases of the exchange, each
// exchange of the SRQ test program or the parallel programs run on a rig of its own, and the
// bytes taken whole counted for every cell.
//
//   store   loopback_store (command 11): a 256-byte stream to the drive at a fixed spacing,
//           read back with loopback_send; a cell's count is how many bytes the drive took
//           before the command ended (256 whole, -1 garbled: bytes lost or taken twice).
//   bits    the handshaked command bytes and the paced streams of a store and its read-back
//           at the adapter's SRQ bit time; a cell's count is the buffer bytes that came back
//           equal (256 whole), -1 when an exchange failed or the program no longer answered.
//
// The track streams (the full SRQ program and the parallel programs) write a mark of their
// own onto the track: a SYNC mark, a $55 and 320 GCR bytes (256 random bytes encoded) that
// differ cell by cell; a cell's count is how many of the 320 came back right from the track
// (the longest agreement at a place where the mark's first bytes are found; 320 whole), -1
// when a stream failed (a time-out or the adapter's own rule) or the read-back did.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "emu/clock.h"
#include "emu/drive_model.h"

namespace margin {

// A range of the swept value, both ends included; empty when lo > hi.
struct Window {
  int lo = 1;
  int hi = 0;
  // The run reaches the last value swept: no failure above lo in the range swept, so hi is
  // where the sweep stopped, not an edge of the window.
  bool open_hi = false;
  bool empty() const { return lo > hi; }
};

struct Sweep {
  std::string link = "SRQ";
  std::string exchange;  // "store", "bits", "handshaked bytes", "track read stream", ...
  std::string unit;      // what is swept and its unit, e.g. "byte spacing, 2 MHz cycles"
  unsigned density = 3;
  std::vector<int> values;        // the swept value, ascending
  std::vector<emu::Tick> phases;  // start delays of the exchange, in ticks
  int whole = 256;                // the count of a cell taken whole
  // counts[v][p]: the cell at values[v] and phases[p].
  std::vector<std::vector<int>> counts;
  // The longest run of values taken whole from every phase; the design's, where it has one.
  Window measured;
  Window designed;
};

struct SweepOptions {
  unsigned density = 3;
  int from = 0, to = -1;  // the range of values; to < from: the exchange's default range
  // Phases 0, step, 2 step, ... below one turn of the store's wait loop (56 ticks); the SRQ
  // track streams take 5 steps apart below a byte time at density 0 (512 ticks), so that
  // every offset within a cycle and many cycles of the drive's byte clock are met.
  emu::Tick phase_step = 7;
  bool stop_at_first_failure = false;  // per value: stop the phases at its first failure
};

// The SRQ test program's store at fixed spacings (in 2 MHz cycles; default 32-70).
Sweep sweep_srq_store(const SweepOptions& options);
// The adapter's SRQ half-bit time (in ticks; default 2-40) for the handshaked bytes and the
// paced streams.
Sweep sweep_srq_bit_time(const SweepOptions& options);

// The full SRQ program (floppycode1571srq) at a density, over start delays of the exchange:
//   track read stream   command 4: the go-ahead on CLK, 8,192 bytes shifted out at the
//                       drive's pace and the acknowledge, against the adapter's reaction
//                       time in µs (default 0-40), the mark written beforehand at the
//                       rig's own timing;
//   track write stream  command 11: each byte after the drive's CLK change for the one
//                       before, the swept value the 2 MHz cycles from that change to the
//                       byte's last SRQ edge (the adapter's reaction time plus the byte's 15
//                       half-bits; default from the shortest that allows, 30, to 64), the
//                       track read back with command 4.
Sweep sweep_srq_read_stream(const SweepOptions& options);
Sweep sweep_srq_write_stream(const SweepOptions& options);

// The parallel programs (1541 or 1571) at a density, the adapter's reaction time swept in µs
// (default 0-40) against start delays of 0 to 120 ticks (phase_step apart):
//   handshaked bytes    the link test (command 10): 257 handshaked bytes, a cell's count
//                       those that came right; the drive's handshake has no time limit, so
//                       the default range goes on past 40 in coarse steps (50, 100, 200,
//                       500, 1000 µs) towards the adapter's wait bound;
//   track read stream   command 4's 8,192-byte stream and acknowledge: whole, or -1 when the
//                       adapter read the lines too late and failed the transfer (the
//                       adapter's rule: a byte stays on the lines at least 20 µs after its
//                       CLK change, emu/adapter/parallel_link.cpp);
//   track write stream  command 11: each byte on the lines after the drive's CLK change for
//                       the one before (the adapter ends the stream when it saw the change
//                       more than 22 µs late), the track read back with command 4.
struct ParallelOptions : SweepOptions {
  emu::DriveModel model = emu::DriveModel::k1571;
};
Sweep sweep_parallel_handshake(const ParallelOptions& options);
Sweep sweep_parallel_read_stream(const ParallelOptions& options);
Sweep sweep_parallel_write_stream(const ParallelOptions& options);

// The window the SRQ test program is designed to take whole per density (in 2 MHz cycles of
// byte spacing): the program's write timing, as its source lays it down.
Window designed_store_window(unsigned density);

// The window the full SRQ program's write stream is designed for per density, in 2 MHz cycles
// from the drive's CLK change to the byte's last SRQ edge: from `shortest` (the byte's own
// length at the adapter's bit time) to the program's test for the next byte, 56/52/48/44
// cycles after the change (srq_write_track's write timing).
Window designed_write_stream_window(unsigned density, int shortest);

// The sweep took its designed window whole from every phase (true when it has none).
bool takes_designed_window(const Sweep& s);

// The longest run of values whose every phase is whole; open at its upper end when it
// reaches the last value swept.
Window whole_window(const Sweep& s);

// A window as the table and the picture write it: "34-51", "0-≥40" for an open upper end,
// "none".
std::string format_window(const Window& w);

// The table for the terminal: one row per value, the counts per phase, the windows.
std::string format_table(const Sweep& s);

// The windows of several sweeps, a row per exchange and density: link, exchange, density, the
// window taken whole from every phase, the designed one, and the unit.
std::string format_summary(const std::vector<Sweep>& sweeps);

}  // namespace margin
