// The adapter's line waits against the lines as they are when a wait begins: the bus tells
// the adapter of no change while nothing waits, so a change made meanwhile (here the drive's
// DATA released during a delay) is no edge for a wait that begins after it.
#include <gtest/gtest.h>

#include <vector>

#include "emu/adapter/adapter.h"
#include "emu/iec/iec_bus.h"

namespace {

using emu::Tick;

emu::Exchange<bool> delay_then_rising_data(emu::Adapter& a, Tick* matched) {
  co_await a.delay(100);
  const bool ok = co_await a.next_rising_edge(emu::kIecData);
  *matched = ok ? a.matched_tick() : emu::kNever;
  co_return ok;
}

TEST(AdapterWait, EdgeWaitStartsFromTheLinesAsTheyAreNotFromTheLastItWasTold) {
  emu::IecBus bus;
  emu::Adapter a(bus);
  bus.set_drive_holds(0, emu::kIecData);
  Tick matched = 0;
  emu::Exchange<bool> exchange = delay_then_rising_data(a, &matched);
  {
    const emu::Adapter::Running running = a.start(exchange.handle(), 0);
    a.run_to(10);
    bus.set_drive_holds(50, 0);  // DATA released while the adapter only waits out its delay
    a.run_to(200);
    bus.set_drive_holds(300, emu::kIecClk);  // another line: no edge of DATA
    a.run_to(400);
    bus.set_drive_holds(500, emu::kIecClk | emu::kIecData);
    a.run_to(600);
    bus.set_drive_holds(700, emu::kIecClk);  // DATA's rising edge
    a.run_to(800);
  }
  EXPECT_EQ(matched, Tick{700});
}

emu::Exchange<bool> wait_clk_released_data_held(emu::Adapter& a, Tick* matched) {
  const bool ok = co_await a.until_lines(emu::kIecData, emu::kIecClk);
  *matched = ok ? a.matched_tick() : emu::kNever;
  co_return ok;
}

// The drive's write of its port B from $FF to $00 sets its holds, then ATNA: for an instant CLK
// is released while the acknowledge gate still holds DATA. A line wait sees that instant; only
// a waiter that looks at each line's changes alone may be told of the write as one change.
TEST(AdapterWait, LineWaitSeesTheInstantBetweenTheDrivesHoldsAndAtna) {
  emu::IecBus bus;
  emu::Adapter a(bus);
  bus.set_drive_outputs(0, emu::kIecClk | emu::kIecData, true);  // $FF
  Tick matched = 0;
  emu::Exchange<bool> exchange = wait_clk_released_data_held(a, &matched);
  {
    const emu::Adapter::Running running = a.start(exchange.handle(), 0);
    a.run_to(10);
    EXPECT_TRUE(bus.set_drive_outputs(100, 0, false));
    a.run_to(200);
  }
  EXPECT_EQ(matched, Tick{100});
  EXPECT_EQ(bus.low(), 0);
}

// The drive clocking `bits` of `byte` out (MSB first) from tick `from`, one bit per 10 ticks:
// SRQ held with the bit on DATA (held = 0), SRQ released 5 ticks later.
std::vector<emu::PlannedHolds> drive_bits(std::uint8_t byte, int first_bit, int bits, Tick from) {
  std::vector<emu::PlannedHolds> out;
  for (int i = first_bit; i < first_bit + bits; ++i) {
    const Tick t = from + 10 * static_cast<Tick>(i - first_bit);
    const bool one = ((byte >> (7 - i)) & 1) != 0;
    out.push_back({t, static_cast<std::uint8_t>(emu::kIecSrq | (one ? 0 : emu::kIecData))});
    out.push_back({t + 5, static_cast<std::uint8_t>(one ? 0 : emu::kIecData)});
  }
  return out;
}

emu::Exchange<int> take_byte(emu::Adapter& a, Tick* matched) {
  const int byte = co_await a.shift_in_byte();
  *matched = a.matched_tick();
  co_return byte;
}

// The byte wait takes its edges from the drive's plan when the plan holds the whole byte, and
// the bus then tells it of no change: the edges made before the plan is replaced (a byte
// written to the shift register while one goes out) still count, the replaced ones do not.
TEST(AdapterWait, ByteFromPlannedEdgesSurvivesThePlanReplacedMidByte) {
  struct Case {
    const char* name;
    int made_before_replan;      // bits made before the plan is replaced (8: never replaced)
    std::uint8_t first, second;  // the byte of the first plan, and of the one replacing it
  };
  const Case cases[] = {
      {"one plan", 8, 0xA5, 0xA5},
      {"replaced by the same edges", 3, 0x96, 0x96},
      {"replaced by other bits", 5, 0xFF, 0x00},  // 11111 then 000
      {"replaced before any edge", 0, 0x00, 0x3C},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    emu::IecBus bus;
    emu::Adapter a(bus);
    Tick matched = 0;
    emu::Exchange<int> exchange = take_byte(a, &matched);
    {
      const emu::Adapter::Running running = a.start(exchange.handle(), 0);
      a.run_to(0);
      const std::vector<emu::PlannedHolds> first = drive_bits(c.first, 0, 8, 100);
      bus.plan_drive(first, true);
      EXPECT_EQ(a.next_event_tick(), Tick{100 + 7 * 10 + 5});  // the 8th rising edge
      if (c.made_before_replan < 8) {
        // The drive's access just after the last bit made: the changes up to it are made.
        const Tick at = 100 + 10 * static_cast<Tick>(c.made_before_replan);
        bus.sync_before(at);
        bus.plan_drive(drive_bits(c.second, c.made_before_replan, 8 - c.made_before_replan, at));
      }
      while (a.busy()) a.run_to(a.next_event_tick());
    }
    const std::uint8_t high = static_cast<std::uint8_t>(0xFF << (8 - c.made_before_replan));
    const int expected = (c.first & high) | (c.second & ~high & 0xFF);
    EXPECT_EQ(exchange.result(), expected);
    EXPECT_EQ(matched, Tick{100 + 7 * 10 + 5});
  }
}

}  // namespace
