#include "emu/chips/wd1770.h"

namespace emu {

namespace {

// Step rates of the WD1770 at 8 MHz, by bits r1 r0 of a type I command.
constexpr Tick kStepTicks[4] = {6 * kTicksPerMillisecond, 12 * kTicksPerMillisecond,
                                20 * kTicksPerMillisecond, 30 * kTicksPerMillisecond};
constexpr int kSpinUpPulses = 6;
// The controller gives up looking for an ID field after 5 index pulses.
constexpr int kSearchPulses = 5;
// Motor On drops after 10 index pulses without a command. The datasheet's figure is read as
// 9 or 10 revolutions (it leaves open whether the revolution the command ends in counts);
// 10 is taken.
constexpr int kMotorOffPulses = 10;

constexpr std::uint8_t kFlagNoSpinUp = 0x08;  // h
constexpr std::uint8_t kFlagVerify = 0x04;    // V
constexpr std::uint8_t kFlagUpdate = 0x10;    // u of the step commands

bool is_type1(std::uint8_t cmd) { return cmd < 0x80; }
bool is_force_interrupt(std::uint8_t cmd) { return (cmd & 0xF0) == 0xD0; }
bool is_write(std::uint8_t cmd) { return (cmd & 0xE0) == 0xA0 || (cmd & 0xF0) == 0xF0; }

}  // namespace

void Wd1770::reset() {
  // The master reset leaves the controller idle; the DOS issues its own first command.
  track_ = 0;
  sector_ = 1;
  data_ = 0;
  command_ = 0;
  status_ = 0;
  type1_status_ = true;
  motor_on_ = false;
  phase_ = Phase::kIdle;
  index_count_ = idle_revolutions_ = 0;
  step_done_ = kNever;
}

void Wd1770::advance_to(Tick t) {
  while (phase_ == Phase::kStepping && step_done_ <= t) {
    now_ = step_done_;
    step_done_ = kNever;
    continue_type1();
  }
  if (t > now_) now_ = t;
}

Tick Wd1770::next_event_tick() const { return phase_ == Phase::kStepping ? step_done_ : kNever; }

// Status bit 1 after a type I command is a copy of the index input, also while Busy: the
// datasheet describes the bit so and gives no exception for a running command. (The other
// reading, a bit refreshed only when the command ends, is not taken.)
std::uint8_t Wd1770::status() const {
  std::uint8_t s = status_;
  if (motor_on_) s |= kStatusMotorOn;
  if (type1_status_) {
    s &= static_cast<std::uint8_t>(~(kStatusIndex | kStatusTrack0 | kStatusWriteProtect));
    if (index_) s |= kStatusIndex;
    if (head_ == 0) s |= kStatusTrack0;
    if (write_protect_) s |= kStatusWriteProtect;
  }
  return s;
}

std::uint8_t Wd1770::peek(std::uint8_t reg) const {
  switch (reg & 3) {
    case kStatusCommand: return status();
    case kTrack: return track_;
    case kSector: return sector_;
    default: return data_;
  }
}

std::uint8_t Wd1770::read(std::uint8_t reg) { return peek(reg); }

void Wd1770::write(std::uint8_t reg, std::uint8_t value) {
  switch (reg & 3) {
    case kStatusCommand: start_command(value); break;
    case kTrack: track_ = value; break;
    case kSector: sector_ = value; break;
    default: data_ = value; break;
  }
}

void Wd1770::start_command(std::uint8_t cmd) {
  if (is_force_interrupt(cmd)) {
    // Ends any command; with none running the status switches to the type I meaning.
    if (phase_ == Phase::kIdle) type1_status_ = true;
    status_ &= static_cast<std::uint8_t>(~kStatusBusy);
    phase_ = Phase::kIdle;
    step_done_ = kNever;
    idle_revolutions_ = 0;
    return;
  }
  if ((status_ & kStatusBusy) != 0) return;  // the command register is locked while Busy
  command_ = cmd;
  type1_status_ = is_type1(cmd);
  status_ = kStatusBusy;  // CRC, seek error / RNF, DRQ, lost data and spin-up cleared
  idle_revolutions_ = 0;
  stepped_ = false;
  if (!type1_status_ && is_write(cmd) && write_protect_) {
    finish(kStatusWriteProtect);
    return;
  }
  if (!motor_on_ && (cmd & kFlagNoSpinUp) == 0) {
    motor_on_ = true;
    phase_ = Phase::kSpinUp;
    index_count_ = 0;
    return;
  }
  motor_on_ = true;
  begin_execution();
}

void Wd1770::begin_execution() {
  if (type1_status_) {
    phase_ = Phase::kStepping;
    continue_type1();
  } else {
    // The rig's disks carry GCR only: no MFM ID field is ever found.
    phase_ = Phase::kSearchId;
    index_count_ = 0;
  }
}

void Wd1770::step(int direction) {
  direction_ = direction;
  head_ = head_ + direction < 0 ? 0 : head_ + direction;
  step_done_ = now_ + kStepTicks[command_ & 3];
}

// Runs at the start of a type I command and at the end of each step delay.
void Wd1770::continue_type1() {
  const int kind = command_ >> 4;
  if (kind == 0) {
    // Restore: step out until the track-0 input is active.
    if (head_ != 0) {
      step(-1);
      return;
    }
    track_ = 0;
  } else if (kind == 1) {
    // Seek: step the track register toward the data register.
    if (track_ != data_) {
      const int dir = data_ > track_ ? 1 : -1;
      track_ = static_cast<std::uint8_t>(track_ + dir);
      step(dir);
      return;
    }
  } else if (!stepped_) {
    // Step (same direction as last), step in, step out: one step.
    const int dir = kind <= 3 ? direction_ : (kind <= 5 ? 1 : -1);
    if ((command_ & kFlagUpdate) != 0) track_ = static_cast<std::uint8_t>(track_ + dir);
    stepped_ = true;
    step(dir);
    return;
  }
  after_seek();
}

void Wd1770::after_seek() {
  if ((command_ & kFlagVerify) != 0) {
    // Verify reads ID fields; none exists on a GCR track, so it fails after the search.
    phase_ = Phase::kSearchId;
    index_count_ = 0;
    return;
  }
  finish(0);
}

void Wd1770::finish(std::uint8_t extra_status) {
  status_ = static_cast<std::uint8_t>((status_ & ~kStatusBusy) | extra_status);
  phase_ = Phase::kIdle;
  step_done_ = kNever;
  idle_revolutions_ = 0;
}

void Wd1770::set_index(bool active) {
  const bool leading_edge = active && !index_;
  index_ = active;
  if (!leading_edge) return;
  switch (phase_) {
    case Phase::kSpinUp:
      if (++index_count_ < kSpinUpPulses) return;
      if (type1_status_) status_ |= kStatusSpinUp;
      begin_execution();
      return;
    case Phase::kSearchId:
      if (++index_count_ >= kSearchPulses) finish(kStatusSeekError);
      return;
    case Phase::kIdle:
      if (motor_on_ && ++idle_revolutions_ >= kMotorOffPulses) motor_on_ = false;
      return;
    case Phase::kStepping: return;
  }
}

void Wd1770::set_write_protect(bool protected_) { write_protect_ = protected_; }

}  // namespace emu
