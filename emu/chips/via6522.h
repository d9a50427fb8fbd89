// MOS 6522 VIA, as the 1541/1571 boards wire it (VIA1 $1800 serial bus, VIA2 $1C00 disk).
//
// Counted in the chip's own phi2 cycles. The chip is caught up lazily: advance_to() brings it
// to a cycle, timers are computed arithmetically from the cycle they were loaded, and nothing
// runs per cycle. A bus access in cycle c is made after advance_to(c) and sees every change
// that happens in cycle c.
//
// Timer timing (datasheet): after a write of T1C-H / T2C-H in cycle w with value N the
// counter reads N in cycle w+1, 0 in cycle w+N+1 and $FFFF in cycle w+N+2, which is when the
// flag (set half a cycle earlier, N+1.5 after the write) is first visible. Free-running T1
// then reloads: it reads the latch in cycle w+N+3 and flags every N+2 cycles.
// A one-shot T1 that has timed out does the same, as real chips are observed to do and
// contrary to the datasheet (which has it count on down from $FFFF): $FFFF, then the
// latch, counting down and reloading every N+2 cycles, but with no further flag until
// T1C-H is written again.
//
// Not modelled: the shift register stores what is written to it (SR reads it back, an SR
// access clears its flag) but never shifts, so no SR interrupt comes of it; ACR bits 2-4 are
// kept and ignored. The drives' programs here do not use it.
#pragma once

#include <cstdint>

#include "emu/clock.h"

namespace emu {

class Via6522 {
 public:
  // Registers (RS3-RS0).
  enum Reg : std::uint8_t {
    kOrb = 0x0,  // port B (IRB on read)
    kOra = 0x1,  // port A with the CA2 handshake
    kDdrb = 0x2,
    kDdra = 0x3,
    kT1cL = 0x4,
    kT1cH = 0x5,
    kT1lL = 0x6,
    kT1lH = 0x7,
    kT2cL = 0x8,
    kT2cH = 0x9,
    kSr = 0xA,
    kAcr = 0xB,
    kPcr = 0xC,
    kIfr = 0xD,
    kIer = 0xE,
    kOraNoHandshake = 0xF,
  };
  // ACR bits.
  static constexpr std::uint8_t kAcrPaLatch = 0x01;
  static constexpr std::uint8_t kAcrPbLatch = 0x02;
  static constexpr std::uint8_t kAcrT2Pulses = 0x20;
  static constexpr std::uint8_t kAcrT1FreeRun = 0x40;
  static constexpr std::uint8_t kAcrT1Pb7 = 0x80;
  // CA2 / CB2 control field (PCR bits 3-1 / 7-5). Modes 0-3 are inputs (1 and 3 the
  // "independent" ones, whose flag a port access leaves), 4-7 outputs.
  static constexpr int kModeIndependentNegative = 1;
  static constexpr int kModeIndependentPositive = 3;
  static constexpr unsigned kInputModes = 0x0F;  // modes 0-3, as bits of 1 << mode
  static constexpr int kModeHandshake = 4;
  static constexpr int kModePulse = 5;
  static constexpr int kModeLow = 6;
  static constexpr int kModeHigh = 7;

  // Interrupt flag bits (IFR / IER).
  static constexpr std::uint8_t kIrqCa2 = 0x01;
  static constexpr std::uint8_t kIrqCa1 = 0x02;
  static constexpr std::uint8_t kIrqSr = 0x04;
  static constexpr std::uint8_t kIrqCb2 = 0x08;
  static constexpr std::uint8_t kIrqCb1 = 0x10;
  static constexpr std::uint8_t kIrqT2 = 0x20;
  static constexpr std::uint8_t kIrqT1 = 0x40;
  static constexpr std::uint8_t kIfrIrq = 0x80;  // IFR bit 7 as read: IRQ active

  // RES: clears ORA/ORB/DDRA/DDRB/ACR/PCR/IFR/IER; timers and latches are kept.
  void reset();

