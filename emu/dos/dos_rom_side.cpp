// The machine side of the DOS stand-in: the ROM entry points the CPU reaches, the interrupt
// service with the job queue the controller runs from it, and the chips as the DOS sets
// them up.
#include <algorithm>

#include "emu/dos/dos_memory.h"
#include "emu/dos/dos_stand_in.h"
#include "emu/machine/board_pins.h"

namespace emu {

using namespace dos_memory;

namespace {

// IER and IFR: bit 7 of a write to IER sets the bits given (0: clears them); a write to
// IFR clears the flags given.
constexpr std::uint8_t kIerSet = 0x80;
constexpr std::uint8_t kIerClearAll = 0x7F;
// The ICR's mask bits likewise: bit 7 set sets the bits given.
constexpr std::uint8_t kIcrSet = 0x80;
// PCR: CA1 interrupts on a rising edge (bit 0); the CA2 and CB2 fields (bits 3-1, 7-5).
constexpr std::uint8_t kPcrCa1Rising = 0x01;
constexpr std::uint8_t pcr_ca2(int mode) { return static_cast<std::uint8_t>(mode << 1); }
constexpr std::uint8_t pcr_cb2(int mode) { return static_cast<std::uint8_t>(mode << 5); }
// CA2 field 1: an input whose flag a falling edge sets and a read of ORA leaves set.
constexpr int kCa2IndependentFalling = 1;
// CIA CRA / CRB.
constexpr std::uint8_t kCrStart = 0x01;
constexpr std::uint8_t kCrOneShot = 0x08;
constexpr std::uint8_t kCrForceLoad = 0x10;
// Timer A's latch under the fast-serial port: its underflows clock the shift register.
constexpr std::uint8_t kFastSerialTimerLatch = 0x06;

// VIA1's PCR as the DOS sets it: CA1 (ATN) on its rising edge; on the 1571 CA2 as well.
constexpr std::uint8_t via1_pcr(DriveModel model) {
  return model == DriveModel::k1571 ? kPcrCa1Rising | pcr_ca2(kCa2IndependentFalling)
                                    : kPcrCa1Rising;
}

}  // namespace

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
      const std::uint8_t pb = host_.dos_read(via2(Via6522::kOrb));
      host_.dos_write(via2(Via6522::kOrb), pb & ~pins::via2_pb::kLed);  // LED off
      host_.dos_write(via1(Via6522::kPcr), via1_pcr(model_));
      host_.dos_write(via1(Via6522::kIer), kIerClearAll);
      host_.dos_write(via1(Via6522::kIer), kIerSet | Via6522::kIrqCa1);  // ATN
      // The idle loop leaves the bus released until the host addresses the drive.
      host_.dos_write(via1(Via6522::kOrb), 0x00);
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
    const auto ifr = static_cast<std::uint16_t>(via + Via6522::kIfr);
    const std::uint8_t flags = host_.dos_read(ifr);
    if (via == kVia2 && (flags & Via6522::kIrqT1)) run_jobs();
    host_.dos_write(ifr, flags & kIerClearAll);
  }
  if (model_ == DriveModel::k1571) host_.dos_read(cia(Cia6526::kIcr));
}

// Drive time between two controller interrupts: VIA2 timer 1 runs free with period latch+2
// cycles, at 2 MHz on a 1571 in 1571 mode (VIA1 PA5).
int DosStandIn::irq_period_us() {
  const int latch =
      host_.dos_read(via2(Via6522::kT1lL)) | (host_.dos_read(via2(Via6522::kT1lH)) << 8);
  const bool fast = model_ == DriveModel::k1571 &&
                    (host_.dos_read(via1(Via6522::kOraNoHandshake)) & pins::via1_pa::kTwoMhz);
  return (latch + 2) / (fast ? 2 : 1);
}

void DosStandIn::set_motor(bool on) {
  const std::uint8_t pb = host_.dos_read(via2(Via6522::kOrb));
  host_.dos_write(
      via2(Via6522::kOrb),
      static_cast<std::uint8_t>(on ? (pb | pins::via2_pb::kMotor) : (pb & ~pins::via2_pb::kMotor)));
}

