#include "emu/dos/dos_stand_in.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drive_models.h"
#include "test_programs.h"
#include "tests/emu/machine/drive_fixture.h"

namespace emu {
namespace {

using testing::Drive;

constexpr Tick kMs = kTicksPerMillisecond;

struct ModelCase {
  DriveModel model;
  const char* version;
  char digit;
};

class Version : public ::testing::TestWithParam<ModelCase> {};

TEST_P(Version, ProbeThroughTheMessageRoutineYieldsTheVersionMessage) {
  Drive d(GetParam().model);
  EXPECT_EQ(d.status(), GetParam().version);  // after reset
  EXPECT_EQ(d.status(), "00, OK,00,00");      // reading it resets it
  ASSERT_TRUE(d.cmd({'M', '-', 'W', 0x00, 0x03, 0x05, 0xA9, 0x73, 0x4C, 0xC1, 0xE6}));
  ASSERT_TRUE(d.cmd({'M', '-', 'E', 0x00, 0x03}));
  EXPECT_FALSE(d.m.dos().serving());  // the probe runs on the drive's clock
  d.run_for(kMs);
  ASSERT_TRUE(d.m.dos().serving());
  const std::string text = d.status();
  EXPECT_EQ(text, GetParam().version);
  ASSERT_GT(text.size(), 18u);
  EXPECT_EQ(text[18], GetParam().digit);
  EXPECT_EQ(d.status(), "00, OK,00,00");
}

INSTANTIATE_TEST_SUITE_P(
    Models, Version,
    ::testing::Values(ModelCase{DriveModel::k1541, "73,CBM DOS V2.6 1541,00,00", '4'},
                      ModelCase{DriveModel::k1571, "73,CBM DOS V3.0 1571,00,00", '7'}),
    [](const ::testing::TestParamInfo<ModelCase>& info) {
      return testsupport::model_name(info.param.model);
    });

TEST(Dos, MemoryReadReturnsTheBytesOnceThenTheStatus) {
  Drive d(DriveModel::k1541);
  d.cmd({'M', '-', 'W', 0x10, 0x05, 0x03, 0x11, 0x22, 0x33});
  d.cmd({'M', '-', 'R', 0x10, 0x05, 0x03});
  EXPECT_EQ(d.m.dos().talk(), (std::vector<std::uint8_t>{0x11, 0x22, 0x33}));
  d.cmd({'M', '-', 'R', 0x11, 0x05});  // no count: one byte
  EXPECT_EQ(d.m.dos().talk(), (std::vector<std::uint8_t>{0x22}));
  EXPECT_EQ(d.status(), "00, OK,00,00");
}

TEST(Dos, CommandErrorsLandInTheStatus) {
  Drive d(DriveModel::k1571);
  d.status();
  const std::pair<std::vector<std::uint8_t>, std::string> cases[] = {
      {{'X'}, "31,SYNTAX ERROR,00,00"},
      {std::vector<std::uint8_t>(42, 'I'), "32,SYNTAX ERROR,00,00"},
      {{'I', '0', 0x0D}, "74,DRIVE NOT READY,18,00"},  // no disk in the drive
      {{'U', '0', '>', 'M', '7'}, "31,SYNTAX ERROR,00,00"},
  };
  for (const auto& [cmd, status] : cases) {
    EXPECT_TRUE(d.cmd(cmd));
    EXPECT_EQ(d.status(), status);
  }
  // A 41-byte command is still parsed.
  std::vector<std::uint8_t> m_w = {'M', '-', 'W', 0x00, 0x05, 35};
  m_w.resize(41, 0xEE);
  EXPECT_TRUE(d.cmd(m_w));
  EXPECT_EQ(d.status(), "00, OK,00,00");
  EXPECT_EQ(d.m.peek(0x0522), 0xEE);
}

TEST(Dos, InitialiseTakesTheHeadToTrack18) {
  Drive d(DriveModel::k1541);
  d.m.disk().set_halftrack(10);
  d.cmd("I");
  EXPECT_EQ(d.m.disk().halftrack(), 36);
  EXPECT_EQ(d.m.peek(0x22), 18);
  EXPECT_EQ(d.status(), "21,READ ERROR,18,00");
}

TEST(Dos, ModeCommandsSwitchTheClockOfThe1571Only) {
  Drive d(DriveModel::k1571);
  EXPECT_FALSE(d.m.fast());  // 1541 mode after reset
  d.cmd("U0>M1");
  EXPECT_TRUE(d.m.fast());
  EXPECT_EQ(d.m.via2().peek(0x07), 0x40);  // the job loop's latch in 1571 mode
  d.cmd("U0>M0");
  EXPECT_FALSE(d.m.fast());
  EXPECT_EQ(d.m.via2().peek(0x07), 0x3A);
  EXPECT_EQ(d.status(), "00, OK,00,00");

  Drive old(DriveModel::k1541);
  old.cmd("U0>M0");
  EXPECT_EQ(old.status(), "31,SYNTAX ERROR,00,00");
}

TEST(Dos, BumpJobEndsWithinOneJobLoopPeriodWithTheHeadOnTrack1) {
  Drive d(DriveModel::k1571);
  d.cmd({'M', '-', 'W', 0x06, 0x00, 0x02, 0x01, 0x00});
  d.cmd({'M', '-', 'W', 0x00, 0x00, 0x01, 0xC0});
  EXPECT_EQ(d.m.peek(0x00), 0xC0);
  // The DOS's job loop runs from VIA2 timer 1, latch $3A00: every $3A02 cycles = 14.85 ms.
  d.run_for(15 * kMs);
  d.cmd({'M', '-', 'R', 0x00, 0x00});
  EXPECT_EQ(d.m.dos().talk(), std::vector<std::uint8_t>{0x01});
  EXPECT_EQ(d.m.disk().halftrack(), 2);
  EXPECT_EQ(d.m.peek(0x22), 1);
  EXPECT_EQ(d.m.via2().port_b_output() & 0x03, 0);  // stepper phase 0 at track 1
  d.cmd({'M', '-', 'R', 0x0F, 0x18});
  const auto pa = d.m.dos().talk();
  ASSERT_TRUE(pa);
  EXPECT_EQ(pa->at(0) & 0x01, 0);  // VIA1 PA0: the track-0 sense
}

TEST(Dos, JobForDriveOneFails) {
  Drive d(DriveModel::k1541);
  d.cmd({'M', '-', 'W', 0x01, 0x00, 0x01, 0xC1});
  d.run_for(16 * kMs);
  EXPECT_EQ(d.m.peek(0x01), 0x0F);
}

TEST(Dos, ARunningProgramHoldsTheCpuAndTransactionsFail) {
  Drive d(DriveModel::k1541);
  d.upload(0x0300, test_programs::spin);
  d.exec(0x0300);
  d.run_for(5 * kMs);
  EXPECT_FALSE(d.m.dos().serving());
  EXPECT_FALSE(d.cmd("I"));
  EXPECT_FALSE(d.m.dos().talk().has_value());
  EXPECT_FALSE(d.m.stopped());
}

TEST(Dos, JumpToTheIdleEntryGivesTheCpuBack) {
  for (const auto model : {DriveModel::k1541, DriveModel::k1571}) {
    Drive d(model);
    d.upload(0x0300, test_programs::leave_to_dos);
    d.exec(0x0300);
    d.run_for(kMs);
    ASSERT_FALSE(d.m.stopped());
    EXPECT_TRUE(d.m.dos().serving());
    EXPECT_EQ(d.m.cpu_registers().s, 0x45);
    EXPECT_EQ(d.m.via1().pcr(), model == DriveModel::k1571 ? 0x03 : 0x01);
    EXPECT_EQ(d.status(), "00, OK,00,00");
  }
}

TEST(Dos, AnRtsFromTheTargetEndsTheCommand) {
  Drive d(DriveModel::k1541);
  d.upload(0x0300, test_programs::store_and_return);
  d.exec(0x0300);
  d.run_for(kMs);
  EXPECT_TRUE(d.m.dos().serving());
  EXPECT_EQ(d.m.peek(0x30), 0x42);
}

TEST(Dos, AJumpIntoAnyOtherRomAddressStopsTheDrive) {
  Drive d(DriveModel::k1571);
  d.run_program(test_programs::jump_to_rom, kMs);
  ASSERT_TRUE(testing::stopped_at(d.m, 0xC000));
  EXPECT_FALSE(d.m.dos().serving());
}

TEST(Dos, InterruptDuringAProgramRunsTheJobLoopAndReturns) {
  // CLI and a loop counting in $31: VIA2's timer 1 interrupts it; the DOS's IRQ routine runs
  // the bump and returns to the loop.
  Drive d(DriveModel::k1541);
  d.upload(0x0300, test_programs::count_with_irq);
  d.cmd({'M', '-', 'W', 0x00, 0x00, 0x01, 0xC0});
  d.exec(0x0300);
  d.run_for(16 * kMs);
  ASSERT_FALSE(d.m.stopped());
  EXPECT_FALSE(d.m.dos().serving());
  EXPECT_EQ(d.m.peek(0x00), 0x01);
  const std::uint8_t count = d.m.peek(0x31);
  d.run_for(kMs);
  EXPECT_NE(d.m.peek(0x31), count);
}

}  // namespace
}  // namespace emu
