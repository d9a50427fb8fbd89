// Idle-loop skipping. A drive program spends most of its time in a loop that waits: a branch
// to itself (BVC * waiting for byte ready), JMP *, or an absolute read of an I/O register and
// a branch back to it (BIT $1800 / BPL *-3), with or without one immediate-mode test between
// (LDA $1C0D / AND #$40 / BEQ *-5). Once two passes in a row have ended with the registers they
// began with, taken the same cycles, made the one I/O read and no other access, carried out
// no event and left the next event where it was, every further pass is the same as long as no
// event falls into it, provided the read is pure: the board and its chips say whether the
// register read gives the same value and leaves the same state up to the next event (its side
// effects, such as clearing the CB1/CA1 flags, were made by the first pass already). Those
// passes are skipped in one step, up to the last that ends by the next event and by the run's
// limit; the clock and the cycle count move on, the chips catch up lazily at their next access
// as they would have.
//
// What the code at an address is, loop or not, is decided once and remembered until RAM
// around it is written: at most instruction boundaries the question costs one load. A loop's
// read is judged once too, while the chip configuration the verdict depends on stays the same:
// a poll that is never pure (a live disk byte, a timer's counter) is run pass by pass without
// the decision being made again at every pass.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

#include "emu/clock.h"
#include "emu/cpu/cpu6502.h"
#include "emu/cpu_clock.h"
#include "emu/machine/board.h"
#include "emu/machine/scheduler.h"

namespace emu {

// The opcodes an idle loop is made of, and what each can begin: a branch to itself, JMP *,
// or a read with a branch back.
namespace idle_code {
constexpr std::uint8_t kJmpAbsolute = 0x4C;
constexpr std::uint8_t kBranchToItself = 0xFE;      // offset -2
constexpr std::uint8_t kBranchBackOverRead = 0xFB;  // offset -5
constexpr std::uint8_t kBranchBackOverTest = 0xF9;  // offset -7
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
// Immediate-mode tests between the read and the branch: AND ORA EOR CMP CPX CPY #, two
// cycles each, no access but the operand's fetch.
constexpr bool is_immediate_test(std::uint8_t op) {
  switch (op) {
    case 0x29:
    case 0x09:
    case 0x49:
    case 0xC9:
    case 0xE0:
    case 0xC0: return true;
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
  // What a loop is looked at with: the machine's CPU registers and IRQ line, its clock, its
  // scheduler (the next event, the count of accesses and events), its memory map, RAM and
  // board.
  struct View {
    const CpuRegisters* regs = nullptr;
    const bool* irq = nullptr;
    const CpuClock* clock = nullptr;
    const Scheduler* scheduler = nullptr;
    const std::array<Region, 256>* regions = nullptr;
    const std::array<std::uint8_t, 0x800>* ram = nullptr;
    const DriveBoard* board = nullptr;
  };
  void bind(const View& view) { v_ = view; }

  // Whether the code at PC (below $8000) may begin an idle loop: false where it is known to
  // begin none. Asked at every instruction boundary, so the common answer is one load.
  [[gnu::always_inline]] bool may_begin_at(std::uint16_t pc) const {
    return heads_[(pc & 0x7FF) + kSlot] != kNoLoop;
  }
  // Whether the code at PC is known to begin no idle loop and lies in RAM's own addresses
  // ($0000-$07FF, no mirror) with its whole instruction: a verdict is kept only for code that
  // ends before $0800 (kMaxBytes from PC), so an instruction there (3 bytes at most) is
  // fetched from RAM without a look at its addresses.
  // One load: heads_ goes on past RAM's own addresses, unknown to the end of the address space.
  [[gnu::always_inline]] bool begins_none_in_ram(std::uint16_t pc) const {
    static_assert(kMaxBytes >= 3);
    return heads_[pc + kSlot] == kNoLoop;
  }
  // The number of passes of the loop at PC that can be skipped now (0: run it, or there is
  // no loop at PC), ending by `limit` and by the next event.
  std::uint64_t passes_to_skip(Tick limit);
  // The loop passes_to_skip() said passes of: the cycles of a pass, its I/O reads (0 or 1).
  std::uint64_t pass_cycles() const { return loops_[current_].length; }
  std::uint64_t pass_reads() const { return loops_[current_].reads; }
  // The passes were skipped: the clock is at `cycle`, the scheduler's count at `activity`.
  void skipped(Cycle cycle, std::uint64_t activity) {
    last_.cycle = cycle;
    last_.activity = activity;
  }
  // Something outside the CPU's own loop happened (a line change, a reset, a new run).
  void forget() { last_.valid = false; }
  // RAM at `addr` was written: what was decided of the code that may cover it is forgotten
  // (the bytes from addr - kMaxBytes + 1 to addr begin a loop that reaches addr).
  [[gnu::always_inline]] void ram_written(std::uint16_t addr) {
    static_assert(kSlot + 1 == 8 && kUnknown == 0);
    std::memset(&heads_[addr & 0x7FF], 0, 8);
  }

 private:
  static constexpr unsigned kMaxBytes = 7;      // the longest loop's code
  static constexpr unsigned kSlot = kMaxBytes;  // heads_ index of RAM index 0, less one
  static constexpr std::uint8_t kUnknown = 0, kNoLoop = 1, kLoop = 2;

  // A loop's code, decided from RAM's image (the same in every mirror of it), and the verdict
  // on its read.
  struct Loop {
    std::uint16_t addr = 0;   // the address read (a JMP *: its target, which must be PC)
    std::uint8_t op = 0;      // the first opcode
    std::uint8_t length = 0;  // cycles of a pass
    std::uint8_t reads = 0;   // I/O reads in a pass (0 or 1)
    std::uint8_t end = 0;     // PC + end must be in RAM too
    bool judged = false;      // `read` was judged at chip configuration `config`
    DriveBoard::ReadSteadiness read = DriveBoard::ReadSteadiness::kNever;
    std::uint16_t config = 0;
  };
  // Whether the code at RAM index `index` is a loop; its code in loops_[index] if so.
  bool decode(unsigned index);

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
  // What the code at RAM index i is, at heads_[i + kSlot]: unknown, no loop, a loop. A write
  // at index w clears heads_[w..w+7]: every index whose code reaches w. The last kMaxBytes - 1
  // indices, whose code would wrap round to index 0, are never remembered. From RAM index $0800 on
  // (every PC beyond RAM's own addresses, for begins_none_in_ram) it stays unknown.
  std::array<std::uint8_t, 0x10000 + kSlot> heads_{};
  std::array<Loop, 0x800> loops_{};
  unsigned current_ = 0;  // RAM index of the loop passes_to_skip() looked at last
};

}  // namespace emu
