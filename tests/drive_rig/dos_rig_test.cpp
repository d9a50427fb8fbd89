// The drive module's identification and bump, carried out on an emulated drive: the version
// probe, the drive model from the version message, the DOS's job queue, on the rig's clock.
#include <gtest/gtest.h>

#include <string>

#include "current_rig.h"
#include "drive.h"
#include "drive_models.h"
#include "emu/rig.h"

namespace {

using emu::DriveModel;
using emu::kTicksPerMillisecond;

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

TEST_P(DosOnRig, VersionProbeNamesTheModel) {
  override_srq = 1;  // keep the SRQ test program, which both drives can start
  testing::internal::CaptureStdout();
  const emu::Tick start = rig_->now();
  // A 1541 gets the parallel program, which needs the cable's full program to pass its
  // link test; the identification before it is what is judged here.
  init_floppy(fd, drive, 0);
  const std::string out = testing::internal::GetCapturedStdout();
  const bool is1571 = GetParam() == DriveModel::k1571;
  const std::string version =
      is1571 ? "73,CBM DOS V3.0 1571,00,00" : "73,CBM DOS V2.6 1541,00,00";
  EXPECT_EQ(out.rfind("Drive Version: " + version + "\nDrive type: " +
                          (is1571 ? "1571" : "1541") + "\nInitializing\n",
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
