// The seam between the machine and the disk mechanics: what VIA2 (and the 1571's WD1770)
// see of the spindle, head and read/write electronics. All in rig ticks.
//
// DiskPortFor<D> forwards to a disk drive model with the same operations; NoDiskPort is a
// drive with nothing in it: the stepper still moves the head (the head moves with the motor
// on, as on the disk drive model), but no flux, no SYNC, no byte-ready, no index.
#pragma once

#include <algorithm>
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
  virtual void set_halftrack(int halftrack) = 0;
  virtual bool disk_inserted() const = 0;
};

template <class Drive>
class DiskPortFor : public DiskPort {
 public:
  explicit DiskPortFor(Drive& drive) : d_(drive) {}
  void advance_to(Tick t) override { d_.advance_to(t); }
  Tick now() const override { return d_.now(); }
  Tick next_event_tick() const override { return d_.next_event_tick(); }
  void set_motor(bool on) override { d_.set_motor(on); }
  void set_stepper_phase(int phase) override { d_.set_stepper_phase(phase); }
  void set_density(int density) override { d_.set_density(density); }
  void set_write_mode(bool write) override { d_.set_write_mode(write); }
  void set_byte_ready_enabled(bool soe) override { d_.set_byte_ready_enabled(soe); }
  void set_write_data(std::uint8_t byte) override { d_.set_write_data(byte); }
  bool sync() const override { return d_.sync(); }
  std::uint8_t data() const override { return d_.data(); }
  std::uint64_t byte_ready_count() const override { return d_.byte_ready_count(); }
  Tick last_byte_ready_tick() const override { return d_.last_byte_ready_tick(); }
  bool index() const override { return d_.index(); }
  bool index_sensor_line() const override { return d_.index_sensor_line(); }
  bool write_protected() const override { return d_.write_protected(); }
  int halftrack() const override { return d_.halftrack(); }
  void set_halftrack(int halftrack) override { d_.set_halftrack(halftrack); }
  bool disk_inserted() const override { return d_.disk() != nullptr; }

 private:
  Drive& d_;
};

class NoDiskPort final : public DiskPort {
 public:
  void advance_to(Tick t) override { now_ = std::max(now_, t); }
  Tick now() const override { return now_; }
  Tick next_event_tick() const override { return kNever; }
  void set_motor(bool on) override { motor_ = on; }
  // One half-track per phase step, inward for +1 (mod 4), outward for -1, between the end
  // stop at track 1 and half-track 85.
  void set_stepper_phase(int phase) override {
    const int diff = (phase - phase_ + 4) & 3;
    phase_ = phase & 3;
    if (!motor_) return;
    if (diff == 1) halftrack_ = std::min(halftrack_ + 1, 85);
    if (diff == 3) halftrack_ = std::max(halftrack_ - 1, 2);
  }
  void set_density(int) override {}
  void set_write_mode(bool) override {}
  void set_byte_ready_enabled(bool) override {}
  void set_write_data(std::uint8_t) override {}
  bool sync() const override { return false; }
  std::uint8_t data() const override { return 0; }
  std::uint64_t byte_ready_count() const override { return 0; }
  Tick last_byte_ready_tick() const override { return 0; }
  bool index() const override { return false; }
  bool index_sensor_line() const override { return true; }
  bool write_protected() const override { return false; }
  int halftrack() const override { return halftrack_; }
  void set_halftrack(int halftrack) override { halftrack_ = std::clamp(halftrack, 2, 85); }
  bool disk_inserted() const override { return false; }

 private:
  Tick now_ = 0;
  bool motor_ = false;
  int phase_ = 0;
  int halftrack_ = 36;
};

}  // namespace emu
