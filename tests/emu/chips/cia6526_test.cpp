#include "emu/chips/cia6526.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace emu {
namespace {

using enum Cia6526::Reg;

struct Edge {
  std::uint64_t cycle;
  bool cnt, sp;
  bool operator==(const Edge&) const = default;
};

// The drive's send setup: latch 1, then CRA $55 in cycle `at`.
Cia6526 sender(std::uint64_t at) {
  Cia6526 cia;
  cia.reset();
  cia.write(kTaLo, 1);
  cia.write(kTaHi, 0);
  cia.advance_to(emu::Cycle(at));
  cia.write(kCra, 0x55);
  return cia;
}

// Every change of CNT or SP in (from, to], found cycle by cycle.
std::vector<Edge> edges_by_cycle(Cia6526& cia, std::uint64_t to) {
  std::vector<Edge> edges;
  bool cnt = cia.cnt_output(), sp = cia.sp_output();
  for (std::uint64_t c = cia.cycle().index() + 1; c <= to; ++c) {
    cia.advance_to(emu::Cycle(c));
    if (cia.cnt_output() != cnt || cia.sp_output() != sp) {
      cnt = cia.cnt_output();
      sp = cia.sp_output();
      edges.push_back({c, cnt, sp});
    }
  }
  return edges;
}

// The expected line: with timer A underflowing every 2 cycles, each underflow makes a
// half-bit step one cycle later: CNT falls with the next bit on SP, then rises 2 cycles on.
std::vector<Edge> expected_byte(std::uint64_t first_fall, std::uint8_t byte, bool sp_before) {
  std::vector<Edge> edges;
  bool sp = sp_before;
  for (int bit = 0; bit < 8; ++bit) {
    const bool level = (byte & (0x80 >> bit)) != 0;
    edges.push_back({first_fall + 4u * bit, false, level});
    edges.push_back({first_fall + 4u * bit + 2, true, level});
    sp = level;
  }
  (void)sp;
  return edges;
}

TEST(Cia6526Serial, ByteShiftsOutMsbFirstIn32Cycles) {
  // CRA $55 in cycle 0: the force load swallows cycle 2, underflows fall on 3, 5, 7, ...
  // An SDR written in cycle 10 is taken from cycle 12; the underflow of 13 starts the byte.
  Cia6526 cia = sender(0);
  cia.write(kIcr, 0x88);
  cia.advance_to(emu::Cycle(10));
  cia.write(kSdr, 0xA5);
  const auto edges = edges_by_cycle(cia, 60);
  EXPECT_EQ(edges, expected_byte(14, 0xA5, true));
  EXPECT_TRUE(cia.cnt_output()) << "idle CNT is high";
  EXPECT_TRUE(cia.sp_output()) << "SP keeps the last bit (1)";
}

TEST(Cia6526Serial, FlagAtTheEighthRisingCntEdge) {
  for (auto timing : {CiaIrTiming::k6526A, CiaIrTiming::kOld6526}) {
    Cia6526 cia(timing);
    cia.reset();
    cia.write(kTaLo, 1);
    cia.write(kTaHi, 0);
    cia.write(kCra, 0x55);
    cia.write(kIcr, 0x88);
    cia.advance_to(emu::Cycle(10));
    cia.write(kSdr, 0x5A);
    // Bit 0 (timer A, masked) keeps coming; only the serial flag and IR are looked at.
    cia.advance_to(emu::Cycle(43));
    EXPECT_EQ(cia.peek(kIcr) & 0x88, 0x00);
    cia.advance_to(emu::Cycle(44));  // last rising edge of the byte whose first bit came at 14
    EXPECT_TRUE(cia.cnt_output());
    const bool old = timing == CiaIrTiming::kOld6526;
    EXPECT_EQ(cia.peek(kIcr) & 0x88, old ? 0x08 : 0x88);
    cia.advance_to(emu::Cycle(45));
    EXPECT_EQ(cia.read(kIcr) & 0x88, 0x88);
    EXPECT_EQ(cia.read(kIcr) & 0x88, 0x00) << "reading clears the flag and IR";
    EXPECT_FALSE(cia.irq());
  }
}

// The old 6526 raises IR one cycle after the source flag: a read in the flag's own cycle
// sees the flag alone and clears it, so a loop testing bit 7 misses the byte.
TEST(Cia6526Icr, ReadInTheFlagCycleByPart) {
  struct Case {
    CiaIrTiming timing;
    std::uint8_t in_flag_cycle, next_cycle;
  };
  const Case cases[] = {{CiaIrTiming::k6526A, 0x88, 0x00}, {CiaIrTiming::kOld6526, 0x08, 0x00}};
  for (const auto& c : cases) {
    Cia6526 cia(c.timing);
    cia.reset();
    cia.write(kIcr, 0x88);
    for (int bit = 0; bit < 8; ++bit) {
      cia.set_cnt_input(false);
      cia.set_sp_input(true);
      cia.advance_to(cia.cycle() + 2);
      cia.set_cnt_input(true);
      if (bit < 7) cia.advance_to(cia.cycle() + 2);
    }
    EXPECT_EQ(cia.read(kIcr), c.in_flag_cycle);
    cia.advance_to(cia.cycle() + 1);
    EXPECT_EQ(cia.read(kIcr), c.next_cycle);
    EXPECT_FALSE(cia.irq());
  }
}

TEST(Cia6526Serial, StartJittersByOneTimerPeriodWithTheSdrWrite) {
  struct Case {
    std::uint64_t write, first_fall;
  };
  // Underflows on odd cycles from 3; the byte starts one cycle after the first underflow
  // at least two cycles after the write.
  const Case cases[] = {{10, 14}, {11, 14}, {12, 16}, {13, 16}};
  for (const auto& c : cases) {
    Cia6526 cia = sender(0);
    cia.advance_to(emu::Cycle(c.write));
    cia.write(kSdr, 0x80);
    EXPECT_EQ(cia.next_event_cycle().index(), c.first_fall) << "write " << c.write;
    const auto edges = edges_by_cycle(cia, c.write + 10);
    ASSERT_FALSE(edges.empty());
    EXPECT_EQ(edges.front(), (Edge{c.first_fall, false, true})) << "write " << c.write;
  }
}

TEST(Cia6526Serial, RewrittenSdrFollowsWithoutGapAndEventsMatchEdges) {
  Cia6526 cia = sender(0);
  cia.write(kIcr, 0x88);
  cia.advance_to(emu::Cycle(10));
  cia.write(kSdr, 0xF0);
  // Follow the chip by its events only, as the machine does; in cycle 20 the next byte is
  // written, to wait while the first one shifts.
  std::vector<Edge> edges;
  bool cnt = true, sp = true;
  bool second_written = false;
  for (std::uint64_t next = cia.next_event_cycle().index(); next <= 200;
       next = cia.next_event_cycle().index()) {
    if (!second_written && next > 20) {
      cia.advance_to(emu::Cycle(20));
      cia.write(kSdr, 0x0F);
      second_written = true;
      continue;
    }
    cia.advance_to(emu::Cycle(next));
    if (cia.irq()) cia.read(kIcr);
    if (cia.cnt_output() != cnt || cia.sp_output() != sp) {
      cnt = cia.cnt_output();
      sp = cia.sp_output();
      edges.push_back({next, cnt, sp});
    }
  }
  auto expected = expected_byte(14, 0xF0, true);
  const auto second = expected_byte(46, 0x0F, false);
  expected.insert(expected.end(), second.begin(), second.end());
  // Steps that leave both lines as they were are not edges: drop unchanged entries.
  std::vector<Edge> changes;
  bool c0 = true, s0 = true;
  for (const auto& e : expected) {
    if (e.cnt != c0 || e.sp != s0) changes.push_back(e);
    c0 = e.cnt;
    s0 = e.sp;
  }
  EXPECT_EQ(edges, changes);
  EXPECT_EQ(cia.next_event_cycle().index(), kNever) << "idle after the second byte";
}

// The schedule the port gives ahead is what stepping the chip cycle by cycle shows: every
// half-step's cycle, CNT and SP, and the flag at each byte's eighth rising edge. Over timer A
// latches (a half-step every cycle up to every 6), the SDR write's phase against the
// underflows, and a second byte written before half-step 15 (taken without a gap), at it, after
// it (waiting for the idle shifter) or not at all; also with timer A as a one-shot.
TEST(Cia6526Serial, ScheduleAheadMatchesSteppingCycleByCycle) {
  struct Second {
    int after;  // cycles after the first write; 0: none
  };
  int cases = 0;
  for (std::uint8_t latch : {0, 1, 2, 5}) {
    for (bool one_shot : {false, true}) {
      for (std::uint64_t write = 10; write < 10u + 2 * (latch + 1u); ++write) {
        for (int second : {0, 3, 20, 29, 30, 31, 33, 60, 120}) {
          Cia6526 cia;
          cia.reset();
          cia.write(kTaLo, latch);
          cia.write(kTaHi, 0);
          cia.write(kIcr, 0x88);
          cia.write(kCra, one_shot ? 0x59 : 0x51);
          cia.advance_to(emu::Cycle(write));
          cia.write(kSdr, 0xA5);
          std::uint64_t at = write;
          if (second != 0) {
            // The port's state at the second write, reached by stepping.
            at = write + static_cast<std::uint64_t>(second);
            cia.advance_to(emu::Cycle(at));
            cia.write(kSdr, 0x3C);
          }
          cia.read(kIcr);  // a flag of the first byte already raised is not one to come
          std::array<Cia6526::SerialStep, Cia6526::kMaxSerialSteps> steps;
          const std::size_t n = cia.serial_schedule(steps);
          // Stepping a copy: each cycle's levels and flag against the schedule's changes.
          Cia6526 stepped = cia;
          std::vector<Edge> want, got;
          std::vector<std::uint64_t> want_flags, got_flags;
          bool cnt = cia.cnt_output(), sp = cia.sp_output();
          const std::uint64_t period = (latch == 0 ? 1u : latch) + 1u;
          const std::uint64_t end = at + 40u * period + 8;
          for (std::uint64_t c = at + 1; c <= end; ++c) {
            stepped.advance_to(emu::Cycle(c));
            if ((stepped.peek(kIcr) & Cia6526::kIcrSerial) != 0) {
              want_flags.push_back(c);
              stepped.read(kIcr);
            }
            if (stepped.cnt_output() != cnt || stepped.sp_output() != sp) {
              cnt = stepped.cnt_output();
              sp = stepped.sp_output();
              want.push_back({c, cnt, sp});
            }
          }
          cnt = cia.cnt_output();
          sp = cia.sp_output();
          for (std::size_t i = 0; i < n; ++i) {
            if (steps[i].flag) got_flags.push_back(steps[i].cycle);
            if (steps[i].cnt != cnt || steps[i].sp != sp) {
              cnt = steps[i].cnt;
              sp = steps[i].sp;
              got.push_back({steps[i].cycle, cnt, sp});
            }
          }
          const std::string name = "latch " + std::to_string(latch) +
                                   (one_shot ? " one-shot" : "") + " write " +
                                   std::to_string(write) + " second " + std::to_string(second);
          EXPECT_EQ(got, want) << name;
          EXPECT_EQ(got_flags, want_flags) << name;
          ++cases;
        }
      }
    }
  }
  EXPECT_GT(cases, 100);
}

// A byte being sent, caught up in jumps of several half-steps (as an access long after the
// last one does) against a copy caught up cycle by cycle: the same CNT, SP and flags at every
// stop, with a second byte written at a stop mid-byte.
TEST(Cia6526Serial, CatchUpInJumpsMatchesSteppingCycleByCycle) {
  for (std::uint8_t latch : {0, 1, 2, 5}) {
    for (std::uint64_t jump : {2, 3, 5, 7, 13, 31}) {
      Cia6526 jumped;
      jumped.reset();
      jumped.write(kTaLo, latch);
      jumped.write(kTaHi, 0);
      jumped.write(kCra, 0x51);
      jumped.advance_to(emu::Cycle(10));
      jumped.write(kSdr, 0xA5);
      Cia6526 stepped = jumped;
      const std::uint64_t period = (latch == 0 ? 1u : latch) + 1u;
      const std::uint64_t second = 10 + 5 * period;  // inside the first byte's half-steps
      bool written = false;
      for (std::uint64_t c = 10 + jump; c < 10 + 50 * period; c += jump) {
        for (std::uint64_t s = stepped.cycle().index() + 1; s <= c; ++s) {
          stepped.advance_to(emu::Cycle(s));
        }
        jumped.advance_to(emu::Cycle(c));
        const std::string at = "latch " + std::to_string(latch) + " jump " + std::to_string(jump) +
                               " cycle " + std::to_string(c);
        ASSERT_EQ(jumped.cnt_output(), stepped.cnt_output()) << at;
        ASSERT_EQ(jumped.sp_output(), stepped.sp_output()) << at;
        ASSERT_EQ(jumped.read(kIcr), stepped.read(kIcr)) << at;
        if (!written && c >= second) {
          jumped.write(kSdr, 0x3C);
          stepped.write(kSdr, 0x3C);
          written = true;
        }
      }
    }
  }
}

TEST(Cia6526Serial, InputShiftsOnRisingCntEdges) {
  Cia6526 cia;
  cia.reset();
  cia.write(kIcr, 0x88);
  const std::uint8_t byte = 0xC6;
  for (int bit = 0; bit < 8; ++bit) {
    cia.advance_to(cia.cycle() + 2);
    cia.set_sp_input((byte & (0x80 >> bit)) != 0);
    cia.set_cnt_input(false);
    cia.set_sp_input(false);  // SP moving while CNT is low is not sampled
    cia.set_sp_input((byte & (0x80 >> bit)) != 0);
    cia.advance_to(cia.cycle() + 2);
    EXPECT_EQ(cia.peek(kIcr), 0) << "bit " << bit;
    cia.set_cnt_input(true);
  }
  EXPECT_TRUE(cia.irq());
  EXPECT_EQ(cia.read(kIcr), 0x88);
  EXPECT_EQ(cia.read(kSdr), byte);
  EXPECT_TRUE(cia.cnt_output());
  EXPECT_TRUE(cia.sp_output());
}

TEST(Cia6526Serial, SwitchingSpModeResetsTheBitCount) {
  Cia6526 cia;
  cia.reset();
  auto clock_in = [&cia](std::uint8_t byte, int bits) {
    for (int bit = 0; bit < bits; ++bit) {
      cia.set_cnt_input(false);
      cia.set_sp_input((byte & (0x80 >> bit)) != 0);
      cia.set_cnt_input(true);
    }
  };
  clock_in(0xFF, 3);
  cia.write(kCra, 0x40);
  cia.write(kCra, 0x00);
  clock_in(0x81, 8);
  EXPECT_EQ(cia.peek(kIcr), 0x08);
  EXPECT_EQ(cia.peek(kSdr), 0x81);
}

TEST(Cia6526Icr, MaskWritesAndLateEnable) {
  Cia6526 cia;
  cia.reset();
  cia.write(kIcr, 0x9F);      // all on
  cia.write(kIcr, 0x1F);      // all off again
  cia.set_flag_input(false);  // FLAG falling edge, masked
  EXPECT_EQ(cia.peek(kIcr), 0x10);
  EXPECT_FALSE(cia.irq());
  cia.write(kIcr, 0x88);  // SP only: FLAG stays masked
  EXPECT_FALSE(cia.irq());
  cia.write(kIcr, 0x90);  // enabling a pending source raises IR
  EXPECT_TRUE(cia.irq());
  EXPECT_EQ(cia.read(kIcr), 0x90);
  EXPECT_FALSE(cia.irq());
}

// Continuous mode, latch N: an underflow every N+1 cycles; force load in cycle w makes the
// latch readable in w+1 and swallows the count of w+2, so the first underflow is w+N+2.
TEST(Cia6526Timer, ContinuousUnderflowEveryNPlus1) {
  for (std::uint16_t n : {1, 6, 100}) {
    Cia6526 cia;
    cia.reset();
    cia.write(kTaLo, static_cast<std::uint8_t>(n));
    cia.write(kTaHi, 0);
    cia.write(kIcr, 0x81);
    cia.advance_to(emu::Cycle(20));
    cia.write(kCra, 0x11);
    std::vector<std::uint64_t> underflows;
    for (std::uint64_t next = cia.next_event_cycle().index(); underflows.size() < 4;
         next = cia.next_event_cycle().index()) {
      cia.advance_to(emu::Cycle(next));
      ASSERT_TRUE(cia.irq());
      underflows.push_back(next);
      cia.read(kIcr);
    }
    const std::uint64_t first = 20 + n + 2;
    EXPECT_EQ(underflows, (std::vector<std::uint64_t>{first, first + n + 1, first + 2 * (n + 1),
                                                      first + 3 * (n + 1)}))
        << "latch " << n;
  }
}

TEST(Cia6526Timer, CounterSequenceAroundTheReload) {
  Cia6526 cia;
  cia.reset();
  cia.write(kTaLo, 3);
  cia.write(kTaHi, 0);
  cia.write(kCra, 0x11);  // cycle 0
  std::vector<int> seen;
  for (std::uint64_t c = 1; c <= 10; ++c) {
    cia.advance_to(emu::Cycle(c));
    seen.push_back(cia.peek(kTaLo));
  }
  // Load visible in 1, count of 2 swallowed, 3 -> 2, 4 -> 1, underflow in 5 shows the latch,
  // the cycle after the reload does not count.
  EXPECT_EQ(seen, (std::vector<int>{3, 3, 2, 1, 3, 3, 2, 1, 3, 3}));
}

TEST(Cia6526Timer, StartDelayAndOneShot) {
  Cia6526 cia;
  cia.reset();
  cia.write(kTaLo, 5);
  cia.write(kTaHi, 0);  // stopped: the counter takes the latch
  EXPECT_EQ(cia.peek(kTaLo), 5);
  cia.advance_to(emu::Cycle(100));
  cia.write(kCra, 0x09);  // start, one-shot, no load
  cia.advance_to(emu::Cycle(101));
  EXPECT_EQ(cia.peek(kTaLo), 5);
  cia.advance_to(emu::Cycle(102));
  EXPECT_EQ(cia.peek(kTaLo), 4) << "first count two cycles after the write";
  cia.advance_to(emu::Cycle(105));
  EXPECT_EQ(cia.peek(kIcr), 0);
  cia.advance_to(emu::Cycle(106));
  EXPECT_EQ(cia.peek(kIcr), 0x01);
  EXPECT_EQ(cia.peek(kCra) & 0x01, 0) << "START clears itself";
  EXPECT_EQ(cia.peek(kTaLo), 5);
  cia.read(kIcr);
  cia.advance_to(emu::Cycle(1000));
  EXPECT_EQ(cia.peek(kIcr), 0) << "no second underflow";
}

TEST(Cia6526Timer, IdleFreeRunningTimerCostsNoEvents) {
  Cia6526 cia;
  cia.reset();
  cia.write(kTaLo, 6);
  cia.write(kTaHi, 0);
  cia.write(kCra, 0x11);  // the DOS's timer A, masked
  EXPECT_EQ(cia.next_event_cycle().index(), kNever);
  cia.advance_to(emu::Cycle(1'000'000'007));
  EXPECT_EQ(cia.peek(kIcr), 0x01) << "flag kept even when masked";
  cia.write(kIcr, 0x81);
  EXPECT_TRUE(cia.irq()) << "enabling the pending TA flag";
  cia.read(kIcr);
  // Underflows at 8 + 7k: the next after 1,000,000,007.
  const std::uint64_t next = cia.next_event_cycle().index();
  EXPECT_GT(next, 1'000'000'007u);
  EXPECT_EQ((next - 8) % 7, 0u);
  EXPECT_LE(next, 1'000'000'014u);
}

TEST(Cia6526Ports, PortBAndPcPulse) {
  Cia6526 cia;
  cia.reset();
  cia.write(kDdrb, 0x0F);
  cia.advance_to(emu::Cycle(5));
  cia.write(kPrb, 0xA5);
  EXPECT_EQ(cia.port_b_output(), 0xF5);
  EXPECT_TRUE(cia.pc_output());
  EXPECT_EQ(cia.next_event_cycle().index(), 6u);
  cia.advance_to(emu::Cycle(6));
  EXPECT_FALSE(cia.pc_output());
  EXPECT_EQ(cia.next_event_cycle().index(), 7u);
  cia.advance_to(emu::Cycle(7));
  EXPECT_TRUE(cia.pc_output());
  cia.set_port_b_pins(0x3C);
  EXPECT_EQ(cia.read(kPrb), 0x35);
  cia.advance_to(emu::Cycle(8));
  EXPECT_FALSE(cia.pc_output()) << "a read pulses PC as well";
}

// A PC wired to nothing still pulses, but its edges are no events.
TEST(Cia6526Ports, PcPulseUnwiredIsNoEvent) {
  Cia6526 cia;
  cia.reset();
  cia.set_pc_wired(false);
  cia.advance_to(emu::Cycle(5));
  cia.write(kPrb, 0xA5);
  EXPECT_EQ(cia.next_event_cycle(), emu::kNeverCycle);
  cia.advance_to(emu::Cycle(6));
  EXPECT_FALSE(cia.pc_output());
  EXPECT_EQ(cia.next_event_cycle(), emu::kNeverCycle);
}

}  // namespace
}  // namespace emu
