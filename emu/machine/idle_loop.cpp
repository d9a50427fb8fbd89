#include "emu/machine/idle_loop.h"

#include <algorithm>

namespace emu {
namespace {

constexpr bool branch_taken(std::uint8_t op, std::uint8_t p) {
  constexpr std::uint8_t kFlag[4] = {cpu_flag::kN, cpu_flag::kV, cpu_flag::kC, cpu_flag::kZ};
  return ((p & kFlag[op >> 6]) != 0) == ((op & 0x20) != 0);
}

}  // namespace

std::uint64_t IdleLoops::passes_to_skip(const Code& code, Tick limit) {
  const CpuRegisters& regs = *v_.regs;
  const Cycle cycle = v_.clock->cycle();
  const Tick now = v_.clock->now();
  const std::uint64_t activity = v_.scheduler->activity();
  const Tick next_event = v_.scheduler->next_event();
  const std::uint16_t pc = regs.pc;
  const std::uint64_t length = code.length;
  const int reads = code.reads;
  const bool steady = last_.valid && last_.pc == pc && last_.regs == regs &&
                      cycle - last_.cycle == length &&
                      activity - last_.activity == static_cast<std::uint64_t>(reads) &&
                      last_.next_event == next_event;
  last_.steady = steady ? last_.steady + 1 : 0;
  last_.valid = true;
  last_.pc = pc;
  last_.regs = regs;
  last_.cycle = cycle;
  last_.activity = activity;
  last_.next_event = next_event;
  // A loop without reads runs the same until the next event unless an interrupt comes in
  // first, and the IRQ line moves only at events and accesses: without IRQ it goes at once.
  // So it does with IRQ held and masked once a pass has been made: the I flag cannot change
  // in the loop, and the instruction before this boundary was the loop's own, not an SEI,
  // CLI or PLP whose old I the CPU would still see.
  const bool masked = last_.steady >= 1 && (regs.p & cpu_flag::kI) != 0;
  const bool at_once = reads == 0 && (!*v_.irq || masked) &&
                       (code.op == idle_code::kJmpAbsolute || branch_taken(code.op, regs.p));
  if (last_.steady < 2 && !at_once) return 0;
  // The read is the loop's fourth cycle. A skipped pass ends by the horizon, so its read is
  // made before the tick up to which the read stays pure.
  const Tick cycle_ticks = v_.clock->cycle_ticks();
  Tick horizon = std::min(limit, next_event);
  if (reads) {
    horizon = std::min(horizon, v_.board->read_steady_until((*v_.regions)[code.addr >> 8],
                                                            code.addr & 0x0F,
                                                            now + 3 * cycle_ticks, length));
  }
  const Tick pass = length * cycle_ticks;
  if (horizon <= now) return 0;
  return (horizon - now) / pass;
}

}  // namespace emu
