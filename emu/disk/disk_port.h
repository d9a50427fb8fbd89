// The seam between the machine and the disk mechanics: what VIA2 (and the 1571's WD1770)
// see of the spindle, head and read/write electronics. All in rig ticks.
//
// DiskMechanism (disk_mechanism.h) is the drive's own; an empty one (no disk inserted) is a
// drive with nothing in it. Tests put a scripted disk in its place.
#pragma once

#include <cstdint>

#include "emu/clock.h"

namespace emu {

class DiskPort {
 public:
  virtual ~DiskPort() = default;

  virtual void advance_to(Tick t) = 0;
  virtual Tick now() const = 0;
  // Next byte-ready edge, SYNC change or index edge; kNever while nothing will change.
  virtual Tick next_event_tick() const = 0;

  virtual void set_motor(bool on) = 0;
  virtual void set_stepper_phase(int phase) = 0;
  virtual void set_density(int density) = 0;
  virtual void set_write_mode(bool write) = 0;
  virtual void set_byte_ready_enabled(bool soe) = 0;
  virtual void set_write_data(std::uint8_t byte) = 0;

  virtual bool sync() const = 0;
  virtual std::uint8_t data() const = 0;
  virtual std::uint64_t byte_ready_count() const = 0;
  virtual Tick last_byte_ready_tick() const = 0;
  virtual bool index() const = 0;
  virtual bool index_sensor_line() const = 0;
  virtual bool write_protected() const = 0;
  virtual int halftrack() const = 0;
  // Places the head (a set-up step, as the DOS leaves it after stepping); 2..85.
  virtual void set_halftrack(int halftrack) = 0;
  virtual bool disk_inserted() const = 0;
};

}  // namespace emu