  void advance_to(Cycle to) {
    const std::uint64_t cycle = to.index();
    if (cycle <= now_) return;
    // Nothing to do on the way unless a timer that can flag reaches its flag cycle
    // (timers_due_). A one-shot T1 that has timed out flags no more: its reloads are counted
    // when it is next looked at (t1_now, sync_t1).
    if (cycle >= timers_due_) [[unlikely]] {
      advance_timers_to(cycle);
    } else {
      now_ = cycle;
    }
  }
  // Whether advance_to(to) reaches no cycle at which a timer flags: it then only moves the
  // chip's cycle, as advance_within_timers_to(to) does.
  bool advances_within_timers_to(Cycle to) const { return to.index() < timers_due_; }
  void advance_within_timers_to(Cycle to) {
    if (to.index() > now_) now_ = to.index();
  }
  Cycle cycle() const { return Cycle(now_); }
  // Next cycle at which an output changes by itself: the IRQ output becoming active, PB7
  // under timer control, the end of a CA2/CB2 pulse. kNeverCycle when none. Valid until the
  // next access or input change; the caller asks again after each.
  Cycle next_event_cycle() const {
    // Most of the time no timer can interrupt (none enabled, or the IRQ output active already)
    // or drive PB7, and no wired pulse runs: no event.
    if (!wired_pulses_ && (acr_ & kAcrT1Pb7) == 0 && ((ier_ & (kIrqT1 | kIrqT2)) == 0 || irq()))
      return kNeverCycle;
    return timed_next_event_cycle();
  }
  // Whether an access of `reg` (0-15) leaves next_event_cycle() as it is: a port access
  // changes no timer, ACR or IER, and of what the answer depends on only the flags it clears
  // (through irq()) and a pulse it starts on CA2/CB2. So: a port register, no wired line in
  // pulse mode, and none of the port flags both set and enabled (one test, of IFR against
  // what note_port_access_moves made of IER and the wiring). The chip's IRQ output stays as it
  // is then too.
  [[gnu::always_inline]] bool access_keeps_next_event(std::uint8_t reg) const {
    constexpr unsigned kPortRegs = 1u << kOrb | 1u << kOra | 1u << kOraNoHandshake;
    return ((kPortRegs >> reg) & 1) != 0 && ((ifr_ | kIfrIrq) & port_access_moves_) == 0;
  }
  // Whether CA2 and CB2 as outputs reach anything on the board. A pulse on a line wired to
  // nothing is no event: its edges change nothing anyone sees (ca2_output() still tells the
  // level). Both are wired unless the board says otherwise.
  void set_control_outputs_wired(bool ca2, bool cb2) {
    ca2_wired_ = ca2;
    cb2_wired_ = cb2;
    note_pcr();
  }

  // Register access at the cycle last advanced to, with the datasheet's side effects. The
  // ports, which the drives' programs access most, inline; the rest in read_other and
  // write_other.
  [[gnu::always_inline]] std::uint8_t read(std::uint8_t reg) {
    reg &= 0x0F;
    switch (reg) {
      case kOrb: {
        const std::uint8_t value = read_port_b();
        port_b_access(false);
        return value;
      }
      case kOra: {
        const std::uint8_t value = read_port_a();
        port_a_access();
        return value;
      }
      case kOraNoHandshake: return read_port_a();
      default: return read_other(reg);
    }
  }
  [[gnu::always_inline]] void write(std::uint8_t reg, std::uint8_t value) {
    reg &= 0x0F;
    switch (reg) {
      case kOrb:
        orb_ = value;
        port_b_access(true);
        return;
      case kOra:
        ora_ = value;
        port_a_access();
        return;
      case kOraNoHandshake: ora_ = value; return;
      default: write_other(reg, value);
    }
  }
  // Register contents without side effects (traces, tests).
  std::uint8_t peek(std::uint8_t reg) const;
  // Whether reading `reg` changes nothing in the chip and, while the pins stay as they are,
  // gives the same value on every read up to the next event: the ports, the DDRs, ACR, PCR
  // and IER. Not the timers and SR (their reads clear flags), not IFR (a flag rises by time),
  // not ORA while CA2 is in pulse mode (the read pulses CA2).
  bool read_is_pure(std::uint8_t reg) const;
  // The first cycle from which a read of `reg`, made once a pass by a loop that polls it and
  // last made in cycle `last_read`, may give another value than that last read or change the
  // chip, while the pins stay as they are: kNeverCycle for the pure reads above, the present
  // cycle for the rest, except IFR. Reading IFR changes nothing, and its flags rise only at a
  // timer's underflow (masked or not: computed ahead) and at an input edge (an event), so its
  // value stays the last read's up to the next rise of a timer flag that is clear. Only while
  // the chip is still at the last read's cycle: past it, a flag may have risen since.
  Cycle read_steady_until(std::uint8_t reg, Cycle last_read) const;
  static constexpr bool is_port_a(std::uint8_t reg) {
    return reg == kOra || reg == kOraNoHandshake;
  }
  // Whether reading `reg` shows port A's pins as they are now, not as latched at a CA1 edge.
  bool reads_live_port_a(std::uint8_t reg) const {
    return is_port_a(reg) && (acr_ & kAcrPaLatch) == 0;
  }

