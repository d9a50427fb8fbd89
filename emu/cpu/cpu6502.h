// Cycle-exact NMOS 6502 core.
//
// Every call the CPU makes on its bus is exactly one bus cycle, in the order the NMOS part makes
// them, including the dummy reads and writes (they reach I/O registers on the drive: a dummy read
// of a VIA port clears its flags, a read-modify-write writes the old value before the new one).
// The core is a header-only template so that the bus calls inline into the instruction switch.
//
// Timing model at instruction boundaries:
//  - step() runs one whole instruction, or the 7-cycle entry of a pending NMI or IRQ instead.
//  - Interrupts are taken at the boundary before the opcode fetch. An NMI edge wins over an IRQ;
//    the IRQ line is level-sensitive and taken while I = 0. The NMOS part polls it before the
//    last cycle of an instruction (a taken branch that stays in its page: before its second
//    cycle), so a line that goes low later waits for the end of the next instruction. The bus
//    tells (irq_polled) whether the line was low at the poll, and hears of every taken branch
//    that kept its page (branch_kept_its_page); a bus without them has IRQ taken at the next
//    boundary. After CLI, SEI and PLP the next boundary still uses the I flag from before that
//    instruction (the part polls before it changes I), so one more instruction runs after CLI
//    before a waiting IRQ is taken, and an IRQ that was waiting when SEI ran is still taken
//    once.
//  - set_overflow() (SO pin falling edge) sets V. Called between steps it shows in regs.p at once;
//    called from inside a bus access it takes effect at the end of the running instruction, so
//    the instruction in flight cannot clear it and the next opcode fetch sees it.
//    The drive sets V at the byte-ready edge itself. A transistor-level simulation puts the V
//    decision at the third half-cycle of the opcode fetch, about one cycle later. With V one
//    cycle later the index-hole programs' timing moves: read_track_from_index polls one cycle
//    earlier after the edge, and map_track_density's codes change near the period bounds. In
//    the parallel programs' track stream, one bound of the catch-up pauses after the last byte
//    of a page moves by a cycle at every density. So the edge is kept where it is.
//  - An undocumented opcode makes the opcode fetch (one bus cycle), leaves regs.pc at the opcode's
//    address with all other registers unchanged, and throws CpuHalt.
//  - If the bus throws, the registers keep the values from before the instruction.
#pragma once

#include <concepts>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace emu {

// What the CPU needs of its bus: one read or one write per cycle. A bus may also have
// fetch(addr), taken in place of read(addr) for the reads at PC: the running instruction's own
// bytes (opcode and operands) and the dummy read of the byte after the opcode or the operand
// (at most PC + 2 of the instruction's address; at PC itself for an interrupt's entry).
template <class B>
concept CpuBus = requires(B& bus, std::uint16_t addr, std::uint8_t value) {
  { bus.read(addr) } -> std::convertible_to<std::uint8_t>;
  bus.write(addr, value);
};

// A bus with run_ended() is a handle: run_on() holds a copy of it for the run, in the same
// object as the registers, so that what it keeps (a clock, say) can live in host registers
// from one access to the next, and calls the copy's run_ended() when the run ends (before a
// CpuHalt is thrown too) for it to hand back what it kept.
template <class B>
concept CpuBusHandle = CpuBus<B> && std::copy_constructible<B> && requires(B& bus) {
  bus.run_ended();
};

// What a run's `more` may answer at a boundary (see Cpu6502::run_on): end the run, go on to
// the next instruction, or go on after a look at what is pending (NMI, SO, IRQ).
enum class RunStep { kEnd, kGoOn, kLook };

// Thrown when the CPU fetches an opcode the NMOS part does not document.
struct CpuHalt : std::runtime_error {
  CpuHalt(std::uint16_t at, std::uint8_t op)
      : std::runtime_error(describe(at, op)), pc(at), opcode(op) {}

  std::uint16_t pc;
  std::uint8_t opcode;

 private:
  static std::string describe(std::uint16_t at, std::uint8_t op) {
    char text[48];
    std::snprintf(text, sizeof text, "undocumented opcode $%02X at $%04X", op, at);
    return text;
  }
};

// The programmer-visible state. p holds NV-BDIZC; bit 5 reads as 1 and B as 0 inside the CPU,
// B only appears in the copy that BRK and PHP push.
struct CpuRegisters {
  std::uint16_t pc = 0;
  std::uint8_t a = 0, x = 0, y = 0, s = 0xFD, p = 0x24;

  friend bool operator==(const CpuRegisters&, const CpuRegisters&) = default;
};

namespace cpu_flag {
inline constexpr std::uint8_t kC = 0x01;
inline constexpr std::uint8_t kZ = 0x02;
inline constexpr std::uint8_t kI = 0x04;
inline constexpr std::uint8_t kD = 0x08;
inline constexpr std::uint8_t kB = 0x10;
inline constexpr std::uint8_t kU = 0x20;
inline constexpr std::uint8_t kV = 0x40;
inline constexpr std::uint8_t kN = 0x80;
}  // namespace cpu_flag

#define KESTRUM_CPU_INLINE [[gnu::always_inline]] inline

template <CpuBus Bus>
class Cpu6502 {
 public:
  explicit Cpu6502(Bus& bus) : bus_(bus) {}

  CpuRegisters regs;

