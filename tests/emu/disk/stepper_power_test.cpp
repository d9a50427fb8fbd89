// The stepper driver is powered with the spindle motor: a phase written while the motor is
// off energises its coil when the motor comes on, and a coil next to the head's pulls the
// head over by one half-track.
#include <gtest/gtest.h>

#include <vector>

#include "emu/disk/disk_mechanism.h"
#include "emu/disk/image.h"

namespace emu {
namespace {

TEST(DiskMechanismMechanics, PhaseWrittenWithTheMotorOffPullsTheHeadWhenTheMotorComesOn) {
  struct Case {
    std::vector<int> phases;  // written with the motor off; half-track 36 sits on phase 2
    int end;
  };
  const Case cases[] = {
      {{3}, 37},        // the next coil inward
      {{1}, 35},        // outward
      {{2}, 36},        // the head's own coil
      {{0}, 36},        // the opposite coil: no pull
      {{3, 0, 1}, 35},  // only the last one counts: no steps while unpowered
  };
  for (const Case& c : cases) {
    DiskMechanism d;
    d.insert(blank_disk());
    d.set_halftrack(36);
    for (int p : c.phases) d.set_stepper_phase(p);
    EXPECT_EQ(d.halftrack(), 36) << "moved with the motor off";
    d.set_motor(true);
    EXPECT_EQ(d.halftrack(), c.end) << "last phase " << c.phases.back();
    // Off and on again: the head already sits on the energised coil.
    d.set_motor(false);
    d.set_motor(true);
    EXPECT_EQ(d.halftrack(), c.end);
  }
}

}  // namespace
}  // namespace emu
