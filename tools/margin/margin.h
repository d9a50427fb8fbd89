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
  bool empty() const { return lo > hi; }
};

struct Sweep {
  std::string link = "SRQ";
  std::string exchange;  // "store", "bits", "handshaked bytes", "track read stream"
  std::string unit;      // what is swept and its unit, e.g. "byte spacing, 2 MHz cycles"
  unsigned density = 3;
  std::vector<int> values;         // the swept value, ascending
  std::vector<emu::Tick> phases;   // start delays of the exchange, in ticks
  int whole = 256;                 // the count of a cell taken whole
  // counts[v][p]: the cell at values[v] and phases[p].
  std::vector<std::vector<int>> counts;
  // The longest run of values taken whole from every phase; the design's, where it has one.
  Window measured;
  Window designed;
};

struct SweepOptions {
  unsigned density = 3;
  int from = 0, to = -1;      // the range of values; to < from: the exchange's default range
  emu::Tick phase_step = 7;   // phases 0, step, 2 step, ... below one turn of the wait loop
  bool stop_at_first_failure = false;  // per value: stop the phases at its first failure
};

// The SRQ test program's store at fixed spacings (in 2 MHz cycles; default 32-70).
Sweep sweep_srq_store(const SweepOptions& options);
// The adapter's SRQ half-bit time (in ticks; default 2-40) for the handshaked bytes and the
// paced streams.
Sweep sweep_srq_bit_time(const SweepOptions& options);

// The parallel programs (1541 or 1571) at a density, the adapter's reaction time swept in µs
// (default 0-40) against start delays of 0 to 120 ticks (phase_step apart):
//   handshaked bytes    the link test (command 10): 257 handshaked bytes, a cell's count
//                       those that came right;
//   track read stream   command 4's 8,192-byte stream and acknowledge: whole, or -1 when the
//                       adapter read the lines too late and failed the transfer (the
//                       adapter's rule: a byte stays on the lines at least 20 µs after its
//                       CLK change, emu/adapter/parallel_link.cpp).
struct ParallelOptions : SweepOptions {
  emu::DriveModel model = emu::DriveModel::k1571;
};
Sweep sweep_parallel_handshake(const ParallelOptions& options);
Sweep sweep_parallel_read_stream(const ParallelOptions& options);

// The window the SRQ test program is designed to take whole per density (in 2 MHz cycles of
// byte spacing): the program's write timing, as its source lays it down.
Window designed_store_window(unsigned density);

// The longest run of values whose every phase is whole.
Window whole_window(const Sweep& s);

// The table for the terminal: one row per value, the counts per phase, the windows.
std::string format_table(const Sweep& s);

}  // namespace margin
