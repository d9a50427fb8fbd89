// The host's reader of the parallel toggle stream against a scripted drive: each byte is the
// cable's levels one reaction time after its CLK change (a change of the cable at that very
// tick comes after the read), a CLK that has changed again by then fails the read there, a
// time-out keeps the bytes taken, and the acknowledge byte follows the last byte.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "emu/adapter/adapter.h"
#include "emu/adapter/parallel_link.h"
#include "emu/iec/iec_bus.h"
#include "emu/iec/parallel_cable.h"

namespace {

using emu::Tick;

constexpr Tick kReaction = 16;
constexpr Tick kTimeout = 10000;

// A drive's step at a tick: toggle CLK, or put a byte on the cable.
struct Step {
  Tick tick;
  int cable;  // -1: toggle CLK
};
constexpr int kClk = -1;

struct Outcome {
  int result;
  std::vector<std::uint8_t> bytes;
  Tick finished;
};

// The drive's steps at their ticks, each after the adapter's steps of the same tick (as the
// drive's CPU writes come after a peer's step in the rig).
Outcome run(const std::vector<Step>& steps, std::size_t n) {
  emu::IecBus bus;
  emu::ParallelCable cable;
  emu::AdapterTiming timing;
  timing.reaction = kReaction;
  timing.wait_timeout = kTimeout;
  emu::Adapter a(bus, timing);
  Outcome o{0, std::vector<std::uint8_t>(n, 0xEE), emu::kNever};
  a.set_on_finished([&] { o.finished = a.now(); });
  emu::Exchange<int> exchange = emu::parallel::read_stream(a, cable, o.bytes);
  {
    const emu::Adapter::Running running = a.start(exchange.handle(), 0);
    // The ATN acknowledge set: DATA is released while the host holds ATN, which answers the
    // acknowledge byte's handshake at once.
    bus.set_drive_atna(0, true);
    std::uint8_t clk = 0;
    for (const Step& s : steps) {
      a.run_to(s.tick);
      if (s.cable == kClk) {
        clk ^= emu::kIecClk;
        bus.set_drive_holds(s.tick, clk);
      } else {
        cable.set_drive(s.tick, 0xFF, static_cast<std::uint8_t>(s.cable));
      }
    }
    a.run_to(1000000);
  }
  EXPECT_TRUE(exchange.done());
  if (exchange.done()) o.result = exchange.result();
  return o;
}

TEST(ParallelReadStream, BytesAtTheReactionTimeFailuresWhereTheyFall) {
  struct Case {
    const char* what;
    std::vector<Step> steps;
    Outcome expected;
  };
  const Tick t1 = 200 + kReaction, t3 = 1000 + kReaction;
  const Case cases[] = {
      {"a change inside the reaction time is seen, one at the byte's tick is not",
       {{100, 0x11}, {200, kClk}, {208, 0x22}, {t1, 0x33}, {600, kClk}, {900, 0x44}, {1000, kClk}},
       // The acknowledge byte: ATN held at t3, DATA already released, read a reaction later.
       {0x44, {0x22, 0x33, 0x44}, t3 + 2 * kReaction}},
      {"CLK changed again before the byte's tick",
       {{100, 0x11}, {200, kClk}, {210, kClk}, {600, kClk}},
       {-1, {0xEE, 0xEE, 0xEE}, t1}},
      {"CLK changed and back before the byte's tick",
       {{100, 0x11}, {200, kClk}, {205, kClk}, {210, kClk}, {600, kClk}, {1000, kClk}},
       {0x11, {0x11, 0x11, 0x11}, t3 + 2 * kReaction}},
      {"a time-out keeps the bytes taken",
       {{100, 0x55}, {200, kClk}, {500, 0x66}, {600, kClk}, {700, 0x77}},
       {-1, {0x55, 0x66, 0xEE}, 600 + kReaction + kTimeout}},
      {"no change at all", {{100, 0x55}}, {-1, {0xEE, 0xEE, 0xEE}, kTimeout}},
  };
  for (const Case& c : cases) {
    const Outcome o = run(c.steps, 3);
    EXPECT_EQ(o.result, c.expected.result) << c.what;
    EXPECT_EQ(o.bytes, c.expected.bytes) << c.what;
    EXPECT_EQ(o.finished, c.expected.finished) << c.what;
  }
}

}  // namespace