  // Levels of the external pins (1 = high); only input bits are used.
  void set_port_a_pins(std::uint8_t levels) { pins_a_ = levels; }
  void set_port_b_pins(std::uint8_t levels) {
    const bool counts = port_b_pins_count(levels);
    pins_b_ = levels;
    if (counts) count_pb6_fall();
  }
  std::uint8_t port_b_pins() const { return pins_b_; }
  // Whether setting port B's pins to `levels` acts in its own cycle: a falling PB6 while T2
  // counts pulses. Any other change is only read later, so the caller need not bring the
  // chip to its cycle first.
  bool port_b_pins_count(std::uint8_t levels) const {
    return (pins_b_ & 0x40) != 0 && (levels & 0x40) == 0 && (acr_ & kAcrT2Pulses) != 0;
  }
  // Levels the chip drives: ORx on output bits, 1 (pulled up) on input bits; PB7 from T1
  // when ACR bit 7 is set.
  std::uint8_t port_a_output() const;
  std::uint8_t port_b_output() const;
  std::uint8_t ddra() const { return ddra_; }
  std::uint8_t ddrb() const { return ddrb_; }
  std::uint8_t pcr() const { return pcr_; }
  std::uint8_t acr() const { return acr_; }

  // Control inputs. The active edge (PCR) sets the flag; a CA1 edge latches port A when ACR
  // bit 0 is set, a CB1 edge port B when ACR bit 1 is set. CA2/CB2 only act in input modes.
  void set_ca1(bool level) {
    if (level == ca1_) return;
    ca1_ = level;
    const bool rising_active = (pcr_ & 0x01) != 0;
    if (level != rising_active) return;
    ca1_edge();
  }
  // CA1 pulled low and let go again within the cycle: the edge PCR makes active acts (none
  // from a line low already with the falling edge active), as set_ca1(false) then
  // set_ca1(true).
  // Returns whether it made the IRQ output active (the flag enabled in IER, IRQ inactive
  // before): the edge moves nothing else the chip's next event depends on.
  bool pulse_ca1() {
    const bool acts = ca1_ || (pcr_ & 0x01) != 0;
    ca1_ = true;
    if (!acts) return false;
    const bool raises = (ier_ & kIrqCa1) != 0 && !irq();
    ca1_edge();
    return raises;
  }
  bool ca1_level() const { return ca1_; }
  void set_cb1(bool level);
  void set_ca2(bool level);
  void set_cb2(bool level);
  // CA2/CB2 as outputs: manual, handshake and pulse modes (pulse: low in the one cycle after
  // a register-1 access, never after register 15); high in input modes.
  bool ca2_output() const;
  // Whether a register-1 access moves CA2 (handshake or pulse mode).
  bool ca2_follows_port_a() const { return ca2_follows_port_a_; }
  bool cb2_output() const;

  bool irq() const { return (ifr_ & ier_ & 0x7F) != 0; }

 private:
  struct Timer {
    std::uint16_t latch = 0;
    std::uint64_t ref = 0;  // cycle in which the counter read `value`
    std::uint16_t value = 0;
    bool armed = false;  // a one-shot timer that has not yet timed out
    // A cycle before `ref` is the $FFFF cycle ahead of a reload (or the load cycle itself).
    std::uint16_t at(std::uint64_t cycle) const {
      if (cycle < ref) return 0xFFFF;
      return static_cast<std::uint16_t>(value - (cycle - ref));
    }
    // Cycle in which the counter next reads $FFFF after `ref` (the flag cycle).
    std::uint64_t wrap_cycle() const { return ref + value + 1; }
  };