  // The 7-cycle reset sequence: two reads at PC, three stack reads (S drops by 3), the vector
  // at $FFFC/$FFFD. I := 1; D and the other registers are left as they were.
  void reset() {
    bus_.read(regs.pc);
    bus_.read(regs.pc);
    for (int i = 0; i < 3; ++i) {
      bus_.read(static_cast<std::uint16_t>(0x100 | regs.s));
      --regs.s;
    }
    const std::uint16_t lo = bus_.read(0xFFFC);
    const std::uint16_t hi = bus_.read(0xFFFD);
    regs.pc = static_cast<std::uint16_t>(lo | (hi << 8));
    regs.p |= cpu_flag::kI | cpu_flag::kU;
    pending_ &= kIrqLow;
    delayed_i_ = kNoDelay;
  }

  // Always inlined into its caller's loop: a call per instruction would save and restore the
  // host's callee-saved registers every time (a fifth of the CPU's own cost on the functional
  // test), and inlined, the caller's loop keeps the registers and the bus in host registers
  // from one step to the next.
  KESTRUM_CPU_INLINE void step() { step_on(bus_); }
  // step() on `bus`: the same bus as the one the CPU was made with, or another handle on the
  // same memory (one that takes a shorter path where the caller knows it may). A caller that
  // builds the bus object in place (a handle on itself) lets the compiler see through it: the
  // accesses then reach the caller's own members without a load of the handle each time.
  template <CpuBus B>
  KESTRUM_CPU_INLINE void step_on(B& bus) {
    Core<B&, false> c{bus, regs.pc, regs.a, regs.x, regs.y, regs.s, regs.p};
    pending_ &= ~kSoEdge;
    if (pending_ & (kNmiEdge | kIrqLow)) [[unlikely]] {
      const std::uint8_t i_seen = delayed_i_ != kNoDelay ? delayed_i_ : (c.p & cpu_flag::kI);
      if (pending_ & kNmiEdge) {
        pending_ &= ~kNmiEdge;
        delayed_i_ = kNoDelay;
        c.interrupt(0xFFFA);
        finish(c);
        return;
      }
      if (!i_seen && irq_polled(bus)) {
        delayed_i_ = kNoDelay;
        c.interrupt(0xFFFE);
        finish(c);
        return;
      }
    }
    const int op = c.execute();
    if (op < 0) [[unlikely]] {
      const auto opcode = static_cast<std::uint8_t>(-op - 1);
      regs.pc = static_cast<std::uint16_t>(c.pc - 1);
      throw CpuHalt(regs.pc, opcode);
    }
    delayed_i_ = (op & kChangedI) ? c.i_before : kNoDelay;
    finish(c);
  }

  // step_on() again and again for as long as `more(pc)` says yes at the boundary after each
  // instruction, with the registers kept in the instruction core from one instruction to the
  // next (loaded before the first, stored after the last) instead of stored and loaded at
  // every boundary. `more` sees the PC only (and the run's copy of a handle bus, when it takes
  // it: `more(bus, pc)`); what it decides on must not look at regs, which are only brought up
  // to date when it says no. SO and IRQ reached from inside the bus accesses are taken as
  // step_on() takes them, and so are those reached from inside `more` (what happens between
  // two instructions: set_overflow(), set_irq(), trigger_nmi()), as between two calls of
  // step_on(). If the bus throws, regs are left as they were when the run began.
  //
  // `more` may answer with a RunStep in place of yes or no, on a handle bus with
  // look_next(). kGoOn promises that nothing has reached the CPU's pins since the last
  // boundary it did not answer so (no set_overflow(), set_irq() or trigger_nmi(), inside a
  // bus access or inside `more`) and that no look_next() came since: the boundary then goes
  // to the next instruction without a look at what is pending. kLook (and a plain yes) looks
  // first; so does the boundary after CLI, SEI, PLP and RTI, which change I. A look that
  // leaves something waiting calls look_next() on the bus.
  template <CpuBus B, class More>
  KESTRUM_CPU_INLINE void run_on(B& bus, More&& more) {
    using Held = std::conditional_t<CpuBusHandle<B>, B, B&>;
    Core<Held, true> c{bus, regs.pc, regs.a, regs.x, regs.y, regs.s, regs.p};
    c.take_nz();

    // The I flag the next boundary goes by when it is not P's (the one before a CLI, SEI or
    // PLP: kDelayed | I), else 0. The bus accesses may set pending_ (SO, IRQ, NMI), but never
    // read delayed_i_: it is kept here for the run.
    unsigned i_delay = delayed_i_ != kNoDelay ? kDelayed | delayed_i_ : 0;
    pending_ &= ~kSoEdge;
    for (;;) {
      // A boundary that looks. It takes the I delay over (the next instruction's boundary goes
      // by P's I flag unless that instruction changes it), keeping it for a halt of the next
      // instruction. One test for everything but the next instruction: an SO edge during the
      // last instruction or between the two (inside `more`), an NMI edge, IRQ low with I clear
      // (kIrqLow is P's I bit), the I flag of the instruction before.
      const unsigned delay = i_delay;
      i_delay = 0;
      const unsigned due = (pending_ & ~unsigned{c.p}) | delay;
      if (due == kSoEdge) [[likely]] {
        // An SO edge alone (the byte-ready edge of a disk read): V set at the end of the
        // instruction before.
        c.p |= cpu_flag::kV;
        pending_ &= ~kSoEdge;
      } else if (due) [[unlikely]] {
        // The SO edge lands at the end of the instruction before, ahead of the interrupts.
        if (pending_ & kSoEdge) {
          c.p |= cpu_flag::kV;
          pending_ &= ~kSoEdge;
        }
        const std::uint8_t i_seen = delay ? (delay & cpu_flag::kI) : (c.p & cpu_flag::kI);
        bool entered = false;
        if (pending_ & kNmiEdge) {
          pending_ &= ~kNmiEdge;
          c.interrupt(0xFFFA);
          entered = true;
        } else if (!i_seen && (pending_ & kIrqLow) && irq_polled(c.bus)) {
          c.interrupt(0xFFFE);
          entered = true;
        }
        if (entered) {
          if (goes_on(more, c) == RunStep::kEnd) break;
          continue;
        }
        // Something waits (an IRQ not polled yet, or the I flag of a CLI, SEI or PLP): the
        // boundary after the next instruction looks again.
        if ((pending_ & ~unsigned{c.p}) | delay) look_next(c);
      }
      // Instructions, for as long as the boundaries after them need no look. (A look that
      // found an I delay is made again after one instruction, so that a halt after a
      // boundary that did not look finds no delay.)
      RunStep step;
      do {
        const int op = c.execute();
        if (static_cast<unsigned>(op) >= kChangedI) [[unlikely]] {
          if (op < 0) {
            const auto opcode = static_cast<std::uint8_t>(-op - 1);
            c.pc = static_cast<std::uint16_t>(c.pc - 1);
            delayed_i_ = delay ? (delay & cpu_flag::kI) : kNoDelay;
            finish(c);
            run_ended(c);
            throw CpuHalt(regs.pc, opcode);
          }
          i_delay = (op & kChangedI) ? kDelayed | c.i_before : 0;
          step = goes_on(more, c) == RunStep::kEnd ? RunStep::kEnd : RunStep::kLook;
          break;
        }
        step = goes_on(more, c);
      } while (step == RunStep::kGoOn);
      if (step == RunStep::kEnd) break;
    }
    delayed_i_ = i_delay ? (i_delay & cpu_flag::kI) : kNoDelay;
    finish(c);
    run_ended(c);
  }

