// The index-hole sensor on the LED line: its level for each fitting, hole level and disk,
// and its changes as the disk drive's events, at the width chosen.
#include <gtest/gtest.h>

#include <vector>

#include "emu/disk/disk_mechanism.h"
#include "emu/disk/image.h"
#include "emu/disk/index_sensor.h"

namespace {

using namespace emu;

TEST(IndexSensor, LineForEachFittingLevelAndDisk) {
  struct Case {
    IndexSensorOptions o;
    bool disk;
    Tick angle;
    bool line;
  };
  const Tick in_hole = 100, past_hole = 3 * kTicksPerMillisecond;
  const IndexSensorOptions none{}, low{.fitted = true},
      high{.fitted = true, .hole_level = HoleLevel::kHigh};
  for (const Case c : {Case{none, true, in_hole, true}, Case{none, false, in_hole, true},
                       Case{low, true, in_hole, false}, Case{low, true, past_hole, true},
                       Case{low, false, past_hole, false},  // no disk: the light always passes
                       Case{high, true, in_hole, true}, Case{high, true, past_hole, false},
                       Case{high, false, past_hole, true}}) {
    const IndexSensor s(c.o);
    EXPECT_EQ(s.line(c.disk, c.angle), c.line)
        << c.o.fitted << " " << static_cast<int>(c.o.hole_level) << " " << c.disk << " " << c.angle;
  }
  EXPECT_EQ(IndexSensor(low).ticks_to_change(false, 0), kNever);
  EXPECT_EQ(IndexSensor(none).ticks_to_change(true, 0), kNever);
}

// On a turning disk the line changes twice a revolution, as events of the drive: at the index
// angle and the chosen width after it; the mechanism's own index pulse keeps its width.
TEST(IndexSensor, ChangesAreDiskEventsAtTheIndexAngleAndTheWidth) {
  for (const HoleLevel level : {HoleLevel::kLow, HoleLevel::kHigh}) {
    DiskMechanism d;
    d.insert(blank_disk());
    d.set_density(2);
    d.set_read_electronics_dead(true);  // only the index and the sensor remain
    d.set_index_sensor(
        {.fitted = true, .hole_ticks = 500 * kTicksPerMicrosecond, .hole_level = level});
    d.set_motor(true);
    bool line = d.index_sensor_line();
    std::vector<Tick> falls, rises;
    while (d.next_event_tick() <= 5 * kTicksPerRevolution / 2) {
      d.advance_to(d.next_event_tick());
      if (d.index_sensor_line() == line) continue;
      line = !line;
      (line ? rises : falls).push_back(d.now());
    }
    // The disk starts at its index angle, the hole under the sensor: the first change ends it.
    const std::vector<Tick>& hole_start = level == HoleLevel::kLow ? falls : rises;
    const std::vector<Tick>& hole_end = level == HoleLevel::kLow ? rises : falls;
    ASSERT_EQ(hole_end.size(), 3u);
    ASSERT_EQ(hole_start.size(), 2u);
    EXPECT_EQ(hole_end[0], 500 * kTicksPerMicrosecond);
    for (std::size_t i = 0; i < hole_start.size(); ++i) {
      EXPECT_EQ(hole_start[i], (i + 1) * kTicksPerRevolution) << "at the index angle";
      EXPECT_EQ(hole_end[i + 1] - hole_start[i], 500 * kTicksPerMicrosecond);
    }
  }
}

}  // namespace
