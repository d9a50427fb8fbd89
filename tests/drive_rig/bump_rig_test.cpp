// The drive module's bump on an emulated drive whose DOS steps the head in time: the stepper
// record, the job's result and the host's 2 s wait.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "drive.h"
#include "emu/rig.h"

namespace {

using emu::DriveModel;
using emu::kTicksPerCycle1MHz;
using emu::kTicksPerMillisecond;
using emu::Tick;

class BumpOnRig : public ::testing::TestWithParam<DriveModel> {
 protected:
  void SetUp() override {
    emu::RigOptions options;
    options.model = GetParam();
    rig_ = std::make_unique<emu::Rig>(options);
    emu::set_current_rig(rig_.get());
    ASSERT_EQ(cbm_driver_open_ex(&fd, cbm_adapter), 0);
  }
  void TearDown() override {
    cbm_driver_close(fd);
    emu::set_current_rig(nullptr);
  }
  std::unique_ptr<emu::Rig> rig_;
};

// After "I0" the head is on track 18 and the DOS knows it. The bump job first seeks to the
// job's track 1: 34 outward half-track steps, one per job loop interrupt; then, after a
// pause, the result; then 92 more outward steps against the stop. The host's first poll,
// 2.5 s after the job, finds the result and the head at rest on track 1.
TEST_P(BumpOnRig, StepsOutOneHalfTrackPerInterruptAndEndsOnTrackOne) {
  ASSERT_EQ(cbm_exec_command(fd, drive, "I0", 0), 0);
  ASSERT_EQ(rig_->drive().disk().halftrack(), 36);
  const std::size_t before = rig_->stepper_changes().size();
  const Tick start = rig_->now();
  testing::internal::CaptureStdout();
  perform_bump(fd, drive);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Bumping...\n");
  const double total_ms = double(rig_->now() - start) / kTicksPerMillisecond;
  EXPECT_GE(total_ms, 2500.0);
  EXPECT_LT(total_ms, 2600.0);
  EXPECT_EQ(rig_->drive().peek(0x0000), 0x01);
  EXPECT_EQ(rig_->drive().disk().halftrack(), 2);
  EXPECT_TRUE(rig_->disk().motor());

  const std::vector<emu::StepperChange> steps(rig_->stepper_changes().begin() +
                                                  static_cast<long>(before),
                                              rig_->stepper_changes().end());
  ASSERT_EQ(steps.size(), 34u + 92u);
  int phase = 2;  // track 18
  std::vector<double> gaps;  // in 1 MHz cycles
  for (std::size_t i = 0; i < steps.size(); ++i) {
    EXPECT_EQ(steps[i].phase, (phase + 3) & 3) << "step " << i << " is not outward";
    phase = steps[i].phase;
    if (i > 0) gaps.push_back(double(steps[i].tick - steps[i - 1].tick) / kTicksPerCycle1MHz);
  }
  EXPECT_EQ(phase, 0);  // phase 0 at track 1
  for (std::size_t i = 0; i < gaps.size(); ++i) {
    if (i == 33) continue;  // the pause after the seek
    EXPECT_GE(gaps[i], 14800.0) << "after step " << i;
    EXPECT_LE(gaps[i], 15200.0) << "after step " << i;
  }
  // The pause for the head to settle (about 0.1 s) and the interrupt that gives the result.
  EXPECT_GE(gaps[33], 100000.0 + 14800.0);
  EXPECT_LE(gaps[33], 100000.0 + 2 * 15200.0);
  // The stepping ends inside the host's 2 s wait, close to its end: the wait is needed.
  const double last_ms = double(steps.back().tick - start) / kTicksPerMillisecond;
  EXPECT_GE(last_ms, 1900.0);
  EXPECT_LT(last_ms, 2000.0);
  std::printf("bump on the rig: steps %.0f cycles apart, pause %.0f cycles, last step %.1f ms\n",
              gaps[0], gaps[33], last_ms);
}

// Each poll reads one byte of the "M-R" reply and untalks: its CR stays pending in the DOS.
// The host's next command drops it, so what follows a bump starts clean.
TEST_P(BumpOnRig, TheCarriageReturnLeftByThePollGoesWithTheNextCommand) {
  testing::internal::CaptureStdout();
  perform_bump(fd, drive);
  testing::internal::GetCapturedStdout();
  char status[64];
  EXPECT_EQ(cbm_device_status(fd, drive, status, sizeof status), 99);
  EXPECT_STREQ(status, "") << "the pending CR alone";
  testing::internal::CaptureStdout();
  perform_bump(fd, drive);
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(cbm_exec_command(fd, drive, "I0", 0), 0);
  EXPECT_EQ(cbm_device_status(fd, drive, status, sizeof status), 0);
  EXPECT_STREQ(status, "00, OK,00,00");
}

INSTANTIATE_TEST_SUITE_P(BothDrives, BumpOnRig,
                         ::testing::Values(DriveModel::k1541, DriveModel::k1571),
                         [](const auto& info) {
                           return info.param == DriveModel::k1541 ? std::string("d1541")
                                                                  : std::string("d1571");
                         });

}  // namespace