  Cycle timed_next_event_cycle() const;
  void advance_timers_to(std::uint64_t cycle);
  void count_pb6_fall();
  void set_flags(std::uint8_t bits) { ifr_ |= bits; }
  // CA1's active edge: the flag set, port A latched when ACR bit 0 is set, a CA2 handshake
  // ended.
  void ca1_edge() {
    set_flags(kIrqCa1);
    if ((acr_ & kAcrPaLatch) != 0) {
      ira_latch_ = static_cast<std::uint8_t>((ora_ & ddra_) | (pins_a_ & ~ddra_));
    }
    ca2_handshake_low_ = false;
  }
  void clear_flags(std::uint8_t bits) { ifr_ &= static_cast<std::uint8_t>(~bits); }
  void catch_up_t1(std::uint64_t to);
  // T1 at now_, its reloads since it was last caught up counted (a timed-out one-shot's).
  Timer t1_now() const;
  void sync_t1() { t1_ = t1_now(); }
  void catch_up_t2(std::uint64_t to);
  std::uint64_t t1_next_fire() const;
  std::uint64_t t2_next_fire() const;
  std::uint8_t read_port_a() const {
    if ((acr_ & kAcrPaLatch) != 0) return ira_latch_;
    return static_cast<std::uint8_t>((ora_ & ddra_) | (pins_a_ & ~ddra_));
  }
  std::uint8_t read_port_b() const {
    const std::uint8_t in = (acr_ & kAcrPbLatch) != 0 ? irb_latch_ : pins_b_;
    auto value = static_cast<std::uint8_t>((orb_ & ddrb_) | (in & ~ddrb_));
    if ((acr_ & kAcrT1Pb7) != 0)
      value = static_cast<std::uint8_t>((value & 0x7F) | (pb7_ ? 0x80 : 0));
    return value;
  }
  // An access of ORA through register 1: clears the CA1 flag and, unless CA2 is an
  // "independent" input, the CA2 flag; starts the CA2 handshake or pulse.
  void port_a_access() {
    ifr_ &= port_a_keeps_;
    if (ca2_follows_port_a()) {
      if (((pcr_ >> 1) & 7) == kModeHandshake) {
        ca2_handshake_low_ = true;
      } else {
        ca2_pulse_cycle_ = now_ + 1;
      }
    }
  }
  // As for port A, but the CB2 handshake and pulse follow only a write of ORB.
  void port_b_access(bool is_write) {
    ifr_ &= port_b_keeps_;
    if (!is_write || !cb2_follows_port_b_) return;
    if (((pcr_ >> 5) & 7) == kModeHandshake) {
      cb2_handshake_low_ = true;
    } else {
      cb2_pulse_cycle_ = now_ + 1;
    }
  }
  // After a change of PCR or of the wiring: whether a wired line is in pulse mode, which flags
  // a port access leaves (not CA1/CB1; nor CA2/CB2 unless "independent" inputs, modes 1 and
  // 3), and whether it moves CA2/CB2 (handshake and pulse modes).
  void note_pcr() {
    const int ca2 = (pcr_ >> 1) & 7;
    const int cb2 = (pcr_ >> 5) & 7;
    wired_pulses_ = (ca2_wired_ && ca2 == kModePulse) || (cb2_wired_ && cb2 == kModePulse);
    const auto independent = [](int mode) {
      return mode == kModeIndependentNegative || mode == kModeIndependentPositive;
    };
    port_a_keeps_ = static_cast<std::uint8_t>(~(kIrqCa1 | (independent(ca2) ? 0 : kIrqCa2)));
    port_b_keeps_ = static_cast<std::uint8_t>(~(kIrqCb1 | (independent(cb2) ? 0 : kIrqCb2)));
    ca2_follows_port_a_ = ca2 == kModeHandshake || ca2 == kModePulse;
    cb2_follows_port_b_ = cb2 == kModeHandshake || cb2 == kModePulse;
    note_port_access_moves();
  }
  // After a change of IER or of the wiring: what makes a port access move the next event
  // (access_keeps_next_event), as IFR bits: the port flags enabled in IER, and bit 7 (always
  // set in the test: IFR keeps no bit 7) for a wired line in pulse mode.
  void note_port_access_moves() {
    constexpr std::uint8_t kPortFlags = kIrqCa1 | kIrqCa2 | kIrqCb1 | kIrqCb2;
    port_access_moves_ =
        static_cast<std::uint8_t>((ier_ & kPortFlags) | (wired_pulses_ ? kIfrIrq : 0));
  }
  // After a change of the timers or of ACR: the first cycle at which advance_to must count
  // them, the next flag cycle of a T1 that can flag (armed, or free-running) or of an armed T2.
  void note_timers() {
    std::uint64_t due = kNever;
    if (t1_.armed || (acr_ & kAcrT1FreeRun) != 0) due = t1_.wrap_cycle();
    if (t2_.armed && t2_.wrap_cycle() < due) due = t2_.wrap_cycle();
    timers_due_ = due;
  }
  std::uint8_t read_other(std::uint8_t reg);
  void write_other(std::uint8_t reg, std::uint8_t value);
  bool ca2_is_input() const { return (pcr_ & 0x08) == 0; }
  bool cb2_is_input() const { return (pcr_ & 0x80) == 0; }