  void set_overflow() {
    regs.p |= cpu_flag::kV;
    pending_ |= kSoEdge;
  }
  void set_irq(bool level) { pending_ = level ? pending_ | kIrqLow : pending_ & ~kIrqLow; }
  void trigger_nmi() { pending_ |= kNmiEdge; }

 private:
  // Whether a low IRQ line is taken at this boundary: the bus says whether it was low when the
  // instruction just run polled it. A bus that cannot tell has it taken at once.
  template <class B>
  KESTRUM_CPU_INLINE static bool irq_polled(B& bus) {
    if constexpr (requires { bus.irq_polled(); }) {
      return bus.irq_polled();
    } else {
      return true;
    }
  }

  // The run's `more` at a boundary, and the end of a run on a handle (see CpuBusHandle).
  template <class More, class Core>
  KESTRUM_CPU_INLINE static RunStep goes_on(More& more, Core& c) {
    auto answer = [&] {
      if constexpr (std::is_invocable_v<More&, decltype(c.bus)&, std::uint16_t>) {
        return more(c.bus, c.pc);
      } else {
        return more(c.pc);
      }
    };
    if constexpr (std::is_same_v<decltype(answer()), RunStep>) {
      static_assert(
          requires { c.bus.look_next(); }, "a run that answers kGoOn hears look_next()");
      return answer();
    } else {
      return answer() ? RunStep::kLook : RunStep::kEnd;
    }
  }
  template <class Core>
  KESTRUM_CPU_INLINE static void look_next(Core& c) {
    if constexpr (requires { c.bus.look_next(); }) c.bus.look_next();
  }
  template <class Core>
  KESTRUM_CPU_INLINE static void run_ended(Core& c) {
    if constexpr (!std::is_reference_v<decltype(c.bus)>) c.bus.run_ended();
  }

  static constexpr std::uint8_t kNoDelay = 0xFF;
  // What is pending at the next boundary, in one word (pending_): IRQ low at P's I bit, so
  // that `pending_ & ~P` is non-zero only when something is to be done there; the edges above
  // P's eight bits.
  static constexpr unsigned kIrqLow = cpu_flag::kI;
  static constexpr unsigned kSoEdge = 0x100;
  static constexpr unsigned kNmiEdge = 0x200;
  // A run's I delay: this with the I flag to go by, above the pending word's bits so that it
  // never reads as one of them.
  static constexpr unsigned kDelayed = 0x400;
  // execute() returns CLI's, SEI's and PLP's opcode with this added (the I flag they found in
  // Core::i_before): the next boundary goes by that I. Above every opcode, so that one
  // unsigned compare also catches an undocumented one (negative).
  static constexpr int kChangedI = 0x100;
  // execute() returns RTI's opcode with this added: P pulled, I maybe cleared with IRQ low,
  // so that a run looks at the boundary after it.
  static constexpr int kPulledP = 0x200;

