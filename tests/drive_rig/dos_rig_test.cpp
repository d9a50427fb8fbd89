// The drive module's identification and bump, carried out on an emulated drive: the version
// probe, the drive model from the version message, the DOS's job queue, on the rig's clock;
// the DOS steps the head of a bump in time.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "current_rig.h"
#include "drive.h"
#include "drive_models.h"
#include "emu/rig.h"

namespace {

using emu::DriveModel;
using emu::kTicksPerCycle1MHz;
using emu::kTicksPerMillisecond;
using emu::Tick;

class DosOnRig : public ::testing::TestWithParam<DriveModel> {
 protected:
  void SetUp() override {
    rig_ = testsupport::make_current_rig(testsupport::options_for(GetParam()));
    drivetype = 1571;
    use_floppycode_srq = 2;
    override_srq = 0;
    extended_parallel_test = 0;
    ASSERT_TRUE(testsupport::open_driver());
  }
  void TearDown() override { testsupport::close_current_rig(rig_); }
  std::unique_ptr<emu::Rig> rig_;
};

TEST_P(DosOnRig, BumpReturnsOnceTheJobHasEndedAndLeavesTheHeadOnTrackOne) {
  rig_->drive().disk().set_halftrack(36);
  const emu::Tick start = rig_->now();
  testing::internal::CaptureStdout();
  perform_bump(fd, drive);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "Bumping...\n");
  EXPECT_EQ(rig_->drive().peek(0x0000), 0x01);
  EXPECT_EQ(rig_->drive().disk().halftrack(), 2);
  // 2 s, then a poll after 500 ms that finds the job done; plus the bus transfers.
  const double ms = double(rig_->now() - start) / kTicksPerMillisecond;
  EXPECT_GE(ms, 2500.0);
  EXPECT_LT(ms, 2600.0);
}

// After "I0" the head is on track 18 and the DOS knows it. The bump job first seeks to the
// job's track 1: 34 outward half-track steps, one per job loop interrupt; then, after a
// pause, the result; then 92 more outward steps against the stop. The host's first poll,
// 2.5 s after the job, finds the result and the head at rest on track 1.
TEST_P(DosOnRig, StepsOutOneHalfTrackPerInterruptAndEndsOnTrackOne) {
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
  EXPECT_TRUE(rig_->mechanism().motor());

  const std::vector<emu::StepperChange> steps(
      rig_->stepper_changes().begin() + static_cast<long>(before), rig_->stepper_changes().end());
  ASSERT_EQ(steps.size(), 34u + 92u);
  int phase = 2;             // track 18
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
TEST_P(DosOnRig, TheCarriageReturnLeftByThePollGoesWithTheNextCommand) {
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

TEST_P(DosOnRig, VersionProbeNamesTheModel) {
  override_srq = 1;  // keep the SRQ test program, which both drives can start
  testing::internal::CaptureStdout();
  const emu::Tick start = rig_->now();
  // A 1541 gets the parallel program, which needs the cable's full program to pass its
  // link test; the identification before it is what is judged here.
  init_floppy(fd, drive, 0);
  const std::string out = testing::internal::GetCapturedStdout();
  const bool is1571 = GetParam() == DriveModel::k1571;
  const std::string version = is1571 ? "73,CBM DOS V3.0 1571,00,00" : "73,CBM DOS V2.6 1541,00,00";
  EXPECT_EQ(out.rfind("Drive Version: " + version + "\nDrive type: " + (is1571 ? "1571" : "1541") +
                          "\nInitializing\n",
                      0),
            0u)
      << out;
  EXPECT_EQ(drivetype, is1571 ? 1571 : 1541);
  EXPECT_EQ(use_floppycode_srq, 2);  // kept: override on the 1571, never changed on a 1541
  // The 1 s pause after the identification.
  EXPECT_GE(rig_->now() - start, 1000 * kTicksPerMillisecond);
}

TEST_P(DosOnRig, A1571IsSwitchedToTheFullSrqProgramUnlessOverridden) {
  use_floppycode_srq = 0;
  testing::internal::CaptureStdout();
  init_floppy(fd, drive, 0);
  const std::string out = testing::internal::GetCapturedStdout();
  if (GetParam() == DriveModel::k1571) {
    EXPECT_EQ(use_floppycode_srq, 1);
    EXPECT_NE(out.find("Sending 1571 SRQ support code...\n"), std::string::npos) << out;
  } else {
    EXPECT_EQ(use_floppycode_srq, 0);
    EXPECT_NE(out.find("Sending 1541 parallel support code...\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Passed basic communication test.\n"), std::string::npos) << out;
  }
}

// The SRQ test program needs a 1571.
class DosOn1571 : public DosOnRig {};

TEST_P(DosOn1571, InitWithTheTestProgramStartsAndPassesTheLinkTest) {
  override_srq = 1;
  testing::internal::CaptureStdout();
  const int result = init_floppy(fd, drive, 1);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(result, 1) << out;
  EXPECT_NE(out.find("Bumping...\n"), std::string::npos);
  EXPECT_NE(out.find("Sending 1571 SRQ test code...\n"), std::string::npos);
  EXPECT_NE(out.find("Passed basic communication test.\n"), std::string::npos) << out;
  EXPECT_EQ(rig_->drive().peek(0x0000), 0x01);  // the bump job's result
  // "U0>M0" put the drive in 1541 mode (1 MHz). The program, waiting in a transfer, runs at
  // 2 MHz and keeps the port's value from before the transfer in $96: 1 MHz.
  EXPECT_TRUE(rig_->drive().fast());
  EXPECT_EQ(rig_->drive().peek(0x96) & 0x20, 0);
}

TEST_P(DosOnRig, NoDriveAtTheAddressIsADriverError) {
  drive = 9;
  testing::internal::CaptureStdout();
  const int result = init_floppy(fd, drive, 0);
  const std::string out = testing::internal::GetCapturedStdout();
  drive = 8;
  EXPECT_EQ(result, 0);
  EXPECT_NE(out.find("Drive Version: 99"), std::string::npos) << out;
  EXPECT_NE(out.find("Driver error.  Non-existent device or other problem..."), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(BothDrives, DosOnRig, testsupport::both_models(),
                         testsupport::ModelName());

INSTANTIATE_TEST_SUITE_P(Only1571, DosOn1571, ::testing::Values(DriveModel::k1571),
                         testsupport::ModelName());

}  // namespace
