#include "emu/machine/idle_loop.h"

#include <algorithm>

namespace emu {
namespace {

constexpr bool branch_taken(std::uint8_t op, std::uint8_t p) {
  constexpr std::uint8_t kFlag[4] = {cpu_flag::kN, cpu_flag::kV, cpu_flag::kC, cpu_flag::kZ};
  return ((p & kFlag[op >> 6]) != 0) == ((op & 0x20) != 0);
}

}  // namespace

std::uint64_t IdleLoops::passes_to_skip(const Code& code, const Moment& m, Tick limit,
                                        const std::array<Region, 256>& regions,
                                        const DriveBoard& board) {
  const std::uint16_t pc = m.regs.pc;
  const std::uint64_t length = code.length;
  const int reads = code.reads;
  const bool steady = last_.valid && last_.pc == pc && last_.regs == m.regs &&
                      m.cycle - last_.cycle == length &&
                      m.activity - last_.activity == static_cast<std::uint64_t>(reads) &&
                      last_.next_event == m.next_event;
  last_.steady = steady ? last_.steady + 1 : 0;
  last_.valid = true;
  last_.pc = pc;
  last_.regs = m.regs;
  last_.cycle = m.cycle;
  last_.activity = m.activity;
  last_.next_event = m.next_event;
  // A loop without reads runs the same until the next event unless an interrupt comes in
  // first, and the IRQ line moves only at events and accesses: without IRQ it goes at once.
  // So it does with IRQ held and masked once a pass has been made: the I flag cannot change
  // in the loop, and the instruction before this boundary was the loop's own, not an SEI,
  // CLI or PLP whose old I the CPU would still see.
  const bool masked = last_.steady >= 1 && (m.regs.p & cpu_flag::kI) != 0;
  const bool at_once = reads == 0 && (!m.irq || masked) &&
                       (code.op == kJmpAbsolute || branch_taken(code.op, m.regs.p));
  if (last_.steady < 2 && !at_once) return 0;
  // The read is the loop's fourth cycle.
  if (reads && !board.read_is_pure(regions[code.addr >> 8], code.addr & 0x0F, m.now + 3 * m.cycle_ticks))
    return 0;
  const Tick pass = length * m.cycle_ticks;
  const Tick horizon = std::min(limit, m.next_event);
  if (horizon <= m.now) return 0;
  return (horizon - m.now) / pass;
}

}  // namespace emu