  // The registers live in this stack object while an instruction runs, so that bus writes
  // (through byte pointers) cannot force them back to memory. The bus is held by reference
  // (Held = B&), or a handle's copy by value (Held = B) for a run.
  template <class Held, bool kLazyNz>
  struct Core {
    using B = std::remove_reference_t<Held>;
    Held bus;
    std::uint16_t pc;
    std::uint8_t a, x, y, s, p;
    std::uint8_t i_before = 0;  // the I flag a CLI, SEI or PLP found (see kChangedI)
    // In a run (kLazyNz), N and Z are kept as the values they come from: N is bit 7 of n_of,
    // Z is set when z_of is 0 (p's own N and Z bits are stale; flags() is the whole P), so
    // that an instruction sets them with a move. A step keeps them in p: it would make and
    // take P apart at every instruction.
    std::uint8_t n_of = 0, z_of = 0;

    KESTRUM_CPU_INLINE void take_nz() {
      if constexpr (kLazyNz) {
        n_of = p;
        z_of = static_cast<std::uint8_t>(~p & cpu_flag::kZ);
      }
    }
    KESTRUM_CPU_INLINE std::uint8_t flags() const {
      if constexpr (kLazyNz) {
        return static_cast<std::uint8_t>((p & ~(cpu_flag::kN | cpu_flag::kZ)) |
                                         (n_of & cpu_flag::kN) | (z_of == 0 ? cpu_flag::kZ : 0));
      } else {
        return p;
      }
    }
    KESTRUM_CPU_INLINE bool negative() const {
      if constexpr (kLazyNz) return (n_of & cpu_flag::kN) != 0;
      return (p & cpu_flag::kN) != 0;
    }
    KESTRUM_CPU_INLINE bool zero() const {
      if constexpr (kLazyNz) return z_of == 0;
      return (p & cpu_flag::kZ) != 0;
    }
    // N from bit 7 of n, Z from z being 0.
    KESTRUM_CPU_INLINE void set_nz(std::uint8_t n, std::uint8_t z) {
      if constexpr (kLazyNz) {
        n_of = n;
        z_of = z;
      } else {
        p = static_cast<std::uint8_t>((p & ~(cpu_flag::kN | cpu_flag::kZ)) | (n & cpu_flag::kN) |
                                      (z == 0 ? cpu_flag::kZ : 0));
      }
    }

    KESTRUM_CPU_INLINE std::uint8_t rd(std::uint16_t addr) { return bus.read(addr); }
    KESTRUM_CPU_INLINE void wr(std::uint16_t addr, std::uint8_t v) { bus.write(addr, v); }
    // A read at PC: the instruction's own bytes, or the dummy read of the byte after them (of
    // the opcode's own address when an interrupt is entered in its place).
    KESTRUM_CPU_INLINE std::uint8_t code(std::uint16_t addr) {
      if constexpr (requires { bus.fetch(addr); }) {
        return bus.fetch(addr);
      } else {
        return rd(addr);
      }
    }
    KESTRUM_CPU_INLINE std::uint8_t fetch() { return code(pc++); }
    KESTRUM_CPU_INLINE void idle() { code(pc); }  // dummy read of the next byte

    KESTRUM_CPU_INLINE void push(std::uint8_t v) {
      wr(static_cast<std::uint16_t>(0x100 | s), v);
      --s;
    }
    KESTRUM_CPU_INLINE std::uint8_t pull() {
      ++s;
      return rd(static_cast<std::uint16_t>(0x100 | s));
    }
    KESTRUM_CPU_INLINE void stack_dummy() { rd(static_cast<std::uint16_t>(0x100 | s)); }

    KESTRUM_CPU_INLINE void nz(std::uint8_t v) { set_nz(v, v); }
    KESTRUM_CPU_INLINE void set_flag(std::uint8_t f, bool on) {
      p = static_cast<std::uint8_t>(on ? (p | f) : (p & ~f));
    }

