// A disk seam whose byte-ready edges come at ticks the test chooses: the drive's read loop
// can be fed a stream at a controlled spacing, with pauses of chosen length at chosen bytes.
// Nothing else of a disk is there: no index, no write protection; the head moves as on an
// empty drive; SYNC reads as the test sets it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>

#include "emu/disk/disk_mechanism.h"
#include "emu/disk/disk_port.h"

namespace track_host {

// What a scripted seam leaves to an empty drive: the head moves with the stepper, and
// nothing of the write side or the index pulse is there.
class ScriptedMechanics : public emu::DiskPort {
 public:
  void set_motor(bool on) override { empty_.set_motor(on); }
  void set_stepper_phase(int phase) override { empty_.set_stepper_phase(phase); }
  void set_density(int) override {}
  void set_write_mode(bool) override {}
  void set_byte_ready_enabled(bool) override {}
  void set_write_data(std::uint8_t) override {}
  bool index() const override { return false; }
  bool write_protected() const override { return false; }
  int halftrack() const override { return empty_.halftrack(); }
  void set_halftrack(int halftrack) override { empty_.set_halftrack(halftrack); }
  bool disk_inserted() const override { return true; }

 private:
  emu::DiskMechanism empty_;  // the head, on an empty drive
};

class ScriptedDisk final : public ScriptedMechanics {
 public:
  // Called as edge `index` (counted from 0) passes at tick `at`: the ticks to the next edge,
  // or 0 for no further edge.
  using Next = std::function<emu::Tick(std::uint64_t index, emu::Tick at)>;

  // The first edge at tick `first`, the following ones as `next` says; edges and their bytes
  // are counted from 0 again.
  void start(emu::Tick first, Next next) {
    base_ = count_;
    next_ = std::max(first, now_ + 1);
    next_fn_ = std::move(next);
  }
  void stop() { next_ = emu::kNever; }
  void set_sync(bool sync) { sync_ = sync; }
  // SYNC comes on at tick `t` (and byte-ready edges stop, as in a SYNC mark).
  void set_sync_at(emu::Tick t) { sync_at_ = t; }

  // The byte shown with edge `index`: never the filler $FF, and in order, so that a stream
  // shows which edge each of its bytes came from.
  static std::uint8_t byte_of(std::uint64_t index) {
    return static_cast<std::uint8_t>(index % 255);
  }

  std::uint64_t edges() const { return count_ - base_; }

  void advance_to(emu::Tick t) override {
    if (sync_at_ <= t) {
      if (next_ < sync_at_) advance_to(sync_at_ - 1);
      sync_ = true;
      sync_at_ = emu::kNever;
      next_ = emu::kNever;
    }
    while (next_ <= t) {
      const emu::Tick at = next_;
      data_ = byte_of(count_ - base_);
      last_ = at;
      const emu::Tick gap = next_fn_ ? next_fn_(count_ - base_, at) : 0;
      ++count_;
      next_ = gap == 0 ? emu::kNever : at + gap;
    }
    if (t > now_) now_ = t;
  }
  emu::Tick now() const override { return now_; }
  emu::Tick next_event_tick() const override { return std::min(next_, sync_at_); }
  bool sync() const override { return sync_; }
  std::uint8_t data() const override { return data_; }
  std::uint64_t byte_ready_count() const override { return count_; }
  emu::Tick last_byte_ready_tick() const override { return last_; }
  bool index_sensor_line() const override { return true; }

 private:
  emu::Tick now_ = 0;
  emu::Tick next_ = emu::kNever;
  Next next_fn_;
  std::uint64_t count_ = 0;
  std::uint64_t base_ = 0;
  emu::Tick last_ = 0;
  std::uint8_t data_ = 0;
  bool sync_ = false;
  emu::Tick sync_at_ = emu::kNever;
};

}  // namespace track_host
