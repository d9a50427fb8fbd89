#include "emu/chips/via6522.h"

#include <algorithm>

namespace emu {

void Via6522::reset() {
  ora_ = orb_ = ddra_ = ddrb_ = 0;
  acr_ = pcr_ = ifr_ = ier_ = 0;
  note_pcr();
  note_timers();
  ca2_handshake_low_ = cb2_handshake_low_ = false;
  ca2_pulse_cycle_ = cb2_pulse_cycle_ = kNever;
  pb7_ = true;
  // The one-shots keep counting, but with ACR 0 and IER 0 nothing sees them until re-armed.
}

void Via6522::advance_timers_to(std::uint64_t cycle) {
  catch_up_t1(cycle);
  catch_up_t2(cycle);
  now_ = cycle;
  note_timers();
}

// The counter reads $FFFF in the flag cycle and the latch one cycle later; `ref` then points
// one cycle past `now_`, which Timer::at() covers by returning $FFFF. A one-shot reloads the
// same way after it has timed out and counts on, without flagging again.
void Via6522::catch_up_t1(std::uint64_t to) {
  const bool free_run = (acr_ & kAcrT1FreeRun) != 0;
  const std::uint64_t first = t1_.wrap_cycle();
  if (first > to) return;
  if (free_run || t1_.armed) set_flags(kIrqT1);
  if (!free_run && t1_.armed) {
    t1_.armed = false;
    pb7_ = true;
  }
  const std::uint64_t period = std::uint64_t{t1_.latch} + 2;
  const std::uint64_t fires = 1 + (to - first) / period;
  const std::uint64_t last = first + (fires - 1) * period;
  if (free_run && fires % 2 == 1) pb7_ = !pb7_;
  t1_.ref = last + 1;
  t1_.value = t1_.latch;
}

Via6522::Timer Via6522::t1_now() const {
  Timer t = t1_;
  const std::uint64_t first = t.wrap_cycle();
  if (first > now_) return t;
  const std::uint64_t period = std::uint64_t{t.latch} + 2;
  t.ref = first + (now_ - first) / period * period + 1;
  t.value = t.latch;
  return t;
}

void Via6522::catch_up_t2(std::uint64_t to) {
  if ((acr_ & kAcrT2Pulses) != 0 || !t2_.armed) return;
  if (t2_.wrap_cycle() > to) return;
  set_flags(kIrqT2);
  t2_.armed = false;
}

std::uint64_t Via6522::t1_next_fire() const {
  if ((acr_ & kAcrT1FreeRun) == 0 && !t1_.armed) return kNever;
  return t1_.wrap_cycle();
}

std::uint64_t Via6522::t2_next_fire() const {
  if ((acr_ & kAcrT2Pulses) != 0 || !t2_.armed) return kNever;
  return t2_.wrap_cycle();
}

Cycle Via6522::timed_next_event_cycle() const {
  std::uint64_t next = kNever;
  auto pulse_edge = [this](std::uint64_t pulse) {
    if (pulse == kNever || now_ > pulse) return kNever;
    return now_ < pulse ? pulse : pulse + 1;
  };
  if (ca2_wired_ && ((pcr_ >> 1) & 7) == kModePulse)
    next = std::min(next, pulse_edge(ca2_pulse_cycle_));
  if (cb2_wired_ && ((pcr_ >> 5) & 7) == kModePulse)
    next = std::min(next, pulse_edge(cb2_pulse_cycle_));
  const bool irq_low = irq();
  const std::uint64_t t1 = t1_next_fire();
  if ((acr_ & kAcrT1Pb7) != 0 || (!irq_low && (ier_ & kIrqT1) != 0)) next = std::min(next, t1);
  if (!irq_low && (ier_ & kIrqT2) != 0) next = std::min(next, t2_next_fire());
  return Cycle(next);
}

bool Via6522::read_is_pure(std::uint8_t reg) const {
  switch (reg & 0x0F) {
    case kOrb:
    case kDdrb:
    case kDdra:
    case kAcr:
    case kPcr:
    case kIer:
    case kOraNoHandshake: return true;
    case kOra: return ((pcr_ >> 1) & 7) != kModePulse;
    default: return false;
  }
}

Cycle Via6522::read_steady_until(std::uint8_t reg, Cycle last_read) const {
  reg &= 0x0F;
  if (read_is_pure(reg)) return kNeverCycle;
  if (reg != kIfr || last_read != Cycle(now_)) return Cycle(now_);
  std::uint64_t until = kNever;
  if ((ifr_ & kIrqT1) == 0) until = std::min(until, t1_next_fire());
  if ((ifr_ & kIrqT2) == 0) until = std::min(until, t2_next_fire());
  return until == kNever ? kNeverCycle : Cycle(until);
}

std::uint8_t Via6522::peek(std::uint8_t reg) const {
  const std::uint16_t t2 = (acr_ & kAcrT2Pulses) != 0 ? t2_.value : t2_.at(now_);
  switch (reg & 0x0F) {
    case kOrb: return read_port_b();
    case kOra:
    case kOraNoHandshake: return read_port_a();
    case kDdrb: return ddrb_;
    case kDdra: return ddra_;
    case kT1cL: return static_cast<std::uint8_t>(t1_now().at(now_));
    case kT1cH: return static_cast<std::uint8_t>(t1_now().at(now_) >> 8);
    case kT1lL: return static_cast<std::uint8_t>(t1_.latch);
    case kT1lH: return static_cast<std::uint8_t>(t1_.latch >> 8);
    case kT2cL: return static_cast<std::uint8_t>(t2);
    case kT2cH: return static_cast<std::uint8_t>(t2 >> 8);
    case kSr: return sr_;
    case kAcr: return acr_;
    case kPcr: return pcr_;
    case kIfr: return static_cast<std::uint8_t>(ifr_ | (irq() ? kIfrIrq : 0));
    default: return static_cast<std::uint8_t>(ier_ | 0x80);
  }
}

// The registers other than the ports (read() makes those).
std::uint8_t Via6522::read_other(std::uint8_t reg) {
  const std::uint8_t value = peek(reg);
  switch (reg) {
    case kT1cL: clear_flags(kIrqT1); break;
    case kT2cL: clear_flags(kIrqT2); break;
    case kSr: clear_flags(kIrqSr); break;
    default: break;
  }
  return value;
}

// The registers other than the ports (write() makes those).
void Via6522::write_other(std::uint8_t reg, std::uint8_t value) {
  if ((reg >= kT1cL && reg <= kT1lH) || reg == kAcr) sync_t1();
  switch (reg) {
    case kDdrb: ddrb_ = value; break;
    case kDdra: ddra_ = value; break;
    case kT1cL:
    case kT1lL:
      t1_.latch = static_cast<std::uint16_t>((t1_.latch & 0xFF00) | value);
      // Written in the $FFFF cycle of a free-running T1: the reload of the next cycle takes it.
      if (now_ < t1_.ref) t1_.value = t1_.latch;
      break;
    case kT1cH:
      t1_.latch = static_cast<std::uint16_t>((t1_.latch & 0x00FF) | (value << 8));
      t1_.value = t1_.latch;
      t1_.ref = now_ + 1;
      t1_.armed = true;
      clear_flags(kIrqT1);
      if ((acr_ & kAcrT1Pb7) != 0) pb7_ = false;
      break;
    case kT1lH:
      // Latch only, no transfer to the counter. Whether the T1 flag is cleared is documented
      // both ways (some datasheet notes say it is not); a test program run on the hardware
      // shows that it is, so it is cleared here.
      t1_.latch = static_cast<std::uint16_t>((t1_.latch & 0x00FF) | (value << 8));
      if (now_ < t1_.ref) t1_.value = t1_.latch;
      clear_flags(kIrqT1);
      break;
    case kT2cL: t2_.latch = static_cast<std::uint16_t>((t2_.latch & 0xFF00) | value); break;
    case kT2cH:
      t2_.latch = static_cast<std::uint16_t>((t2_.latch & 0x00FF) | (value << 8));
      t2_.value = t2_.latch;
      t2_.ref = now_ + 1;
      t2_.armed = true;
      clear_flags(kIrqT2);
      break;
    case kSr:
      sr_ = value;
      clear_flags(kIrqSr);
      break;
    case kAcr:
      if (((acr_ ^ value) & kAcrT2Pulses) != 0) {
        // Freeze or restart T2's phi2 count at the value it has now.
        if ((acr_ & kAcrT2Pulses) == 0) t2_.value = t2_.at(now_);
        t2_.ref = now_;
      }
      acr_ = value;
      break;
    case kPcr:
      pcr_ = value;
      note_pcr();
      if (((pcr_ >> 1) & 7) != kModeHandshake) ca2_handshake_low_ = false;
      if (((pcr_ >> 5) & 7) != kModeHandshake) cb2_handshake_low_ = false;
      break;
    case kIfr: clear_flags(value & 0x7F); break;
    case kIer:
      if ((value & 0x80) != 0) {
        ier_ |= value & 0x7F;
      } else {
        ier_ &= static_cast<std::uint8_t>(~value);
      }
      note_port_access_moves();
      break;
    default: break;  // the ports: write()
  }
  note_timers();
}

// T2 in pulse-counting mode counts falling edges on PB6 and flags on reaching zero.
void Via6522::count_pb6_fall() {
  --t2_.value;
  if (t2_.value == 0 && t2_.armed) {
    set_flags(kIrqT2);
    t2_.armed = false;
  }
  note_timers();
}

void Via6522::set_cb1(bool level) {
  if (level == cb1_) return;
  cb1_ = level;
  const bool rising_active = (pcr_ & 0x10) != 0;
  if (level != rising_active) return;
  set_flags(kIrqCb1);
  if ((acr_ & kAcrPbLatch) != 0) {
    irb_latch_ = static_cast<std::uint8_t>((orb_ & ddrb_) | (pins_b_ & ~ddrb_));
  }
  cb2_handshake_low_ = false;
}

void Via6522::set_ca2(bool level) {
  if (level == ca2_in_) return;
  ca2_in_ = level;
  if (!ca2_is_input()) return;
  const bool rising_active = (pcr_ & 0x04) != 0;
  if (level == rising_active) set_flags(kIrqCa2);
}

void Via6522::set_cb2(bool level) {
  if (level == cb2_in_) return;
  cb2_in_ = level;
  if (!cb2_is_input()) return;
  const bool rising_active = (pcr_ & 0x40) != 0;
  if (level == rising_active) set_flags(kIrqCb2);
}

}  // namespace emu