    // --- effective addresses ---------------------------------------------------------------
    KESTRUM_CPU_INLINE std::uint16_t ea_zp() { return fetch(); }
    KESTRUM_CPU_INLINE std::uint16_t ea_zp_indexed(std::uint8_t index) {
      const std::uint8_t base = fetch();
      rd(base);
      return static_cast<std::uint8_t>(base + index);
    }
    KESTRUM_CPU_INLINE std::uint16_t ea_abs() {
      const std::uint16_t lo = fetch();
      const std::uint16_t hi = fetch();
      return static_cast<std::uint16_t>(lo | (hi << 8));
    }
    // Indexed read: the uncarried address is read first only when the index crosses a page.
    KESTRUM_CPU_INLINE std::uint16_t indexed_read(std::uint16_t base, std::uint8_t index) {
      const auto target = static_cast<std::uint16_t>(base + index);
      if ((base ^ target) & 0xFF00) {
        rd(static_cast<std::uint16_t>((base & 0xFF00) | (target & 0xFF)));
      }
      return target;
    }
    // Indexed store or read-modify-write: the uncarried address is always read first.
    KESTRUM_CPU_INLINE std::uint16_t indexed_long(std::uint16_t base, std::uint8_t index) {
      const auto target = static_cast<std::uint16_t>(base + index);
      rd(static_cast<std::uint16_t>((base & 0xFF00) | (target & 0xFF)));
      return target;
    }
    KESTRUM_CPU_INLINE std::uint16_t ea_izx() {
      const std::uint8_t zp = static_cast<std::uint8_t>(fetch());
      rd(zp);
      const auto ptr = static_cast<std::uint8_t>(zp + x);
      const std::uint16_t lo = rd(ptr);
      const std::uint16_t hi = rd(static_cast<std::uint8_t>(ptr + 1));
      return static_cast<std::uint16_t>(lo | (hi << 8));
    }
    KESTRUM_CPU_INLINE std::uint16_t izy_base() {
      const std::uint8_t zp = fetch();
      const std::uint16_t lo = rd(zp);
      const std::uint16_t hi = rd(static_cast<std::uint8_t>(zp + 1));
      return static_cast<std::uint16_t>(lo | (hi << 8));
    }
    KESTRUM_CPU_INLINE std::uint16_t ea_absx_r() { return indexed_read(ea_abs(), x); }
    KESTRUM_CPU_INLINE std::uint16_t ea_absy_r() { return indexed_read(ea_abs(), y); }
    KESTRUM_CPU_INLINE std::uint16_t ea_izy_r() { return indexed_read(izy_base(), y); }
    KESTRUM_CPU_INLINE std::uint16_t ea_absx_w() { return indexed_long(ea_abs(), x); }
    KESTRUM_CPU_INLINE std::uint16_t ea_absy_w() { return indexed_long(ea_abs(), y); }
    KESTRUM_CPU_INLINE std::uint16_t ea_izy_w() { return indexed_long(izy_base(), y); }

    // --- operations ------------------------------------------------------------------------
    KESTRUM_CPU_INLINE void lda(std::uint8_t m) { nz(a = m); }
    KESTRUM_CPU_INLINE void ldx(std::uint8_t m) { nz(x = m); }
    KESTRUM_CPU_INLINE void ldy(std::uint8_t m) { nz(y = m); }
    KESTRUM_CPU_INLINE void ora(std::uint8_t m) { nz(a |= m); }
    KESTRUM_CPU_INLINE void anda(std::uint8_t m) { nz(a &= m); }
    KESTRUM_CPU_INLINE void eor(std::uint8_t m) { nz(a ^= m); }
    KESTRUM_CPU_INLINE void compare(std::uint8_t reg, std::uint8_t m) {
      set_flag(cpu_flag::kC, reg >= m);
      nz(static_cast<std::uint8_t>(reg - m));
    }
    KESTRUM_CPU_INLINE void bit(std::uint8_t m) {
      p = static_cast<std::uint8_t>((p & ~cpu_flag::kV) | (m & cpu_flag::kV));
      set_nz(m, a & m);
    }
    KESTRUM_CPU_INLINE void adc(std::uint8_t m) {
      const unsigned c = p & cpu_flag::kC;
      const unsigned binary = a + m + c;
      if (!(p & cpu_flag::kD)) [[likely]] {
        set_flag(cpu_flag::kV, (~(a ^ m) & (a ^ binary) & 0x80) != 0);
        set_flag(cpu_flag::kC, binary > 0xFF);
        nz(a = static_cast<std::uint8_t>(binary));
        return;
      }
      // NMOS decimal: N and V from the sum before the high-nibble adjust, Z from the binary sum.
      unsigned lo = (a & 0x0F) + (m & 0x0F) + c;
      if (lo >= 0x0A) lo = ((lo + 0x06) & 0x0F) + 0x10;
      unsigned t = (a & 0xF0) + (m & 0xF0) + lo;
      set_nz(static_cast<std::uint8_t>(t), static_cast<std::uint8_t>(binary));
      set_flag(cpu_flag::kV, (~(a ^ m) & (a ^ t) & 0x80) != 0);
      if (t >= 0xA0) t += 0x60;
      set_flag(cpu_flag::kC, t >= 0x100);
      a = static_cast<std::uint8_t>(t);
    }
    KESTRUM_CPU_INLINE void sbc(std::uint8_t m) {
      const int borrow = (p & cpu_flag::kC) ? 0 : 1;
      const int binary = a - m - borrow;
      const auto result = static_cast<std::uint8_t>(binary);
      // Flags are those of the binary subtraction in both modes.
      set_flag(cpu_flag::kV, ((a ^ m) & (a ^ result) & 0x80) != 0);
      set_flag(cpu_flag::kC, binary >= 0);
      nz(result);
      if (!(p & cpu_flag::kD)) [[likely]] {
        a = result;
        return;
      }
      int lo = (a & 0x0F) - (m & 0x0F) - borrow;
      if (lo < 0) lo = ((lo - 0x06) & 0x0F) - 0x10;
      int t = (a & 0xF0) - (m & 0xF0) + lo;
      if (t < 0) t -= 0x60;
      a = static_cast<std::uint8_t>(t);
    }
    KESTRUM_CPU_INLINE std::uint8_t asl(std::uint8_t v) {
      set_flag(cpu_flag::kC, (v & 0x80) != 0);
      v = static_cast<std::uint8_t>(v << 1);
      nz(v);
      return v;
    }
    KESTRUM_CPU_INLINE std::uint8_t lsr(std::uint8_t v) {
      set_flag(cpu_flag::kC, (v & 0x01) != 0);
      v = static_cast<std::uint8_t>(v >> 1);
      nz(v);
      return v;
    }
    KESTRUM_CPU_INLINE std::uint8_t rol(std::uint8_t v) {
      const unsigned c = p & cpu_flag::kC;
      set_flag(cpu_flag::kC, (v & 0x80) != 0);
      v = static_cast<std::uint8_t>((v << 1) | c);
      nz(v);
      return v;
    }
    KESTRUM_CPU_INLINE std::uint8_t ror(std::uint8_t v) {
      const unsigned c = p & cpu_flag::kC;
      set_flag(cpu_flag::kC, (v & 0x01) != 0);
      v = static_cast<std::uint8_t>((v >> 1) | (c << 7));
      nz(v);
      return v;
    }
    KESTRUM_CPU_INLINE std::uint8_t inc(std::uint8_t v) {
      nz(++v);
      return v;
    }
    KESTRUM_CPU_INLINE std::uint8_t dec(std::uint8_t v) {
      nz(--v);
      return v;
    }
    // Read, write the old value back, write the new value: the NMOS read-modify-write.
    template <std::uint8_t (Core::*Op)(std::uint8_t)>
    KESTRUM_CPU_INLINE void rmw(std::uint16_t addr) {
      const std::uint8_t old = rd(addr);
      wr(addr, old);
      wr(addr, (this->*Op)(old));
    }
    template <std::uint8_t (Core::*Op)(std::uint8_t)>
    KESTRUM_CPU_INLINE void rmw_acc() {
      idle();
      a = (this->*Op)(a);
    }
    KESTRUM_CPU_INLINE void branch(bool taken) {
      const auto offset = static_cast<std::int8_t>(fetch());
      if (!taken) return;
      idle();
      const auto target = static_cast<std::uint16_t>(pc + offset);
      if ((target ^ pc) & 0xFF00) {
        rd(static_cast<std::uint16_t>((pc & 0xFF00) | (target & 0xFF)));
      } else if constexpr (requires { bus.branch_kept_its_page(); }) {
        bus.branch_kept_its_page();  // it polled IRQ before its second cycle, not its third
      }
      pc = target;
    }
    KESTRUM_CPU_INLINE void implied() { idle(); }
    KESTRUM_CPU_INLINE void pull_p(std::uint8_t v) {
      p = static_cast<std::uint8_t>((v & ~cpu_flag::kB) | cpu_flag::kU);
      take_nz();
    }

