#include "emu/chips/cia6526.h"

#include <algorithm>

namespace emu {

namespace {

constexpr std::uint8_t kCrStart = 0x01;
constexpr std::uint8_t kCrOneShot = 0x08;
constexpr std::uint8_t kCrLoad = 0x10;
constexpr std::uint8_t kCraCountCnt = 0x20;
constexpr std::uint8_t kCraSpOutput = 0x40;
constexpr std::uint8_t kCrbSource = 0x60;

}  // namespace

// ---- Timer -------------------------------------------------------------------------------

std::uint64_t Cia6526::Timer::underflow_at_or_after(std::uint64_t from) const {
  if (count_from == kNever) return kNever;
  const std::uint64_t u0 = first_underflow();
  std::uint64_t u = u0;
  if (from > u0) {
    if (one_shot) return kNever;
    const std::uint64_t p = period();
    u = u0 + (from - u0 + p - 1) / p * p;
  }
  return u <= count_until ? u : kNever;
}

std::uint16_t Cia6526::Timer::counter_at(std::uint64_t cycle) const {
  if (count_from == kNever || cycle < count_from) return value;
  const std::uint64_t end = std::min(cycle, count_until);
  if (end < count_from) return value;
  const std::uint64_t u0 = first_underflow();
  if (end < u0) return static_cast<std::uint16_t>(value - (end - count_from + 1));
  if (one_shot) return latch;
  const std::uint64_t r = (end - u0) % period();
  return r <= 1 ? latch : static_cast<std::uint16_t>(latch - (r - 1));
}

void Cia6526::Timer::rebase(std::uint64_t cycle) {
  if (count_from == kNever || cycle < count_from) return;
  const std::uint16_t v = counter_at(cycle);
  const bool underflow_now = underflow_at_or_after(cycle) == cycle;
  value = v;
  if (cycle >= count_until) {
    count_from = kNever;
    count_until = kNever;
    return;
  }
  count_from = cycle + (underflow_now ? 2 : 1);
}

// ---- Chip --------------------------------------------------------------------------------

void Cia6526::reset() {
  pra_ = prb_ = ddra_ = ddrb_ = 0;
  cra_ = crb_ = 0;
  tod_.fill(0);
  ta_ = Timer{};
  tb_ = Timer{};
  icr_flags_ = icr_mask_ = 0;
  icr_last_read_ = 0;
  ir_at_ = kNever;
  sdr_ = 0;
  sdr_pending_ = shifting_ = next_loaded_ = false;
  shifter_ = next_byte_ = 0;
  last_step_ = 0;
  used_underflow_ = kNever;
  half_step_ = bits_in_ = 0;
  cnt_out_ = sp_out_ = true;
  pc_low_cycle_ = kNever;
}

void Cia6526::advance_to(Cycle to) {
  const std::uint64_t cycle = to.index();
  if (cycle <= now_) return;
  // The serial port reads timer A's schedule, which a one-shot underflow ends: serial first.
  run_serial_to(cycle);
  catch_up_timer(ta_, kIcrTimerA, cycle);
  catch_up_timer(tb_, kIcrTimerB, cycle);
  now_ = cycle;
}

void Cia6526::catch_up_timer(Timer& t, std::uint8_t flag, std::uint64_t to) {
  const std::uint64_t u = t.underflow_at_or_after(now_ + 1);
  if (u > to) return;
  raise(flag, u);
  if (t.one_shot) {
    // One-shot: START clears itself at the underflow and the counter holds the latch.
    t.value = t.latch;
    t.count_from = t.count_until = kNever;
    (flag == kIcrTimerA ? cra_ : crb_) &= static_cast<std::uint8_t>(~kCrStart);
  }
}

void Cia6526::raise(std::uint8_t flags, std::uint64_t at) {
  icr_flags_ |= flags;
  if ((flags & icr_mask_) == 0) return;
  const std::uint64_t ir = at + (ir_timing_ == CiaIrTiming::kOld6526 ? 1 : 0);
  ir_at_ = std::min(ir_at_, ir);
}

// Output mode. After each timer-A underflow in cycle u the port makes a half-step in cycle
// u+1: odd half-steps put the next bit (MSB first) on SP and drive CNT low, even ones drive
// CNT high, where the receiver samples. A written SDR enters the shifter two cycles after the
// write at the earliest, so an underflow in the write cycle or the one after is not used.
// Half-step 15 takes a byte written meanwhile, so that it follows without a gap. The SP flag
// is set at half-step 16, the eighth rising CNT edge: the datasheet's "after 8 CNT pulses",
// a pulse ending with its rising edge; at latch 1 that is two cycles after bit 0 goes out.
std::uint64_t Cia6526::next_serial_step() const {
  if (!serial_output_mode()) return kNever;
  std::uint64_t u = kNever;
  if (shifting_) {
    // Timer A running on underflows every period: the one after the last step's is the next.
    const bool periodic = ta_.count_from != kNever && !ta_.one_shot && ta_.count_until == kNever;
    u = periodic && used_underflow_ != kNever && last_step_ == used_underflow_ + 1
            ? used_underflow_ + ta_.period()
            : ta_.underflow_at_or_after(last_step_);
  } else if (sdr_pending_) {
    u = ta_.underflow_at_or_after(std::max(sdr_load_at_, last_step_));
  }
  return u == kNever ? kNever : u + 1;
}

// Brings the port to `to`: an idle shifter takes a pending SDR in its load cycle (a later
// SDR write then waits as the next byte), and each due half-step is made in order.
void Cia6526::run_serial_to(std::uint64_t to) {
  while (serial_output_mode()) {
    if (!shifting_) {
      if (!sdr_pending_ || sdr_load_at_ > to) return;
      shifter_ = sdr_;
      sdr_pending_ = false;
      shifting_ = true;
      half_step_ = 0;
      // An underflow already used by the last half-step of the byte before is not reused.
      last_step_ = std::max(sdr_load_at_, last_step_);
      continue;
    }
    if (skip_regular_steps(to)) continue;
    const std::uint64_t s = next_serial_step();
    if (s > to) return;
    serial_step(s);
  }
}

// The half-steps 1-14 of a byte do nothing but move SP, CNT and the shifter: while timer A
// runs on, those due up to `to` are made at once (each a period after the one before, as
// next_serial_step gives them). True when any were.
bool Cia6526::skip_regular_steps(std::uint64_t to) {
  const bool periodic = ta_.count_from != kNever && !ta_.one_shot && ta_.count_until == kNever;
  if (!periodic || used_underflow_ == kNever || last_step_ != used_underflow_ + 1) return false;
  const std::uint64_t p = ta_.period();
  if (last_step_ + p > to || half_step_ >= 14) return false;
  const std::uint64_t due = (to - last_step_) / p;
  const int n = static_cast<int>(std::min<std::uint64_t>(due, 14 - half_step_));
  if (n < 2) return false;  // one step costs no more made alone
  const int h = half_step_;
  const int odd = (h + n + 1) / 2 - (h + 1) / 2;  // bits put out among them
  if (odd > 0) {
    sp_out_ = ((shifter_ >> (8 - odd)) & 1) != 0;
    shifter_ = static_cast<std::uint8_t>(shifter_ << odd);
  }
  half_step_ = h + n;
  cnt_out_ = half_step_ % 2 == 0;
  last_step_ += static_cast<std::uint64_t>(n) * p;
  used_underflow_ = last_step_ - 1;
  return true;
}

void Cia6526::serial_step(std::uint64_t at) {
  last_step_ = at;
  used_underflow_ = at - 1;
  ++half_step_;
  if (half_step_ % 2 == 1) {
    sp_out_ = (shifter_ & 0x80) != 0;
    shifter_ = static_cast<std::uint8_t>(shifter_ << 1);
    cnt_out_ = false;
    if (half_step_ == 15 && sdr_pending_ && sdr_load_at_ <= at) {
      next_byte_ = sdr_;
      next_loaded_ = true;
      sdr_pending_ = false;
    }
    return;
  }
  cnt_out_ = true;
  if (half_step_ < 16) return;
  raise(kIcrSerial, at);
  if (next_loaded_) {
    shifter_ = next_byte_;
    next_loaded_ = false;
    half_step_ = 0;
  } else {
    shifting_ = false;
  }
}

std::size_t Cia6526::serial_schedule(std::array<SerialStep, kMaxSerialSteps>& out) const {
  std::size_t n = 0;
  for_each_serial_step([&](const SerialStep& step) { out[n++] = step; });
  return n;
}

Cycle Cia6526::next_event_cycle() const {
  // Planned half-steps are no events, unless the flag they raise at a byte's end raises IR.
  const bool steps_are_events = !serial_planned_ || (icr_mask_ & kIcrSerial) != 0;
  std::uint64_t next = steps_are_events ? next_serial_step() : kNever;
  if (!irq()) {
    if (ir_at_ != kNever) {
      next = std::min(next, ir_at_);
    } else {
      const std::uint64_t delay = ir_timing_ == CiaIrTiming::kOld6526 ? 1 : 0;
      auto add = [&](const Timer& t, std::uint8_t flag) {
        if ((icr_mask_ & flag) == 0) return;
        const std::uint64_t u = t.underflow_at_or_after(now_ + 1);
        if (u != kNever) next = std::min(next, u + delay);
      };
      add(ta_, kIcrTimerA);
      add(tb_, kIcrTimerB);
    }
  }
  if (pc_wired_ && pc_low_cycle_ != kNever && now_ <= pc_low_cycle_) {
    next = std::min(next, now_ < pc_low_cycle_ ? pc_low_cycle_ : pc_low_cycle_ + 1);
  }
  return Cycle(next);
}

Cycle Cia6526::read_steady_until(std::uint8_t reg, std::uint64_t pass) const {
  reg &= 0x0F;
  if (read_is_pure(reg)) return kNeverCycle;
  if (reg != kIcr || icr_flags_ != 0 || ir_at_ != kNever) return Cycle(now_);
  std::uint64_t until = next_serial_step();
  std::uint8_t every_pass = 0;
  auto add = [&](const Timer& t, std::uint8_t flag) {
    const std::uint64_t u = t.underflow_at_or_after(now_ + 1);
    if (u == kNever) return;
    if (!t.one_shot && t.count_until == kNever && t.period() <= pass && u <= now_ + pass) {
      every_pass |= flag;  // an underflow between any two reads a pass apart
    } else {
      until = std::min(until, u);
    }
  };
  add(ta_, kIcrTimerA);
  add(tb_, kIcrTimerB);
  if (every_pass != icr_last_read_ || (every_pass & icr_mask_) != 0) return Cycle(now_);
  return until == kNever ? kNeverCycle : Cycle(until);
}

std::uint8_t Cia6526::read_port_b() const {
  return static_cast<std::uint8_t>((prb_ & ddrb_) | (pins_b_ & ~ddrb_));
}

std::uint8_t Cia6526::port_a_output() const {
  return static_cast<std::uint8_t>((pra_ & ddra_) | ~ddra_);
}

std::uint8_t Cia6526::port_b_output() const {
  return static_cast<std::uint8_t>((prb_ & ddrb_) | ~ddrb_);
}

std::uint8_t Cia6526::peek(std::uint8_t reg) const {
  switch (reg & 0x0F) {
    case kPra: return static_cast<std::uint8_t>((pra_ & ddra_) | (pins_a_ & ~ddra_));
    case kPrb: return read_port_b();
    case kDdra: return ddra_;
    case kDdrb: return ddrb_;
    case kTaLo: return static_cast<std::uint8_t>(ta_.counter_at(now_));
    case kTaHi: return static_cast<std::uint8_t>(ta_.counter_at(now_) >> 8);
    case kTbLo: return static_cast<std::uint8_t>(tb_.counter_at(now_));
    case kTbHi: return static_cast<std::uint8_t>(tb_.counter_at(now_) >> 8);
    case kTod10ths:
    case kTodSec:
    case kTodMin:
    case kTodHr: return tod_[(reg & 0x0F) - 8];
    case kSdr: return sdr_;
    case kIcr: return static_cast<std::uint8_t>(icr_flags_ | (irq() ? 0x80 : 0));
    case kCra: return static_cast<std::uint8_t>(cra_ & ~kCrLoad);
    default: return static_cast<std::uint8_t>(crb_ & ~kCrLoad);
  }
}

std::uint8_t Cia6526::read(std::uint8_t reg) {
  reg &= 0x0F;
  const std::uint8_t value = peek(reg);
  if (reg == kPrb) pc_low_cycle_ = now_ + 1;
  if (reg == kIcr) {
    icr_last_read_ = value;
    icr_flags_ = 0;
    ir_at_ = kNever;
  }
  return value;
}

void Cia6526::write_control(Timer& t, std::uint8_t& cr, std::uint8_t value) {
  t.rebase(now_);
  const bool phi2 = &t == &ta_ ? (value & kCraCountCnt) == 0 : (value & kCrbSource) == 0;
  const bool run = (value & kCrStart) != 0 && phi2;
  const bool was_running = t.count_from != kNever && t.count_until == kNever;
  const bool load = (value & kCrLoad) != 0;
  t.one_shot = (value & kCrOneShot) != 0;
  if (load) t.value = t.latch;
  if (run) {
    // START counts from the second cycle after the write; a force load takes the count of
    // that cycle.
    if (load) {
      t.count_from = now_ + 3;
    } else if (!was_running) {
      t.count_from = now_ + 2;
    }
    t.count_until = kNever;
  } else if (load) {
    t.count_from = t.count_until = kNever;
  } else if (was_running) {
    t.count_until = now_ + 1;
  }
  cr = static_cast<std::uint8_t>(value & ~kCrLoad);
}

void Cia6526::write(std::uint8_t reg, std::uint8_t value) {
  const std::uint8_t r = reg & 0x0F;
  if (r == kTaLo || r == kTaHi || r == kCra) used_underflow_ = kNever;  // timer A rescheduled
  switch (r) {
    case kPra: pra_ = value; break;
    case kPrb:
      prb_ = value;
      pc_low_cycle_ = now_ + 1;
      break;
    case kDdra: ddra_ = value; break;
    case kDdrb: ddrb_ = value; break;
    case kTaLo:
    case kTbLo: {
      Timer& t = (reg & 0x0F) == 0x4 ? ta_ : tb_;
      t.rebase(now_);
      t.latch = static_cast<std::uint16_t>((t.latch & 0xFF00) | value);
      break;
    }
    case kTaHi:
    case kTbHi: {
      Timer& t = (reg & 0x0F) == 0x5 ? ta_ : tb_;
      const std::uint8_t cr = (reg & 0x0F) == 0x5 ? cra_ : crb_;
      t.rebase(now_);
      t.latch = static_cast<std::uint16_t>((t.latch & 0x00FF) | (value << 8));
      // The high latch byte goes to the counter as well while the timer is stopped.
      if ((cr & kCrStart) == 0) t.value = t.latch;
      break;
    }
    case kTod10ths:
    case kTodSec:
    case kTodMin:
    case kTodHr: tod_[(reg & 0x0F) - 8] = value; break;
    case kSdr:
      sdr_ = value;
      if (serial_output_mode()) {
        sdr_pending_ = true;
        sdr_load_at_ = now_ + 2;
      }
      break;
    case kIcr:
      if ((value & 0x80) != 0) {
        icr_mask_ |= value & 0x1F;
      } else {
        icr_mask_ &= static_cast<std::uint8_t>(~value & 0x1F);
      }
      // Enabling a source whose flag is already set raises IR.
      if ((icr_flags_ & icr_mask_) != 0) raise(icr_flags_ & icr_mask_, now_);
      break;
    case kCra:
      if (((cra_ ^ value) & kCraSpOutput) != 0) {
        // Turning the port aborts a byte in progress, resets the bit count and lets CNT go
        // high. SP keeps the last bit it drove.
        shifting_ = sdr_pending_ = next_loaded_ = false;
        half_step_ = bits_in_ = 0;
        cnt_out_ = true;
      }
      write_control(ta_, cra_, value);
      break;
    default: write_control(tb_, crb_, value); break;
  }
}

void Cia6526::set_cnt_input(bool level) {
  const bool rising = level && !cnt_in_;
  cnt_in_ = level;
  if (!rising || serial_output_mode()) return;
  shifter_ = static_cast<std::uint8_t>((shifter_ << 1) | (sp_in_ ? 1 : 0));
  if (++bits_in_ < 8) return;
  bits_in_ = 0;
  sdr_ = shifter_;
  raise(kIcrSerial, now_);
}

void Cia6526::set_sp_input(bool level) { sp_in_ = level; }

bool Cia6526::cnt_output() const { return !serial_output_mode() || cnt_out_; }

bool Cia6526::sp_output() const { return !serial_output_mode() || sp_out_; }

void Cia6526::set_flag_input(bool level) {
  if (flag_in_ && !level) raise(kIcrFlag, now_);
  flag_in_ = level;
}

}  // namespace emu
