// WD1770 floppy controller of the 1571 ($2000-$2003), on its own 8 MHz clock, counted in rig
// ticks. Only type I commands (restore, seek, step) are carried out in full; the drive's
// programs use a type I command to watch the index pulse through status bit 1. Type II/III
// commands find no MFM ID field on the rig's GCR disks and end with Record Not Found.
#pragma once

#include <cstdint>

#include "emu/clock.h"

namespace emu {

class Wd1770 {
 public:
  // Registers (A1-A0). Register 0 is the status on read and the command on write.
  enum Reg : std::uint8_t { kStatusCommand = 0, kTrack = 1, kSector = 2, kData = 3 };
  static constexpr std::uint8_t kStatusBusy = 0x01;
  static constexpr std::uint8_t kStatusIndex = 0x02;   // type I; DRQ after type II/III
  static constexpr std::uint8_t kStatusTrack0 = 0x04;  // type I; Lost Data after type II/III
  static constexpr std::uint8_t kStatusCrcError = 0x08;
  static constexpr std::uint8_t kStatusSeekError = 0x10;  // Record Not Found after type II/III
  static constexpr std::uint8_t kStatusSpinUp = 0x20;     // type I; record type after II/III
  static constexpr std::uint8_t kStatusWriteProtect = 0x40;
  static constexpr std::uint8_t kStatusMotorOn = 0x80;

  // MR: registers cleared (sector 1), Motor On off, no command.
  void reset();

  void advance_to(Tick t);
  Tick now() const { return now_; }
  // End of the current step or settle delay (Busy may drop then), or kNever while the chip
  // waits for index pulses or is idle.
  Tick next_event_tick() const;

  std::uint8_t read(std::uint8_t reg);
  void write(std::uint8_t reg, std::uint8_t value);
  std::uint8_t peek(std::uint8_t reg) const;
  // No read is taken as pure between events: the status follows the index pulse, and the
  // rig's idle-loop skipping does not look into the controller's state.
  static constexpr bool read_is_pure(std::uint8_t) { return false; }

  // Index hole under the sensor (the machine calls it at the pulse edges, after advance_to).
  void set_index(bool active);
  void set_write_protect(bool protected_);
  bool motor_on() const { return motor_on_; }

 private:
  enum class Phase { kIdle, kSpinUp, kStepping, kSearchId };

  void start_command(std::uint8_t cmd);
  void begin_execution();
  void step(int direction);
  void continue_type1();
  void after_seek();
  void finish(std::uint8_t extra_status);
  std::uint8_t status() const;

  Tick now_ = 0;
  std::uint8_t track_ = 0, sector_ = 1, data_ = 0, command_ = 0;
  std::uint8_t status_ = 0;  // latched bits; live bits are added on read
  bool type1_status_ = true;
  bool motor_on_ = false;
  bool index_ = false;
  bool write_protect_ = false;
  Phase phase_ = Phase::kIdle;
  int index_count_ = 0;       // index pulses counted in the current wait
  int idle_revolutions_ = 0;  // index pulses since the last command ended
  Tick step_done_ = kNever;   // end of the current step's delay
  int head_ = 0;              // position the controller has stepped to (its TR00 at 0)
  int direction_ = 1;
  bool stepped_ = false;  // a step command has made its one step
};

}  // namespace emu
