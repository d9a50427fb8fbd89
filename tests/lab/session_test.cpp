// The lab's drive session on a rig of its own, for what the command line of the rig build does
// not reach: a model given instead of identified (the real build's --model) brings the drive
// up without the version probe, and a wrong one fails the link test; and the counts of
// measure_capacity that no rig speed gives on purpose.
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

INSTANTIATE_TEST_SUITE_P(
    Lab, GivenModel,
    ::testing::Values(GivenCase{"Right1541", emu::DriveModel::k1541, 1541, true},
                      GivenCase{"Right1571", emu::DriveModel::k1571, 1571, true},
                      GivenCase{"Wrong1571On1541", emu::DriveModel::k1541, 1571, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Counts at density 3, where the written stretch (8,197 bytes) is a revolution at 281.5 rpm:
// one just short of it is a revolution, one at it may have run into the stretch's start, and
// no count at all is the drive's silence, not its speed.
TEST(CapacityCount, NearTheWrittenStretchIsRefusedAndNoCountIsNoSpeed) {
  const struct {
    int bytes;
    int status;  // 0: taken as a revolution
  } cases[] = {{8185, 0}, {8190, lab::kNoDrive}, {8197, lab::kNoDrive}, {0, lab::kStopped}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    try {
      lab::check_capacity(c.bytes, 3, "track 1");
      EXPECT_EQ(c.status, 0);
    } catch (const lab::Error& e) {
      EXPECT_EQ(e.status(), c.status) << e.what();
      const bool says_speed = std::string(e.what()).find(
                                  "slower than about 281.5 rpm at density 3") != std::string::npos;
      EXPECT_EQ(says_speed, c.status == lab::kNoDrive) << e.what();
    }
  }
}

}  // namespace
