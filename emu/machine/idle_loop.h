// Idle-loop skipping. A drive program spends most of its time in a loop that waits: a branch
// to itself (BVC * waiting for byte ready), JMP *, or an absolute read of an I/O register and
// a branch back to it (BIT $1800 / BPL *-3). Once two passes in a row have ended with the
// registers they began with, taken the same cycles, made the one I/O read and no other access,
// carried out no event and left the next event where it was, every further pass is the same
// as long as no event falls into it, provided the read is pure: the board and its chips say
// whether the register read gives the same value and leaves the same state up to the next
// event (its side effects, such as clearing the CB1/CA1 flags, were made by the first pass
// already). Those passes are skipped in one step, up to the last that ends by the next event
// and by the run's limit; the clock and the cycle count move on, the chips catch up lazily at
// their next access as they would have.
#pragma once

#include <array>
#include <cstdint>

#include "emu/clock.h"
#include "emu/cpu_clock.h"
#include "emu/cpu/cpu6502.h"
#include "emu/machine/board.h"
#include "emu/machine/scheduler.h"

namespace emu {

// The opcodes an idle loop is made of, and what each can begin: a branch to itself, JMP *,
// or a read with a branch back.
namespace idle_code {
constexpr std::uint8_t kJmpAbsolute = 0x4C;
constexpr std::uint8_t kBranchToItself = 0xFE;      // offset -2
constexpr std::uint8_t kBranchBackOverRead = 0xFB;  // offset -5
constexpr bool is_branch(std::uint8_t op) { return (op & 0x1F) == 0x10; }
// Absolute-mode reads that change no memory: LDA LDX LDY BIT CMP CPX CPY AND ORA EOR,
// four cycles each, the operand read in the last.
constexpr bool is_absolute_read(std::uint8_t op) {
  switch (op) {
    case 0xAD:
    case 0xAE:
    case 0xAC:
    case 0x2C:
    case 0xCD:
    case 0xEC:
    case 0xCC:
    case 0x2D:
    case 0x0D:
    case 0x4D: return true;
    default: return false;
  }
}

constexpr std::uint8_t kBranchHead = 1, kJmpHead = 2, kReadHead = 3;
constexpr std::array<std::uint8_t, 256> kLoopHeads = [] {
  std::array<std::uint8_t, 256> heads{};
  for (unsigned op = 0; op < 256; ++op) {
    const auto o = static_cast<std::uint8_t>(op);
    if (is_branch(o)) heads[op] = kBranchHead;
    if (o == kJmpAbsolute) heads[op] = kJmpHead;
    if (is_absolute_read(o)) heads[op] = kReadHead;
  }
  return heads;
}();
}  // namespace idle_code

class IdleLoops {
 public:
  // An idle loop's code.
  struct Code {
    std::uint8_t op = 0;
    std::uint64_t length = 0;  // cycles of one pass
    int reads = 0;             // I/O reads in one pass (0 or 1)
    std::uint16_t addr = 0;    // the address read
  };
  // What a loop is looked at with: the machine's CPU registers and IRQ line, its clock, its
  // scheduler (the next event, the count of accesses and events), its memory map and board.
  struct View {
    const CpuRegisters* regs = nullptr;
    const bool* irq = nullptr;
    const CpuClock* clock = nullptr;
    const Scheduler* scheduler = nullptr;
    const std::array<Region, 256>* regions = nullptr;
    const DriveBoard* board = nullptr;
  };
  void bind(const View& view) { v_ = view; }

  // Whether the code at PC (in RAM) is one of the idle loops; asked at every instruction
  // boundary, so the common answer (no) is found inline. Every field of `code` is set when
  // it is (the caller keeps one Code for all boundaries).
  [[gnu::always_inline]] static bool code_at(std::uint16_t pc,
                                             const std::array<Region, 256>& regions,
                                             const std::array<std::uint8_t, 0x800>& ram,
                                             Code& code) {
    // The opcode first (RAM's image is read whatever the page holds; the page is checked
    // after): most instructions are no loop's first.
    const std::uint8_t op = ram[pc & 0x7FF];
    const std::uint8_t kind = idle_code::kLoopHeads[op];
    if (kind == 0) return false;
    if (regions[pc >> 8] != Region::kRam) return false;
    const auto next_pc = static_cast<std::uint16_t>(pc + 5);
    if (regions[next_pc >> 8] != Region::kRam) return false;
    auto byte = [&ram, pc](unsigned i) { return ram[(pc + i) & 0x7FF]; };
    code.op = op;
    if (kind == idle_code::kBranchHead && byte(1) == idle_code::kBranchToItself) {
      code.length = ((pc + 2) >> 8) != (pc >> 8) ? 4 : 3;
      code.reads = 0;
      code.addr = 0;
    } else if (kind == idle_code::kJmpHead && byte(1) == (pc & 0xFF) && byte(2) == (pc >> 8)) {
      code.length = 3;
      code.reads = 0;
      code.addr = 0;
    } else if (kind == idle_code::kReadHead && idle_code::is_branch(byte(3)) && byte(4) == idle_code::kBranchBackOverRead) {
      code.addr = static_cast<std::uint16_t>(byte(1) | (byte(2) << 8));
      code.length = (next_pc >> 8) != (pc >> 8) ? 8 : 7;
      code.reads = 1;
    } else {
      return false;
    }
    return true;
  }

  // The number of passes of the loop at PC that can be skipped now (0: run it), ending by
  // `limit` and by the next event; the loop's read is judged pure or not by the board.
  std::uint64_t passes_to_skip(const Code& code, Tick limit);
  // The passes were skipped: the clock is at `cycle`, the scheduler's count at `activity`.
  void skipped(Cycle cycle, std::uint64_t activity) {
    last_.cycle = cycle;
    last_.activity = activity;
  }
  // Something outside the CPU's own loop happened (a line change, a reset, a new run).
  void forget() { last_.valid = false; }

 private:
  // The idle loop last seen at an instruction boundary.
  struct Last {
    std::uint16_t pc = 0;
    bool valid = false;
    int steady = 0;  // passes in a row that ended in the state they began in
    CpuRegisters regs{};
    Cycle cycle{0};              // cycle the last pass began in
    std::uint64_t activity = 0;  // the scheduler's count then
    Tick next_event = 0;         // next event then
  };
  View v_;
  Last last_;
};

}  // namespace emu
