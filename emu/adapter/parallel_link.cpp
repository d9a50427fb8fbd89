#include "emu/adapter/parallel_link.h"

namespace emu::parallel {

namespace {

// A byte of a read stream stays on the lines from its CLK change until the drive writes the
// next one: 20 µs at the least at 1 MHz. Lines read later may hold the next byte already.
constexpr Tick kReadStreamHold = 20 * kTicksPerMicrosecond;
// Time the write stream leaves for the next byte after a CLK change: the byte time less the
// drive's few cycles, 22 µs at the highest density.
constexpr Tick kWriteStreamWindow = 22 * kTicksPerMicrosecond;

// The host's side of the cable let go: its data lines no longer driven.
void release_cable(const Adapter& a, ParallelCable& cable) { cable.set_host(a.now(), false, 0xFF); }

// The end of an exchange whose drive did not answer, with the cable's lines let go as well.
template <class T>
T give_up(Adapter& a, ParallelCable& cable, T failure) {
  a.release_all();
  release_cable(a, cable);
  return failure;
}

}  // namespace

Exchange<bool> send_byte(Adapter& a, ParallelCable& cable, std::uint8_t byte) {
  cable.set_host(a.now(), true, byte);
  a.hold(kIecAtn);
  // The drive listens: DATA released while ATN is held.
  const bool listening = co_await a.until_released(kIecData);
  if (!listening) co_return give_up(a, cable, false);
  a.release(kIecAtn);
  // The drive has read the lines once it holds CLK again ($0F).
  const bool taken = co_await a.until_low(kIecClk);
  if (!taken) co_return give_up(a, cable, false);
  release_cable(a, cable);
  co_return true;
}

Exchange<int> receive_byte(Adapter& a, ParallelCable& cable) {
  a.hold(kIecAtn);
  // The byte is on the lines once DATA is released while ATN is held.
  const bool on_lines = co_await a.until_released(kIecData);
  if (!on_lines) co_return a.give_up(-1);
  const int byte = cable.levels();
  a.release(kIecAtn);
  const bool done = co_await a.until_low(kIecClk);
  if (!done) co_return a.give_up(-1);
  co_return byte;
}

Exchange<int> read_stream(Adapter& a, ParallelCable& cable, std::span<std::uint8_t> out) {
  for (std::uint8_t& slot : out) {
    const bool changed = co_await a.next_change(kIecClk);
    // An adapter that reads the lines too late, or finds CLK changed again (it missed a
    // byte), cannot tell which byte it has: the transfer fails rather than shift the bytes.
    const bool in_time = changed && a.now() - a.matched_tick() <= kReadStreamHold &&
                         (a.low() & kIecClk) == (a.matched_low() & kIecClk);
    if (!in_time) co_return a.give_up(-1);
    slot = cable.levels();
  }
  const int ack = co_await receive_byte(a, cable);
  co_return ack;
}

Exchange<int> write_stream(Adapter& a, ParallelCable& cable, std::span<const std::uint8_t> bytes) {
  // The drive releases CLK ($00) as it enters write mode and reads the first byte a few
  // cycles later; after each byte it reads it writes $FF, $00, ... in turn, so byte i has
  // been taken once CLK is held (i even) or released (i odd). The release on entry is not a
  // byte: when the drive still holds CLK (it is waiting for the index or a SYNC mark), wait
  // for it before the first byte's level. Waiting for the level the next change brings
  // cannot miss a change that came early.
  if (!bytes.empty()) cable.set_host(a.now(), true, bytes[0]);
  if ((a.low() & kIecClk) != 0) {
    const bool entered = co_await a.until_released(kIecClk);
    if (!entered) co_return give_up(a, cable, -1);
  }
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const bool held = (i % 2) == 0;  // CLK after the drive has taken byte i
    const bool ok = co_await a.until_lines(held ? kIecClk : 0, held ? 0 : kIecClk);
    if (!ok) co_return give_up(a, cable, -1);
    if (i + 1 < bytes.size()) {
      // Too late for the drive's next read, it takes the previous byte again: end the stream
      // with $00 there and then, take the acknowledge byte, and fail.
      if (a.now() - a.matched_tick() > kWriteStreamWindow) {
        cable.set_host(a.now(), true, 0x00);
        const bool ended = co_await a.until_lines(held ? 0 : kIecClk, held ? kIecClk : 0);
        release_cable(a, cable);
        if (ended) co_await receive_byte(a, cable);
        co_return a.give_up(-1);
      }
      cable.set_host(a.now(), true, bytes[i + 1]);
    }
  }
  release_cable(a, cable);
  const int ack = co_await receive_byte(a, cable);
  co_return ack;
}

}  // namespace emu::parallel
