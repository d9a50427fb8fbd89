// What the DOS leaves after "I0" on a drive with a disk in it, and how its motor timer runs
// on, on the rig's clock.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drive_models.h"
#include "emu/rig.h"

namespace emu {
namespace {

constexpr Tick kMs = kTicksPerMillisecond;

struct MotorCase {
  DriveModel model;
  Tick on_until;   // the motor still turns at this time after the command
  Tick off_after;  // and has stopped by this one (kNever: it does not stop meanwhile)
};

class InitOnADisk : public ::testing::TestWithParam<MotorCase> {};

// On a disk the DOS leaves the head on track 18 (half-track 36), the motor on and density 2,
// track 18's zone: $1C00 = $D6, of which the outputs (DDRB $6F) are $46. The 1541's DOS turns
// the motor off about 5 s later; the 1571's keeps it turning past 5.5 s.
TEST_P(InitOnADisk, LeavesTrack18Density2AndTheMotorOnUntilItsTimerRunsOut) {
  RigOptions options;
  options.model = GetParam().model;
  Rig rig(options);
  rig.drive().disk().set_halftrack(20);
  ASSERT_EQ(rig.exec_command(8, std::vector<std::uint8_t>{'I', '0'}), 0);
  const Tick start = rig.now();
  EXPECT_EQ(rig.mechanism().halftrack(), 36);
  EXPECT_EQ(rig.drive().via2().port_b_output() & 0x6F, 0xD6 & 0x6F);
  EXPECT_TRUE(rig.mechanism().motor());
  EXPECT_EQ(rig.mechanism().density(), 2);
  char status[64];
  EXPECT_EQ(rig.device_status(8, status, sizeof status), 0);
  EXPECT_STREQ(status, "00, OK,00,00");

  rig.sleep(start + GetParam().on_until - rig.now());
  EXPECT_TRUE(rig.mechanism().motor());
  if (GetParam().off_after == kNever) return;
  rig.sleep(start + GetParam().off_after - rig.now());
  EXPECT_FALSE(rig.mechanism().motor());
  EXPECT_EQ(rig.mechanism().halftrack(), 36);
}

INSTANTIATE_TEST_SUITE_P(BothDrives, InitOnADisk,
                         ::testing::Values(MotorCase{DriveModel::k1541, 4900 * kMs, 5100 * kMs},
                                           MotorCase{DriveModel::k1571, 5500 * kMs, kNever}),
                         [](const ::testing::TestParamInfo<MotorCase>& info) {
                           return testsupport::model_name(info.param.model);
                         });

struct PowerOnCase {
  DriveModel model;
  std::uint8_t port_b;  // $1C00 as read, SYNC (bit 7) aside
  int halftrack;
  bool motor;
};

class PowerOn : public ::testing::TestWithParam<PowerOnCase> {};

// At power-on VIA2's lines are inputs pulled high: the motor and the stepper's phase 3 come
// on, and the coil pulls the head from half-track 36 to 37. The DOS then writes $60 with
// DDRB $6F (phase 0, motor off: the 1541's head stays) and the 1571's DOS turns the motor on,
// which pulls its head on to 38 ($F4). SOE is off while the DOS idles ($1C0C = $EC).
TEST_P(PowerOn, LeavesTheIdleStateOfTheDosWithTheHeadOneStepOn) {
  RigOptions options;
  options.model = GetParam().model;
  Rig rig(options);
  // $1C00-$1C0D as the host reads them (a count of $0D would be taken as the command's CR).
  ASSERT_EQ(rig.exec_command(8, std::vector<std::uint8_t>{'M', '-', 'R', 0x00, 0x1C, 0x0E}), 0);
  ASSERT_EQ(rig.talk(8, 15), 0);
  std::vector<std::uint8_t> via2(15);
  ASSERT_EQ(rig.raw_read(via2), 15);
  rig.untalk();
  EXPECT_EQ(via2[0] & 0x7F, GetParam().port_b & 0x7F) << std::hex << int(via2[0]);
  EXPECT_EQ(via2[0x0C], 0xEC);
  EXPECT_EQ(rig.mechanism().halftrack(), GetParam().halftrack);
  EXPECT_EQ(rig.mechanism().motor(), GetParam().motor);
  EXPECT_EQ(rig.mechanism().density(), 3);  // the disk has port B's density from the reset on
  ASSERT_EQ(rig.stepper_changes().size(), 2u);
  EXPECT_EQ(rig.stepper_changes()[0].phase, 3);
  EXPECT_EQ(rig.stepper_changes()[1].phase, 0);

  char status[64];
  EXPECT_EQ(rig.device_status(8, status, sizeof status), 0);
  EXPECT_EQ(std::string(status).substr(0, 3), "00,") << "the M-R's CR read, status is OK";
}

INSTANTIATE_TEST_SUITE_P(BothDrives, PowerOn,
                         ::testing::Values(PowerOnCase{DriveModel::k1541, 0xF0, 37, false},
                                           PowerOnCase{DriveModel::k1571, 0xF4, 38, true}),
                         [](const ::testing::TestParamInfo<PowerOnCase>& info) {
                           return testsupport::model_name(info.param.model);
                         });

}  // namespace
}  // namespace emu
