#include "emu/adapter/srq_link.h"

#include <array>

namespace emu::srq {

namespace {

// Within one bit: SRQ falls, half the low phase later the data bit is put on DATA, the
// other half later SRQ rises (the drive samples) and stays high for the high phase. The
// data bit thus has half a low phase of set-up and a high phase plus half a low phase of
// hold after the rising edge.
Tick half_low(const Adapter& a) { return a.timing().srq_half_bit / 2; }

// The changes of the host's holds that clock `byte` out from now on, as the steps below make
// them, and the tick the last is made at.
Tick plan_byte(Adapter& a, std::uint8_t byte, std::array<PlannedHolds, 25>& out, std::size_t& n) {
  const Tick half_bit = a.timing().srq_half_bit;
  Tick t = a.now();
  std::uint8_t holds = a.holds();
  n = 0;
  auto set = [&](std::uint8_t h) {
    if (h == holds) return;
    holds = h;
    out[n++] = {t, h};
  };
  for (int bit = 7; bit >= 0; --bit) {
    set(holds | kIecSrq);
    t += half_low(a);
    set(((byte >> bit) & 1) ? (holds & ~kIecData) : (holds | kIecData));
    t += half_bit - half_low(a);
    set(holds & ~kIecSrq);
    if (bit > 0) t += half_bit;
  }
  t += half_bit;
  set(holds & ~kIecData);
  return t;
}

// The whole byte planned at once, when the bus allows plans: no step of the adapter until its
// end. The adapter's own awaitable, so that a stream's byte costs no frame of a coroutine.
Adapter::Delay play_byte(Adapter& a, std::uint8_t byte) {
  std::array<PlannedHolds, 25> changes;
  std::size_t n = 0;
  const Tick end = plan_byte(a, byte, changes, n);
  return a.play(std::span<const PlannedHolds>(changes.data(), n), end);
}

}  // namespace

Exchange<bool> clock_out(Adapter& a, std::uint8_t byte) {
  if (a.bus().plans_allowed()) {
    co_await play_byte(a, byte);
    co_return true;
  }
  for (int bit = 7; bit >= 0; --bit) {
    a.hold(kIecSrq);
    co_await a.delay(half_low(a));
    if ((byte >> bit) & 1) {
      a.release(kIecData);
    } else {
      a.hold(kIecData);
    }
    co_await a.delay(a.timing().srq_half_bit - half_low(a));
    a.release(kIecSrq);
    if (bit > 0) co_await a.delay(a.timing().srq_half_bit);
  }
  // Hold the last bit as long as the others before letting DATA go.
  co_await a.delay(a.timing().srq_half_bit);
  a.release(kIecData);
  co_return true;
}

Exchange<bool> send_byte(Adapter& a, std::uint8_t byte) {
  a.hold(kIecAtn);
  // The drive's ready: DATA released while ATN is held (it has cleared its flags and listens).
  const bool ready = co_await a.until_released(kIecData);
  if (!ready) co_return a.give_up(false);
  if (a.bus().plans_allowed()) {
    co_await play_byte(a, byte);
  } else {
    co_await clock_out(a, byte);
  }
  co_await a.delay(a.timing().reaction);
  a.release(kIecAtn);
  // The acknowledge gate holds DATA from here until the drive's "done".
  const bool done = co_await a.until_released(kIecData);
  if (!done) co_return a.give_up(false);
  co_return true;
}

Exchange<int> receive_byte(Adapter& a) {
  a.hold(kIecAtn);
  // Eight bits, MSB first: DATA's level at each rising edge of SRQ (released = 1).
  const int byte = co_await a.shift_in_byte();
  if (byte < 0) co_return a.give_up(-1);
  co_await a.delay(a.timing().reaction);
  a.release(kIecAtn);
  // The drive's "done": CLK released.
  const bool released = co_await a.until_released(kIecClk);
  if (!released) co_return a.give_up(-1);
  co_return byte;
}

Exchange<int> read_stream(Adapter& a, std::span<std::uint8_t> out) {
  a.hold(kIecClk);
  for (std::uint8_t& slot : out) {
    const int byte = co_await a.shift_in_byte();
    if (byte < 0) co_return a.give_up(-1);
    slot = static_cast<std::uint8_t>(byte);
  }
  co_await a.delay(a.timing().reaction);
  a.release(kIecClk);
  const int ack = co_await receive_byte(a);
  co_return ack;
}

Exchange<int> write_stream(Adapter& a, std::span<const std::uint8_t> bytes, Tick spacing) {
  // The drive toggles its CLK once per byte taken: held after the 1st, 3rd, ... byte,
  // released after the 2nd, 4th, ...; waiting for the level makes a toggle that came early
  // impossible to miss.
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const Tick start = a.now();
    if (a.bus().plans_allowed()) {
      co_await play_byte(a, bytes[i]);
    } else {
      co_await clock_out(a, bytes[i]);
    }
    if (spacing != 0) {
      if (i + 1 < bytes.size() && a.now() < start + spacing) {
        co_await a.delay(start + spacing - a.now());
      }
      continue;
    }
    const bool held = (i % 2) == 0;
    const bool toggled = co_await a.until_lines(held ? kIecClk : 0, held ? 0 : kIecClk);
    if (!toggled) co_return a.give_up(-1);
  }
  // The acknowledge byte comes once the drive's window for a next byte has run out.
  const int ack = co_await receive_byte(a);
  co_return ack;
}

}  // namespace emu::srq