    // Hardware interrupt entry: two dummy reads at PC, push PC and P (B clear), vector.
    KESTRUM_CPU_INLINE void interrupt(std::uint16_t vector) {
      idle();
      idle();
      enter(vector, static_cast<std::uint8_t>((flags() & ~cpu_flag::kB) | cpu_flag::kU));
    }
    KESTRUM_CPU_INLINE void enter(std::uint16_t vector, std::uint8_t pushed_p) {
      push(static_cast<std::uint8_t>(pc >> 8));
      push(static_cast<std::uint8_t>(pc));
      push(pushed_p);
      p |= cpu_flag::kI;
      const std::uint16_t lo = rd(vector);
      const std::uint16_t hi = rd(static_cast<std::uint16_t>(vector + 1));
      pc = static_cast<std::uint16_t>(lo | (hi << 8));
    }

    // Runs one instruction. Returns the opcode (plus kChangedI for CLI, SEI and PLP, plus
    // kPulledP for RTI), or -(opcode + 1) for an undocumented one.
    KESTRUM_CPU_INLINE int execute() {
      using namespace cpu_flag;
      const std::uint8_t op = fetch();
      // The instruction switch reads as a table, one opcode a line.
      // clang-format off
      switch (op) {
        // ORA
        case 0x01: ora(rd(ea_izx())); break;
        case 0x05: ora(rd(ea_zp())); break;
        case 0x09: ora(fetch()); break;
        case 0x0D: ora(rd(ea_abs())); break;
        case 0x11: ora(rd(ea_izy_r())); break;
        case 0x15: ora(rd(ea_zp_indexed(x))); break;
        case 0x19: ora(rd(ea_absy_r())); break;
        case 0x1D: ora(rd(ea_absx_r())); break;
        // AND
        case 0x21: anda(rd(ea_izx())); break;
        case 0x25: anda(rd(ea_zp())); break;
        case 0x29: anda(fetch()); break;
        case 0x2D: anda(rd(ea_abs())); break;
        case 0x31: anda(rd(ea_izy_r())); break;
        case 0x35: anda(rd(ea_zp_indexed(x))); break;
        case 0x39: anda(rd(ea_absy_r())); break;
        case 0x3D: anda(rd(ea_absx_r())); break;
        // EOR
        case 0x41: eor(rd(ea_izx())); break;
        case 0x45: eor(rd(ea_zp())); break;
        case 0x49: eor(fetch()); break;
        case 0x4D: eor(rd(ea_abs())); break;
        case 0x51: eor(rd(ea_izy_r())); break;
        case 0x55: eor(rd(ea_zp_indexed(x))); break;
        case 0x59: eor(rd(ea_absy_r())); break;
        case 0x5D: eor(rd(ea_absx_r())); break;
        // ADC
        case 0x61: adc(rd(ea_izx())); break;
        case 0x65: adc(rd(ea_zp())); break;
        case 0x69: adc(fetch()); break;
        case 0x6D: adc(rd(ea_abs())); break;
        case 0x71: adc(rd(ea_izy_r())); break;
        case 0x75: adc(rd(ea_zp_indexed(x))); break;
        case 0x79: adc(rd(ea_absy_r())); break;
        case 0x7D: adc(rd(ea_absx_r())); break;
        // STA
        case 0x81: wr(ea_izx(), a); break;
        case 0x85: wr(ea_zp(), a); break;
        case 0x8D: wr(ea_abs(), a); break;
        case 0x91: wr(ea_izy_w(), a); break;
        case 0x95: wr(ea_zp_indexed(x), a); break;
        case 0x99: wr(ea_absy_w(), a); break;
        case 0x9D: wr(ea_absx_w(), a); break;
        // STX, STY
        case 0x86: wr(ea_zp(), x); break;
        case 0x8E: wr(ea_abs(), x); break;
        case 0x96: wr(ea_zp_indexed(y), x); break;
        case 0x84: wr(ea_zp(), y); break;
        case 0x8C: wr(ea_abs(), y); break;
        case 0x94: wr(ea_zp_indexed(x), y); break;
        // LDA
        case 0xA1: lda(rd(ea_izx())); break;
        case 0xA5: lda(rd(ea_zp())); break;
        case 0xA9: lda(fetch()); break;
        case 0xAD: lda(rd(ea_abs())); break;
        case 0xB1: lda(rd(ea_izy_r())); break;
        case 0xB5: lda(rd(ea_zp_indexed(x))); break;
        case 0xB9: lda(rd(ea_absy_r())); break;
        case 0xBD: lda(rd(ea_absx_r())); break;
        // LDX
        case 0xA2: ldx(fetch()); break;
        case 0xA6: ldx(rd(ea_zp())); break;
        case 0xAE: ldx(rd(ea_abs())); break;
        case 0xB6: ldx(rd(ea_zp_indexed(y))); break;
        case 0xBE: ldx(rd(ea_absy_r())); break;
        // LDY
        case 0xA0: ldy(fetch()); break;
        case 0xA4: ldy(rd(ea_zp())); break;
        case 0xAC: ldy(rd(ea_abs())); break;
        case 0xB4: ldy(rd(ea_zp_indexed(x))); break;
        case 0xBC: ldy(rd(ea_absx_r())); break;
        // CMP
        case 0xC1: compare(a, rd(ea_izx())); break;
        case 0xC5: compare(a, rd(ea_zp())); break;
        case 0xC9: compare(a, fetch()); break;
        case 0xCD: compare(a, rd(ea_abs())); break;
        case 0xD1: compare(a, rd(ea_izy_r())); break;
        case 0xD5: compare(a, rd(ea_zp_indexed(x))); break;
        case 0xD9: compare(a, rd(ea_absy_r())); break;
        case 0xDD: compare(a, rd(ea_absx_r())); break;
        // CPX, CPY
        case 0xE0: compare(x, fetch()); break;
        case 0xE4: compare(x, rd(ea_zp())); break;
        case 0xEC: compare(x, rd(ea_abs())); break;
        case 0xC0: compare(y, fetch()); break;
        case 0xC4: compare(y, rd(ea_zp())); break;
        case 0xCC: compare(y, rd(ea_abs())); break;
        // SBC
        case 0xE1: sbc(rd(ea_izx())); break;
        case 0xE5: sbc(rd(ea_zp())); break;
        case 0xE9: sbc(fetch()); break;
        case 0xED: sbc(rd(ea_abs())); break;
        case 0xF1: sbc(rd(ea_izy_r())); break;
        case 0xF5: sbc(rd(ea_zp_indexed(x))); break;
        case 0xF9: sbc(rd(ea_absy_r())); break;
        case 0xFD: sbc(rd(ea_absx_r())); break;
        // BIT
        case 0x24: bit(rd(ea_zp())); break;
        case 0x2C: bit(rd(ea_abs())); break;
        // Shifts and rotates
        case 0x0A: rmw_acc<&Core::asl>(); break;
        case 0x06: rmw<&Core::asl>(ea_zp()); break;
        case 0x16: rmw<&Core::asl>(ea_zp_indexed(x)); break;
        case 0x0E: rmw<&Core::asl>(ea_abs()); break;
        case 0x1E: rmw<&Core::asl>(ea_absx_w()); break;
        case 0x2A: rmw_acc<&Core::rol>(); break;
        case 0x26: rmw<&Core::rol>(ea_zp()); break;
        case 0x36: rmw<&Core::rol>(ea_zp_indexed(x)); break;
        case 0x2E: rmw<&Core::rol>(ea_abs()); break;
        case 0x3E: rmw<&Core::rol>(ea_absx_w()); break;
        case 0x4A: rmw_acc<&Core::lsr>(); break;
        case 0x46: rmw<&Core::lsr>(ea_zp()); break;
        case 0x56: rmw<&Core::lsr>(ea_zp_indexed(x)); break;
        case 0x4E: rmw<&Core::lsr>(ea_abs()); break;
        case 0x5E: rmw<&Core::lsr>(ea_absx_w()); break;
        case 0x6A: rmw_acc<&Core::ror>(); break;
        case 0x66: rmw<&Core::ror>(ea_zp()); break;
        case 0x76: rmw<&Core::ror>(ea_zp_indexed(x)); break;
        case 0x6E: rmw<&Core::ror>(ea_abs()); break;
        case 0x7E: rmw<&Core::ror>(ea_absx_w()); break;
        // INC, DEC
        case 0xE6: rmw<&Core::inc>(ea_zp()); break;
        case 0xF6: rmw<&Core::inc>(ea_zp_indexed(x)); break;
        case 0xEE: rmw<&Core::inc>(ea_abs()); break;
        case 0xFE: rmw<&Core::inc>(ea_absx_w()); break;
        case 0xC6: rmw<&Core::dec>(ea_zp()); break;
        case 0xD6: rmw<&Core::dec>(ea_zp_indexed(x)); break;
        case 0xCE: rmw<&Core::dec>(ea_abs()); break;
        case 0xDE: rmw<&Core::dec>(ea_absx_w()); break;
        // Register increments, transfers
        case 0xE8: implied(); nz(++x); break;
        case 0xC8: implied(); nz(++y); break;
        case 0xCA: implied(); nz(--x); break;
        case 0x88: implied(); nz(--y); break;
        case 0xAA: implied(); nz(x = a); break;
        case 0x8A: implied(); nz(a = x); break;
        case 0xA8: implied(); nz(y = a); break;
        case 0x98: implied(); nz(a = y); break;
        case 0xBA: implied(); nz(x = s); break;
        case 0x9A: implied(); s = x; break;
        // Flags
        case 0x18: implied(); p &= static_cast<std::uint8_t>(~kC); break;
        case 0x38: implied(); p |= kC; break;
        case 0x58: implied(); i_before = p & kI; p &= static_cast<std::uint8_t>(~kI); return op + kChangedI;
        case 0x78: implied(); i_before = p & kI; p |= kI; return op + kChangedI;
        case 0xB8: implied(); p &= static_cast<std::uint8_t>(~kV); break;
        case 0xD8: implied(); p &= static_cast<std::uint8_t>(~kD); break;
        case 0xF8: implied(); p |= kD; break;
        case 0xEA: implied(); break;
        // Branches
        case 0x10: branch(!negative()); break;
        case 0x30: branch(negative()); break;
        case 0x50: branch(!(p & kV)); break;
        case 0x70: branch(p & kV); break;
        case 0x90: branch(!(p & kC)); break;
        case 0xB0: branch(p & kC); break;
        case 0xD0: branch(!zero()); break;
        case 0xF0: branch(zero()); break;
        // Stack
        case 0x48: idle(); push(a); break;
        case 0x08: idle(); push(static_cast<std::uint8_t>(flags() | kB | kU)); break;
        case 0x68: idle(); stack_dummy(); nz(a = pull()); break;
        case 0x28: idle(); stack_dummy(); i_before = p & kI; pull_p(pull()); return op + kChangedI;
        // Jumps and returns
        case 0x4C: pc = ea_abs(); break;
        case 0x6C: {
          const std::uint16_t ptr = ea_abs();
          const std::uint16_t lo = rd(ptr);
          // The high byte comes from the same page: JMP ($xxFF) reads $xx00.
          const std::uint16_t hi =
              rd(static_cast<std::uint16_t>((ptr & 0xFF00) | ((ptr + 1) & 0xFF)));
          pc = static_cast<std::uint16_t>(lo | (hi << 8));
          break;
        }
        case 0x20: {
          const std::uint16_t lo = fetch();
          stack_dummy();
          push(static_cast<std::uint8_t>(pc >> 8));
          push(static_cast<std::uint8_t>(pc));
          const std::uint16_t hi = code(pc);
          pc = static_cast<std::uint16_t>(lo | (hi << 8));
          break;
        }
        case 0x60: {
          idle();
          stack_dummy();
          const std::uint16_t lo = pull();
          const std::uint16_t hi = pull();
          pc = static_cast<std::uint16_t>(lo | (hi << 8));
          rd(pc++);  // at the address pulled: not this instruction's own bytes
          break;
        }
        case 0x40: {
          idle();
          stack_dummy();
          pull_p(pull());
          const std::uint16_t lo = pull();
          const std::uint16_t hi = pull();
          pc = static_cast<std::uint16_t>(lo | (hi << 8));
          return op + kPulledP;
        }
        case 0x00:
          fetch();  // the padding byte after BRK
          enter(0xFFFE, static_cast<std::uint8_t>(flags() | kB | kU));
          break;
        case 0xFF: return -0xFF - 1;  // undocumented; named so that the table covers every byte
        default:
          return -static_cast<int>(op) - 1;
      }
      // clang-format on
      return op;
    }
  };

  template <class B, bool kLazyNz>
  void finish(const Core<B, kLazyNz>& c) {
    regs.pc = c.pc;
    regs.a = c.a;
    regs.x = c.x;
    regs.y = c.y;
    regs.s = c.s;
    regs.p = c.flags();
    // An SO edge that arrived during the instruction lands at its end.
    if (pending_ & kSoEdge) regs.p |= cpu_flag::kV;
    pending_ &= ~kSoEdge;
  }

  Bus& bus_;
  unsigned pending_ = 0;  // kIrqLow | kSoEdge | kNmiEdge
  std::uint8_t delayed_i_ = kNoDelay;
};

#undef KESTRUM_CPU_INLINE

}  // namespace emu
