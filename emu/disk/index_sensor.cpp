/*
 * Derives the index line's level, and the time to its next change, from the disk's angle; only the
 * options are stored.
 */
#include "emu/disk/index_sensor.h"

#include <algorithm>

namespace emu {

IndexSensor::IndexSensor(IndexSensorOptions options) : options_(options) {
  // At least one tick of hole and one without it remain, so a standard revolution shows both
  // levels.
  options_.hole_ticks = std::clamp<Tick>(options_.hole_ticks, 1, kTicksPerRevolution - 1);
}

bool IndexSensor::sees_hole(bool disk, Tick angle) const {
  return !disk || angle < options_.hole_ticks;
}

bool IndexSensor::line(bool disk, Tick angle) const {
  if (!options_.fitted) return true;
  return sees_hole(disk, angle) == (options_.hole_level == HoleLevel::kHigh);
}

Tick IndexSensor::ticks_to_change(bool disk, Tick angle, Tick revolution) const {
  if (!options_.fitted || !disk) return kNever;
  return angle < options_.hole_ticks ? options_.hole_ticks - angle : revolution - angle;
}

}  // namespace emu
