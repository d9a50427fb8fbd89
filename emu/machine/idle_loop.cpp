#include "emu/machine/idle_loop.h"

#include <algorithm>

namespace emu {
namespace {

constexpr bool branch_taken(std::uint8_t op, std::uint8_t p) {
  constexpr std::uint8_t kFlag[4] = {cpu_flag::kN, cpu_flag::kV, cpu_flag::kC, cpu_flag::kZ};
  return ((p & kFlag[op >> 6]) != 0) == ((op & 0x20) != 0);
}

// Whether the instruction after `bytes` of code from `index` lies on another page: the branch
// back then takes a cycle more. (The same in every mirror of RAM: mirrors lie whole pages
// apart.)
constexpr bool crosses(unsigned index, unsigned bytes) {
  return ((index + bytes) >> 8) != (index >> 8);
}

}  // namespace

bool IdleLoops::decode(unsigned index) {
  const auto& ram = *v_.ram;
  auto byte = [&ram, index](unsigned i) { return ram[(index + i) & 0x7FF]; };
  const std::uint8_t op = byte(0);
  Loop loop;
  loop.op = op;
  loop.end = 5;
  switch (idle_code::kLoopHeads[op]) {
    case idle_code::kBranchHead:
      if (byte(1) != idle_code::kBranchToItself) return false;
      loop.length = crosses(index, 2) ? 4 : 3;
      break;
    case idle_code::kJmpHead:
      // JMP * in one mirror is a jump to another in the rest: the target is checked against PC.
      loop.addr = static_cast<std::uint16_t>(byte(1) | (byte(2) << 8));
      if ((loop.addr & 0x7FF) != index) return false;
      loop.length = 3;
      break;
    case idle_code::kReadHead:
      loop.addr = static_cast<std::uint16_t>(byte(1) | (byte(2) << 8));
      loop.reads = 1;
      if (idle_code::is_branch(byte(3)) && byte(4) == idle_code::kBranchBackOverRead) {
        loop.length = crosses(index, 5) ? 8 : 7;
      } else if (idle_code::is_immediate_test(byte(3)) && idle_code::is_branch(byte(5)) &&
                 byte(6) == idle_code::kBranchBackOverTest) {
        loop.end = 7;
        loop.length = crosses(index, 7) ? 10 : 9;
      } else {
        return false;
      }
      break;
    default: return false;
  }
  loops_[index] = loop;
  return true;
}

std::uint64_t IdleLoops::passes_to_skip(Tick limit) {
  const CpuRegisters& regs = *v_.regs;
  const std::uint16_t pc = regs.pc;
  const unsigned index = pc & 0x7FF;
  std::uint8_t& head = heads_[index + kSlot];
  if (head == kUnknown) {
    const std::uint8_t verdict = decode(index) ? kLoop : kNoLoop;
    // Code that would wrap round to index 0 is decided again every time.
    if (index + kMaxBytes <= 0x800) head = verdict;
    if (verdict == kNoLoop) return 0;
  }
  Loop& loop = loops_[index];
  const std::array<Region, 256>& regions = *v_.regions;
  if (regions[pc >> 8] != Region::kRam || regions[(pc + loop.end) >> 8] != Region::kRam) return 0;
  if (loop.op == idle_code::kJmpAbsolute && loop.addr != pc) return 0;
  current_ = index;

  const std::uint64_t length = loop.length;
  const std::uint64_t reads = loop.reads;
  const Region read_region = regions[loop.addr >> 8];
  if (reads) {
    const std::uint16_t config = v_.board->read_config(read_region);
    if (!loop.judged || loop.config != config) {
      loop.read = v_.board->read_steadiness(read_region, static_cast<std::uint8_t>(loop.addr));
      loop.config = config;
      loop.judged = true;
    }
    // A read that is never pure at this configuration: the loop is run. The configuration
    // changes only by an access besides the loop's read, after which the next pass would not
    // be steady: nothing of this pass need be kept.
    if (loop.read == DriveBoard::ReadSteadiness::kNever) {
      last_.valid = false;
      return 0;
    }
  }

  const Cycle cycle = v_.clock->cycle();
  const Tick now = v_.clock->now();
  const std::uint64_t activity = v_.scheduler->activity();
  const Tick next_event = v_.scheduler->next_event();
  const bool steady = last_.valid && last_.pc == pc && last_.regs == regs &&
                      cycle - last_.cycle == length && activity - last_.activity == reads &&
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
                       (loop.op == idle_code::kJmpAbsolute || branch_taken(loop.op, regs.p));
  if (last_.steady < 2 && !at_once) return 0;
  // The read is the loop's fourth cycle. A skipped pass ends by the horizon, so its read is
  // made before the tick up to which the read stays pure.
  const Tick cycle_ticks = v_.clock->cycle_ticks();
  Tick horizon = std::min(limit, next_event);
  if (reads && loop.read == DriveBoard::ReadSteadiness::kAsk) {
    horizon = std::min(horizon, v_.board->read_steady_until(read_region, loop.addr & 0x0F,
                                                            now + 3 * cycle_ticks, length));
  }
  const Tick pass = length * cycle_ticks;
  if (horizon <= now) return 0;
  return (horizon - now) / pass;
}

}  // namespace emu
