// The index-hole sensor fitted to a drive's LED line: a light barrier across the disk's index
// window that sees the hole once a revolution, at the disk's index angle. Its output is one
// line (VIA2 PB3 while DDRB bit 3 is 0); which level means the hole is the sensor's, so both
// are offered. A drive without the sensor has the pin pulled high.
#pragma once

#include "emu/clock.h"

namespace emu {

enum class HoleLevel { kLow, kHigh };  // the line's level while the sensor sees the hole

struct IndexSensorOptions {
  bool fitted = false;
  // How long the hole passes the sensor at 300 rpm. The index hole of a 5.25" disk is about
  // 2.5 mm across and passes at a radius of about 38 mm, at 1.2 m/s: 2.1 ms, 3.8 degrees of
  // the 200 ms revolution. 2 ms (3.6 degrees, 1 % of a turn) is taken, the same as the
  // mechanism's own index pulse; the programs use only the falling edge, so the width only
  // decides how many samples see the hole (about 39 at one sample per 51 us).
  Tick hole_ticks = 2 * kTicksPerMillisecond;
  HoleLevel hole_level = HoleLevel::kLow;  // a phototransistor pulling the line low when lit
};

class IndexSensor {
 public:
  IndexSensor() = default;
  explicit IndexSensor(IndexSensorOptions options);

  const IndexSensorOptions& options() const { return options_; }

  // Whether light passes at `angle` (ticks since the disk's index angle, 0 to one revolution):
  // through the hole, or past no disk at all.
  bool sees_hole(bool disk, Tick angle) const;
  // The line's level (true: high).
  bool line(bool disk, Tick angle) const;
  // Ticks from `angle` to the next change of the line while the disk turns with a revolution
  // of `revolution` ticks; kNever when the line cannot change (no sensor, no disk).
  Tick ticks_to_change(bool disk, Tick angle, Tick revolution = kTicksPerRevolution) const;

 private:
  IndexSensorOptions options_;
};

}  // namespace emu
