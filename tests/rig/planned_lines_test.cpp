// The SRQ link's line changes planned ahead (the drive's CIA shifting out, the adapter clocking
// a byte in) against the same exchanges stepped one change at a time, as the rig makes them
// while a holds probe listens: every line change at the same tick, the same bytes, the drive
// at the same tick after each call. Over the adapter's bit timings and the write stream's
// spacings and start phases, so that the planned bits meet the drive's polls in every phase.
#include <gtest/gtest.h>

#include <random>

#include "emu/rig_signals.h"
#include "session.h"

namespace {

using rigtest::Bytes;
using rigtest::Session;

// A signal probe that keeps nothing: its presence alone makes the rig step every change.
class NullProbe final : public emu::RigSignalProbe {
 public:
  void on_bus_lines(emu::Tick, std::uint8_t) override {}
  void on_holds(emu::Tick, std::uint8_t, std::uint8_t) override {}
  void on_cable(emu::Tick, std::uint8_t, bool, std::uint8_t) override {}
  void on_disk(emu::Tick, const emu::DiskSignals&) override {}
};

struct Calls {
  std::vector<emu::LineChange> lines;
  std::vector<emu::Tick> call_ends;
  std::vector<int> results;
  Bytes back;
};

bool operator==(const emu::LineChange& a, const emu::LineChange& b) {
  return a.tick == b.tick && a.low == b.low;
}

// The SRQ test program started, then with or without plans: handshaked bytes (a link test's
// 256 bytes), paced and spaced write streams at several start delays, and read streams.
Calls exchanges(bool stepped, emu::Tick half_bit) {
  emu::RigOptions o;
  o.timing.srq_half_bit = half_bit;
  Session s(o);
  EXPECT_TRUE(s.started);
  NullProbe probe;
  if (stepped) s.rig.set_signal_probe(&probe);
  s.rig.record_lines(true);
  Calls r;
  auto mark = [&](int result) {
    r.results.push_back(result);
    r.call_ends.push_back(s.rig.now());
  };
  mark(test_par_port(fd));
  std::minstd_rand rng(1571);
  Bytes data(256);
  for (int spacing : {0, 36, 40}) {
    for (emu::Tick delay : {0, 3, 8, 13}) {
      for (auto& b : data) b = (unsigned char)rng();
      s.rig.set_write_stream_spacing((emu::Tick)spacing * emu::kTicksPerCycle2MHz);
      mark(s.store(data, delay));
      s.rig.set_write_stream_spacing(0);
      rigtest::LoopbackBack back = s.fetch();
      mark(back.first);
      mark(back.result);
      r.back.insert(r.back.end(), back.bytes.begin(), back.bytes.end());
    }
  }
  s.rig.set_signal_probe(nullptr);
  r.lines = s.rig.line_changes();
  return r;
}

class PlannedLines : public ::testing::TestWithParam<emu::Tick> {};

TEST_P(PlannedLines, SameChangesAtTheSameTicksAsStepped) {
  const Calls planned = exchanges(false, GetParam());
  const Calls stepped = exchanges(true, GetParam());
  ASSERT_FALSE(stepped.lines.empty());
  EXPECT_EQ(planned.results, stepped.results);
  EXPECT_EQ(planned.call_ends, stepped.call_ends);
  EXPECT_EQ(planned.back, stepped.back);
  ASSERT_EQ(planned.lines.size(), stepped.lines.size());
  for (size_t i = 0; i < planned.lines.size(); i++) {
    ASSERT_TRUE(planned.lines[i] == stepped.lines[i])
        << "change " << i << ": tick " << planned.lines[i].tick << " low "
        << int(planned.lines[i].low) << " against tick " << stepped.lines[i].tick << " low "
        << int(stepped.lines[i].low);
  }
}

// The adapter's SRQ phase: the default 1 µs, a phase whose half is no whole 2 MHz cycle, and a
// slow one that overruns the store loop's window at density 3 (the stream ends early).
INSTANTIATE_TEST_SUITE_P(HalfBits, PlannedLines,
                         ::testing::Values(emu::Tick{16}, emu::Tick{13}, emu::Tick{40}));

}  // namespace