// One half-track: phase +1 (mod 4) inward, -1 outward.
void DosStandIn::step_head(int direction) {
  const std::uint8_t pb = host_.dos_read(via2(Via6522::kOrb));
  const int phase = (pb + direction) & pins::via2_pb::kStepper;
  host_.dos_write(via2(Via6522::kOrb),
                  static_cast<std::uint8_t>((pb & ~pins::via2_pb::kStepper) | phase));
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
  for (std::uint16_t b = 0; b < kJobBuffers; ++b) {
    const std::uint8_t code = host_.dos_read(b);
    if (!(code & job::kPending)) continue;
    if (code & job::kDrive1) {
      host_.dos_write(b, job::kNoDrive);
      continue;
    }
    switch (code & job::kCodeMask) {
      case job::kBump: {  // bump: to the job's track, then against the stop
        motor_off_us_ = 0;
        set_motor(true);
        Bump bump;
        bump.buffer = b;
        const int from = host_.dos_read(kTrackCell);
        const int to = host_.dos_read(job_track_cell(b));
        if (from >= 1 && from <= kLastTrack && to >= 1 && to <= kLastTrack && from != to) {
          bump.seek_steps = 2 * (to - from);
          bump.settle_us = kSettleUs;
        }
        bump_ = bump;
        if (!bump_step(period_us)) bump_.reset();
        return;
      }
      case job::kSeek: {  // seek to the job's track
        const std::uint8_t track = host_.dos_read(job_track_cell(b));
        if (track < 1 || track > kLastTrack) {
          host_.dos_write(b, job::kNoHeader);
          break;
        }
        host_.dos_place_head(2 * track);
        host_.dos_write(kTrackCell, track);
        host_.dos_write(b, job::kOk);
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
    const std::uint8_t pb = host_.dos_read(via2(Via6522::kOrb));
    host_.dos_write(via2(Via6522::kOrb), pb & ~pins::via2_pb::kStepper);
    host_.dos_write(kTrackCell, 1);
    host_.dos_write(static_cast<std::uint16_t>(bump.buffer), job::kOk);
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
  namespace pa = pins::via1_pa;
  namespace pb = pins::via2_pb;
  host_.dos_write(via1(Via6522::kOrb), 0x00);
  host_.dos_write(via1(Via6522::kDdrb), pins::via1_pb::kOutputs);
  host_.dos_write(via1(Via6522::kPcr), via1_pcr(model_));
  host_.dos_write(via1(Via6522::kIer), kIerClearAll);
  host_.dos_write(via1(Via6522::kIer), kIerSet | Via6522::kIrqCa1);
  host_.dos_write(via1(Via6522::kOraNoHandshake), 0x00);
  // The 1571's port A outputs: fast-serial direction, side, 2 MHz, and PA6.
  host_.dos_write(via1(Via6522::kDdra),
                  is1571 ? pa::kFastSerialOut | pa::kSide | pa::kTwoMhz | pa::kAtnOut : 0x00);

  // Port B: density 3, stepper phase 0, motor and LED off; the 1571's DOS then turns the motor
  // on. The phase written is 0 wherever the head is: after the power-on step the 1541's head
  // stays on half-track 37 (its stepper has no power while the motor is off), the 1571's is
  // pulled on to 38 as the motor comes on. SOE low: no byte ready while the DOS idles.
  host_.dos_write(via2(Via6522::kOrb), pb::kDensity);
  host_.dos_write(via2(Via6522::kDdrb), pb::kStepper | pb::kMotor | pb::kLed | pb::kDensity);
  if (is1571) set_motor(true);
  host_.dos_write(via2(Via6522::kDdra), 0x00);
  // CB2 high (read mode), CA2 low (SOE off), CA1 on the falling edge of byte ready.
  host_.dos_write(via2(Via6522::kPcr), pcr_cb2(Via6522::kModeHigh) | pcr_ca2(Via6522::kModeLow));
  host_.dos_write(via2(Via6522::kAcr), Via6522::kAcrT1FreeRun | Via6522::kAcrPaLatch);
  host_.dos_write(via2(Via6522::kT1cL), kJobLoopLatch1541 & 0xFF);
  host_.dos_write(via2(Via6522::kT1cH), kJobLoopLatch1541 >> 8);  // counting from now, free-running
  host_.dos_write(via2(Via6522::kIer), kIerClearAll);
  host_.dos_write(via2(Via6522::kIer), kIerSet | Via6522::kIrqT1);

  if (is1571) {
    host_.dos_write(cia(Cia6526::kIcr), kIerClearAll);
    host_.dos_write(cia(Cia6526::kIcr), kIcrSet | Cia6526::kIcrSerial);
    host_.dos_write(cia(Cia6526::kTaLo), kFastSerialTimerLatch);
    host_.dos_write(cia(Cia6526::kTaHi), 0x00);
    host_.dos_write(cia(Cia6526::kCrb), kCrOneShot);
    // Timer A started, continuous, force load; the serial port an input (CRA bit 6 clear).
    host_.dos_write(cia(Cia6526::kCra), kCrStart | kCrForceLoad);
  }
  // Nothing pending from before the reset.
  host_.dos_write(via1(Via6522::kIfr), kIerClearAll);
  host_.dos_write(via2(Via6522::kIfr), kIerClearAll);
  if (is1571) host_.dos_read(cia(Cia6526::kIcr));
  for (std::uint16_t b = 0; b < kJobBuffers; ++b) host_.dos_write(b, 0x00);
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
