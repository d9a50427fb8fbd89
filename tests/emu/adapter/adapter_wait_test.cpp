// The adapter's line waits against the lines as they are when a wait begins: the bus tells
// the adapter of no change while nothing waits, so a change made meanwhile (here the drive's
// DATA released during a delay) is no edge for a wait that begins after it.
#include <gtest/gtest.h>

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

}  // namespace
