// The lab's drive session on a rig of its own, for what the command line of the rig build does
// not reach: a model given instead of identified (the real build's --model) brings the drive
// up without the version probe, and a wrong one fails the link test.
#include <gtest/gtest.h>

#include <memory>

#include "drive_session.h"
#include "emu/rig.h"
#include "subcommands.h"

namespace {

struct GivenCase {
  const char* name;
  emu::DriveModel rig;
  int given;
  bool up;
};

class GivenModel : public ::testing::TestWithParam<GivenCase> {};

TEST_P(GivenModel, BringsTheDriveUpWithoutIdentificationOrFailsTheLinkTest) {
  const GivenCase& c = GetParam();
  emu::RigOptions o;
  o.model = c.rig;
  emu::Rig rig(std::move(o));
  emu::set_current_rig(&rig);
  lab::Common common;
  common.model = c.given;
  testing::internal::CaptureStdout();
  std::unique_ptr<lab::DriveSession> session;
  try {
    session = std::make_unique<lab::DriveSession>(common);
  } catch (const lab::Error& e) {
    EXPECT_FALSE(c.up) << e.what();
    EXPECT_EQ(e.status(), lab::kNoDrive);
    EXPECT_NE(std::string(e.what()).find("failed its link test"), std::string::npos) << e.what();
  }
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.find("Drive Version"), std::string::npos) << "no version probe: " << out;
  if (c.up) {
    ASSERT_NE(session, nullptr) << out;
    EXPECT_EQ(session->model(), c.given);
    const lab::TrackRead r = lab::read_one(*session, 36, lab::DensityMode::kZone);
    EXPECT_EQ(r.report.sectors, 19);
    EXPECT_FALSE(r.report.faults());
  }
  session.reset();
  emu::set_current_rig(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Lab, GivenModel,
                         ::testing::Values(GivenCase{"Right1541", emu::DriveModel::k1541, 1541, true},
                                           GivenCase{"Right1571", emu::DriveModel::k1571, 1571, true},
                                           GivenCase{"Wrong1571On1541", emu::DriveModel::k1541, 1571, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