  std::uint64_t now_ = 0;
  std::uint8_t ora_ = 0, orb_ = 0, ddra_ = 0, ddrb_ = 0;
  std::uint8_t pins_a_ = 0xFF, pins_b_ = 0xFF;
  std::uint8_t ira_latch_ = 0xFF, irb_latch_ = 0xFF;
  std::uint8_t acr_ = 0, pcr_ = 0, ifr_ = 0, ier_ = 0, sr_ = 0;
  bool ca1_ = true, cb1_ = true, ca2_in_ = true, cb2_in_ = true;
  bool ca2_handshake_low_ = false, cb2_handshake_low_ = false;
  std::uint64_t ca2_pulse_cycle_ = kNever;  // cycle in which a pulse-mode CA2 is low
  std::uint64_t cb2_pulse_cycle_ = kNever;
  Timer t1_, t2_;
  bool pb7_ = true;  // T1's PB7 output level
  bool ca2_wired_ = true, cb2_wired_ = true;
  bool wired_pulses_ = false;  // CA2 or CB2 in pulse mode and wired (note_pcr)
  // What a port access does after PCR (note_pcr): the IFR bits it leaves, whether it moves
  // CA2 or (a write of ORB) CB2. As PCR 0 has them.
  std::uint8_t port_a_keeps_ = static_cast<std::uint8_t>(~(kIrqCa1 | kIrqCa2));
  std::uint8_t port_b_keeps_ = static_cast<std::uint8_t>(~(kIrqCb1 | kIrqCb2));
  bool ca2_follows_port_a_ = false, cb2_follows_port_b_ = false;
  std::uint8_t port_access_moves_ = 0;  // note_port_access_moves
  std::uint64_t timers_due_ = kNever;   // note_timers
};

inline std::uint8_t Via6522::port_a_output() const {
  return static_cast<std::uint8_t>((ora_ & ddra_) | ~ddra_);
}

inline std::uint8_t Via6522::port_b_output() const {
  auto out = static_cast<std::uint8_t>((orb_ & ddrb_) | ~ddrb_);
  if ((acr_ & kAcrT1Pb7) != 0) out = static_cast<std::uint8_t>((out & 0x7F) | (pb7_ ? 0x80 : 0));
  return out;
}

inline bool Via6522::ca2_output() const {
  const unsigned mode = (pcr_ >> 1) & 7;
  // High in the input modes (0-3) and the manual high one, the commonest: one test for them.
  if (((1u << mode) & (kInputModes | 1u << kModeHigh)) != 0) return true;
  switch (mode) {
    case kModeHandshake: return !ca2_handshake_low_;
    case kModePulse: return now_ != ca2_pulse_cycle_;
    case kModeLow: return false;
    default: return true;
  }
}

inline bool Via6522::cb2_output() const {
  switch ((pcr_ >> 5) & 7) {
    case kModeHandshake: return !cb2_handshake_low_;
    case kModePulse: return now_ != cb2_pulse_cycle_;
    case kModeLow: return false;
    default: return true;
  }
}

}  // namespace emu
