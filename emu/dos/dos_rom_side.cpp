// The machine side of the DOS stand-in: the ROM entry points the CPU reaches, the interrupt
// service with the job queue the controller runs from it, and the chips as the DOS sets
// them up.
#include <algorithm>

#include "emu/dos/dos_memory.h"
#include "emu/dos/dos_stand_in.h"

namespace emu {

using namespace dos_memory;

DosStandIn::RomEntry DosStandIn::enter_rom(std::uint16_t pc) {
  CpuRegisters& r = host_.dos_cpu();
  switch (pc) {
    case kResetEntry:
      reset_dos();
      serving_ = true;
      return {Action::kServe, 0};
    case kMessageEntry:
      set_error(r.a);
      rts();
      return {Action::kContinue, 6};
    case kCommandReturn: serving_ = true; return {Action::kServe, 0};
    case kIdleEntry: {
      r.p |= cpu_flag::kI;
      r.s = kIdleStack;
      const std::uint8_t pb = host_.dos_read(kVia2);
      host_.dos_write(kVia2, pb & ~0x08);  // LED off
      host_.dos_write(kVia1 + 0x0C, model_ == DriveModel::k1571 ? 0x03 : 0x01);
      host_.dos_write(kVia1 + 0x0E, 0x7F);
      host_.dos_write(kVia1 + 0x0E, 0x82);
      // The idle loop leaves the bus released until the host addresses the drive.
      host_.dos_write(kVia1 + 0x00, 0x00);
      serving_ = true;
      return {Action::kServe, 0};
    }
    case kIrqEntry:
      service_irq();
      rti();
      return {Action::kContinue, 6};
    default: return {Action::kStop, 0};
  }
}

void DosStandIn::service_irq() {
  for (const std::uint16_t via : {kVia1, kVia2}) {
    const std::uint8_t flags = host_.dos_read(via + 0x0D);
    if (via == kVia2 && (flags & 0x40)) run_jobs();
    host_.dos_write(via + 0x0D, flags & 0x7F);
  }
  if (model_ == DriveModel::k1571) host_.dos_read(kCia + 0x0D);
}

// Drive time between two controller interrupts: VIA2 timer 1 runs free with period latch+2
// cycles, at 2 MHz on a 1571 in 1571 mode (VIA1 PA5).
int DosStandIn::irq_period_us() {
  const int latch = host_.dos_read(kVia2 + 0x06) | (host_.dos_read(kVia2 + 0x07) << 8);
  const bool fast = model_ == DriveModel::k1571 && (host_.dos_read(kVia1 + 0x0F) & 0x20);
  return (latch + 2) / (fast ? 2 : 1);
}

void DosStandIn::set_motor(bool on) {
  const std::uint8_t pb = host_.dos_read(kVia2);
  host_.dos_write(kVia2, static_cast<std::uint8_t>(on ? (pb | kMotorBit) : (pb & ~kMotorBit)));
}

// One half-track: phase +1 (mod 4) inward, -1 outward.
void DosStandIn::step_head(int direction) {
  const std::uint8_t pb = host_.dos_read(kVia2);
  const int phase = (pb + direction) & 0x03;
  host_.dos_write(kVia2, static_cast<std::uint8_t>((pb & ~0x03) | phase));
}

void DosStandIn::run_jobs() {
  const int period_us = irq_period_us();
  if (motor_off_us_ > 0) {
    motor_off_us_ -= period_us;
    if (motor_off_us_ <= 0) {
      motor_off_us_ = 0;
      set_motor(false);
    }
  }
  if (bump_) {
    if (!bump_step(period_us)) bump_.reset();
    return;  // the controller is busy stepping
  }
  for (std::uint16_t b = 0; b < 6; ++b) {
    const std::uint8_t job = host_.dos_read(b);
    if (!(job & 0x80)) continue;
    if (job & 0x01) {  // drive 1 does not exist
      host_.dos_write(b, 0x0F);
      continue;
    }
    switch (job & 0xF0) {
      case 0xC0: {  // bump: to the job's track, then against the stop
        motor_off_us_ = 0;
        set_motor(true);
        Bump bump;
        bump.buffer = b;
        const int from = host_.dos_read(kTrackCell);
        const int to = host_.dos_read(static_cast<std::uint16_t>(6 + 2 * b));
        if (from >= 1 && from <= kLastTrack && to >= 1 && to <= kLastTrack && from != to) {
          bump.seek_steps = 2 * (to - from);
          bump.settle_us = kSettleUs;
        }
        bump_ = bump;
        if (!bump_step(period_us)) bump_.reset();
        return;
      }
      case 0xB0: {  // seek to the job's track
        const std::uint8_t track = host_.dos_read(static_cast<std::uint16_t>(6 + 2 * b));
        if (track < 1 || track > kLastTrack) {
          host_.dos_write(b, 0x02);
          break;
        }
        host_.dos_place_head(2 * track);
        host_.dos_write(kTrackCell, track);
        host_.dos_write(b, 0x01);
        break;
      }
      default: break;
    }
  }
}

// The bump as the DOS's controller runs it, one step of the stepper per interrupt: the seek
// to the job's track, the pause for the head to settle, then the job's result ($01, track 1,
// stepper phase 0) and the steps outward against the stop, which leave the head at track 1.
bool DosStandIn::bump_step(int period_us) {
  Bump& bump = *bump_;
  if (bump.seek_steps != 0) {
    const int direction = bump.seek_steps > 0 ? 1 : -1;
    step_head(direction);
    bump.seek_steps -= direction;
    return true;
  }
  if (bump.settle_us > 0) {
    bump.settle_us -= period_us;
    if (bump.settle_us > 0) return true;
  }
  if (!bump.result_given) {
    const std::uint8_t pb = host_.dos_read(kVia2);
    host_.dos_write(kVia2, pb & ~0x03);
    host_.dos_write(kTrackCell, 1);
    host_.dos_write(static_cast<std::uint16_t>(bump.buffer), 0x01);
    bump.result_given = true;
    bump.stop_steps = kBumpSteps;
    return true;
  }
  step_head(-1);
  return --bump.stop_steps > 0;
}

// The register state the DOS's reset routine leaves (1571 in 1541 mode after power-up):
// $1C00 = $F0 on a 1541, $F4 on a 1571, $1C0C = $EC.
void DosStandIn::init_chips() {
  const bool is1571 = model_ == DriveModel::k1571;
  host_.dos_write(kVia1 + 0x00, 0x00);
  host_.dos_write(kVia1 + 0x02, 0x1A);
  host_.dos_write(kVia1 + 0x0C, is1571 ? 0x03 : 0x01);
  host_.dos_write(kVia1 + 0x0E, 0x7F);
  host_.dos_write(kVia1 + 0x0E, 0x82);
  host_.dos_write(kVia1 + 0x0F, 0x00);
  host_.dos_write(kVia1 + 0x03, is1571 ? 0x66 : 0x00);

  // Port B: density 3, stepper phase 0, motor and LED off; the 1571's DOS then turns the motor
  // on. The phase written is 0 wherever the head is: after the power-on step the 1541's head
  // stays on half-track 37 (its stepper has no power while the motor is off), the 1571's is
  // pulled on to 38 as the motor comes on. SOE low: no byte ready while the DOS idles.
  host_.dos_write(kVia2 + 0x00, 0x60);
  host_.dos_write(kVia2 + 0x02, 0x6F);
  if (is1571) set_motor(true);
  host_.dos_write(kVia2 + 0x03, 0x00);
  host_.dos_write(kVia2 + 0x0C, 0xEC);
  host_.dos_write(kVia2 + 0x0B, 0x41);
  host_.dos_write(kVia2 + 0x04, 0x00);
  host_.dos_write(kVia2 + 0x05, 0x3A);  // latch $3A00, counting from now, free-running
  host_.dos_write(kVia2 + 0x0E, 0x7F);
  host_.dos_write(kVia2 + 0x0E, 0xC0);

  if (is1571) {
    host_.dos_write(kCia + 0x0D, 0x7F);
    host_.dos_write(kCia + 0x0D, 0x88);
    host_.dos_write(kCia + 0x04, 0x06);
    host_.dos_write(kCia + 0x05, 0x00);
    host_.dos_write(kCia + 0x0F, 0x08);
    host_.dos_write(kCia + 0x0E, 0x11);  // start, continuous, force load; SP input
  }
  // Nothing pending from before the reset.
  host_.dos_write(kVia1 + 0x0D, 0x7F);
  host_.dos_write(kVia2 + 0x0D, 0x7F);
  if (is1571) host_.dos_read(kCia + 0x0D);
  for (std::uint16_t b = 0; b < 6; ++b) host_.dos_write(b, 0x00);
  reply_.clear();
  bare_cr_next_ = false;
  bump_.reset();
  motor_off_us_ = 0;
}

std::uint8_t DosStandIn::pull() {
  CpuRegisters& r = host_.dos_cpu();
  ++r.s;
  return host_.dos_read(static_cast<std::uint16_t>(0x100 | r.s));
}

void DosStandIn::rts() {
  const std::uint8_t lo = pull();
  const std::uint8_t hi = pull();
  host_.dos_cpu().pc = static_cast<std::uint16_t>(((hi << 8) | lo) + 1);
}

void DosStandIn::rti() {
  const std::uint8_t p = pull();
  const std::uint8_t lo = pull();
  const std::uint8_t hi = pull();
  CpuRegisters& r = host_.dos_cpu();
  r.p = static_cast<std::uint8_t>((p & ~cpu_flag::kB) | cpu_flag::kU);
  r.pc = static_cast<std::uint16_t>((hi << 8) | lo);
}

}  // namespace emu
