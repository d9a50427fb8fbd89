// The parallel drive programs on a 1541 and a 1571 with the cable: their byte routines and
// housekeeping commands, driven through the host module's own operations.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <string>
#include <vector>

#include "current_rig.h"
#include "drive.h"
#include "drive_models.h"
#include "emu/rig.h"
#include "frame.h"

namespace {

using emu::DriveModel;

constexpr std::uint16_t kVia2PortB = 0x1C00;

class ParallelProgram : public ::testing::TestWithParam<DriveModel> {
 protected:
  void SetUp() override { rig_ = testsupport::start_program(testsupport::options_for(GetParam())); }
  void TearDown() override { testsupport::close_current_rig(rig_); }
  std::uint8_t port_b() { return rig_->drive().via2().peek(0); }
  // Stepper phase writes of VIA2 port B, recorded from the drive's own accesses.
  std::unique_ptr<emu::Rig> rig_;
};

TEST_P(ParallelProgram, LinkTestCountsAndEndsOnZero) {
  send_vesk_cmd(fd, CMD_LINK_TEST, nullptr, 0);
  std::array<unsigned char, 257> got{};
  burst_read_n(fd, got.data(), got.size());
  for (int i = 0; i < 256; ++i) ASSERT_EQ(got[i], i) << "position " << i;
  EXPECT_EQ(got[256], 0);
}

TEST_P(ParallelProgram, DumpMemoryRightAfterTheUploadGivesTheProgramThenRamThenZero) {
  send_vesk_cmd(fd, CMD_DUMP_MEMORY, nullptr, 0);
  std::vector<unsigned char> got(1281);
  burst_read_n(fd, got.data(), static_cast<unsigned>(got.size()));
  for (int i = 0; i < floppybytes; ++i) ASSERT_EQ(got[i], floppy_code[i]) << "offset " << i;
  for (int i = floppybytes; i < 1280; ++i) {
    ASSERT_EQ(got[i], rig_->drive().peek(static_cast<std::uint16_t>(0x300 + i))) << i;
  }
  EXPECT_EQ(got[1280], 0);
}

TEST_P(ParallelProgram, PortStatusAndPortBits) {
  motor_on(fd);  // $F3 / $0C: motor and LED on, density and phase untouched
  const std::uint8_t before = port_b();
  set_bitrate(fd, 3);
  EXPECT_EQ(port_b() & 0x9F, before & 0x9F);
  send_vesk_cmd(fd, CMD_READ_PORT_STATUS, nullptr, 0);
  const int status = burst_read(fd);
  EXPECT_EQ(status & 0x6C, 0x6C) << std::hex << status;  // bits 2, 3, 5, 6
  motor_off(fd);
  EXPECT_EQ(port_b() & 0x0C, 0);
  EXPECT_EQ(port_b() & 0x63, (before & 0x03) | 0x60);
}

// The stepper phase changes the drive makes while it carries out one step command, in drive
// cycles (the tick of each change over the length of a cycle at the drive's clock).
struct PhaseChange {
  std::uint64_t cycle;
  int phase;
};

std::vector<PhaseChange> step_and_watch(emu::Rig& rig, int target) {
  const std::size_t before = rig.stepper_changes().size();
  step_to_halftrack(fd, target);  // returns with the acknowledge byte, after the last delay
  const emu::Tick cycle = rig.drive().fast() ? emu::kTicksPerCycle2MHz : emu::kTicksPerCycle1MHz;
  std::vector<PhaseChange> changes;
  for (std::size_t i = before; i < rig.stepper_changes().size(); ++i) {
    changes.push_back({rig.stepper_changes()[i].tick / cycle, rig.stepper_changes()[i].phase});
  }
  return changes;
}

TEST_P(ParallelProgram, StepHalftrackWritesOnePhasePerHalfTrackAndWaitsOutEachStep) {
  motor_on(fd);
  EXPECT_TRUE(step_and_watch(*rig_, 36).empty());  // already there: nothing touched

  struct Case {
    int target;
    int direction;
  };
  // From 36 in each case: two steps inward, three outward (the rig is made anew per case).
  for (const Case c : {Case{38, +1}, Case{33, -1}}) {
    SetUp();
    motor_on(fd);
    const int start_phase = port_b() & 3;
    const std::vector<PhaseChange> steps = step_and_watch(*rig_, c.target);
    ASSERT_EQ(steps.size(), static_cast<std::size_t>(std::abs(c.target - 36))) << c.target;
    for (std::size_t i = 0; i < steps.size(); ++i) {
      EXPECT_EQ(steps[i].phase, (start_phase + c.direction * static_cast<int>(i + 1)) & 3);
      // Each step waits out the delay with the count 4 before the next phase change.
      if (i > 0) {
        EXPECT_EQ(steps[i].cycle - steps[i - 1].cycle, 8260u) << c.target;
      }
    }
    EXPECT_EQ(rig_->drive().peek(0xC2), c.target);
    EXPECT_EQ(rig_->drive().disk().halftrack(), c.target);
  }
}

TEST_P(ParallelProgram, LeaveSendsNothingAndTheDosAnswersAgain) {
  send_vesk_cmd(fd, CMD_LEAVE, nullptr, 0);
  rig_->sleep(50 * emu::kTicksPerMillisecond);
  EXPECT_TRUE(rig_->drive().dos().serving());
  EXPECT_EQ(rig_->drive().peek(0x22), 18);
  char status[64] = {};
  cbm_device_status(fd, drive, status, sizeof status);
  EXPECT_EQ(std::string(status), "00, OK,00,00");
}

TEST_P(ParallelProgram, MotorSwitchesTakeHalfASecondOfRigTime) {
  for (void (*op)(CBM_FILE) : {&motor_on, &motor_off}) {
    const emu::Tick start = rig_->now();
    op(fd);
    EXPECT_GE(rig_->now() - start, 500 * emu::kTicksPerMillisecond);
  }
}

TEST_P(ParallelProgram, ResetRestartsTheProgramInMemoryWhichThenAnswersAgain) {
  testing::internal::CaptureStdout();
  const int result = reset_floppy(fd, drive);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(result, 0);
  EXPECT_EQ(out, "drive reset...\n");
  EXPECT_EQ(rig_->drive().peek(0xC2), 36);
  EXPECT_EQ(rig_->drive().disk().halftrack(), 36);
  // reset_floppy reads nothing after its "M-E": the restarted program's start-up
  // acknowledge byte is the caller's to take before the next frame.
  burst_read(fd);
  testing::internal::CaptureStdout();
  EXPECT_EQ(test_par_port(fd), 1);
  testing::internal::GetCapturedStdout();
}

INSTANTIATE_TEST_SUITE_P(BothDrives, ParallelProgram, testsupport::both_models(),
                         testsupport::ModelName());

}  // namespace
