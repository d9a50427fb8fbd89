// A Value Change Dump (IEEE 1364, section 18) of signals on the rig's clock, for GTKWave and
// the other waveform viewers. Time is in rig ticks (1/16 µs); the file's unit is 100 ps, so a
// tick is 625 units and every tick is shown exactly.
//
// Only changes are written, by construction: a value equal to the signal's last one is
// dropped where it comes in. Changes may come a little out of tick order (the drive's disk is
// sampled ahead of the CPU); they are held back and sorted for a reorder window of rig time
// before they are written, so the file's times only ever go forward.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "emu/clock.h"

namespace emu::trace {

class VcdWriter {
 public:
  // Units of the file's timescale per rig tick: 62.5 ns / 100 ps.
  static constexpr std::uint64_t kUnitsPerTick = 625;
  // How far a change may come behind the latest one and still be written in order.
  static constexpr Tick kReorderWindow = 1 * kTicksPerMillisecond;
  static constexpr std::int64_t kUnknown = -1;  // written as x

  explicit VcdWriter(std::ostream& out) : out_(out) {}
  VcdWriter(const VcdWriter&) = delete;
  VcdWriter& operator=(const VcdWriter&) = delete;

  // Declares a signal of `width` bits (1..32) in `scope` before begin(); returns its handle.
  int add(const std::string& scope, const std::string& name, int width,
          std::int64_t initial = kUnknown);
  // Writes the header and every signal's initial value at tick t: its value at add(), or the
  // last one change() gave it before begin().
  void begin(Tick t);
  // Signal `id` takes `value` at tick t.
  void change(Tick t, int id, std::int64_t value) {
    Signal& s = signals_[static_cast<std::size_t>(id)];
    if (s.last == value) return;
    s.last = value;
    pending_.push_back({t, seq_++, id, value});
    if (t > latest_) latest_ = t;
    if (pending_.size() >= kFlushEvery) flush(false);
  }
  // Writes everything held back; the file is complete after it.
  void finish();
  std::uint64_t changes_written() const { return written_; }

 private:
  struct Signal {
    std::string scope, name, code;
    int width;
    std::int64_t last;
  };
  struct Change {
    Tick tick;
    std::uint64_t seq;
    int id;
    std::int64_t value;
  };
  static constexpr std::size_t kFlushEvery = 1 << 14;

  void flush(bool all);
  void write_value(const Signal& s, std::int64_t value);

  std::ostream& out_;
  std::vector<Signal> signals_;
  std::vector<Change> pending_;
  std::uint64_t seq_ = 0;
  Tick latest_ = 0;
  Tick time_written_ = kNever;
  std::uint64_t written_ = 0;
  bool begun_ = false;
  bool finished_ = false;
};

}  // namespace emu::trace
