#include "emu/dos/dos_stand_in.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drive_models.h"
#include "emu/chips/via6522.h"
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

std::vector<std::uint8_t> bytes_then_cr(std::vector<std::uint8_t> bytes) {
  bytes.push_back(0x0D);
  return bytes;
}

TEST(Dos, MemoryReadSendsTheBytesThenACarriageReturnThenTheStatus) {
  Drive d(DriveModel::k1541);
  d.cmd({'M', '-', 'W', 0x10, 0x05, 0x03, 0x11, 0x22, 0x33});
  d.cmd({'M', '-', 'R', 0x10, 0x05, 0x03});
  EXPECT_EQ(d.m.dos().talk(), bytes_then_cr({0x11, 0x22, 0x33}));
  EXPECT_EQ(d.status(), "00, OK,00,00");
  d.cmd({'M', '-', 'R', 0x11, 0x05});  // no count: one byte
  EXPECT_EQ(d.m.dos().talk(), bytes_then_cr({0x22}));
  d.cmd({'M', '-', 'R', 0x12, 0x05, 0x01});
  EXPECT_EQ(d.m.dos().talk(), bytes_then_cr({0x33}));
}

TEST(Dos, MemoryReadCountsAndTheCarriageReturnWithEoi) {
  struct Case {
    std::uint8_t count;
    std::size_t bytes;
    const char* next_status;  // the status read that follows the whole reply
  };
  const Case cases[] = {
      {0x00, 256, "00, OK,00,00"},
      {0xFE, 254, "00, OK,00,00"},
      {0xFF, 255, ""},  // only the CR
      {0x02, 2, "00, OK,00,00"},
  };
  for (const Case& c : cases) {
    Drive d(DriveModel::k1571);
    for (int i = 0; i < 256; ++i)
      d.m.poke(static_cast<std::uint16_t>(0x0400 + i), static_cast<std::uint8_t>(i));
    d.cmd({'M', '-', 'R', 0x00, 0x04, c.count});
    bool eoi = true;
    const auto first = d.m.dos().talk(c.bytes, &eoi);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->size(), c.bytes) << int(c.count);
    EXPECT_FALSE(eoi) << "the data bytes end without EOI, count " << int(c.count);
    EXPECT_EQ(first->back(), static_cast<std::uint8_t>(c.bytes - 1));
    EXPECT_EQ(d.m.dos().talk(5, &eoi), std::vector<std::uint8_t>{0x0D}) << int(c.count);
    EXPECT_TRUE(eoi);
    EXPECT_EQ(d.status(), c.next_status) << int(c.count);
    EXPECT_EQ(d.status(), "00, OK,00,00");
  }
}

TEST(Dos, AReplyReadInPartGoesOnAtTheNextReadUntilTheNextCommand) {
  Drive d(DriveModel::k1541);
  d.cmd({'M', '-', 'W', 0x00, 0x05, 0x04, 0xA1, 0xA2, 0xA3, 0xA4});
  d.cmd({'M', '-', 'R', 0x00, 0x05, 0x04});
  EXPECT_EQ(d.m.dos().talk(1), std::vector<std::uint8_t>{0xA1});
  EXPECT_EQ(d.m.dos().talk(2), (std::vector<std::uint8_t>{0xA2, 0xA3}));
  EXPECT_EQ(d.m.dos().talk(), bytes_then_cr({0xA4}));
  // One byte read of a one-byte reply, as the bump's poll does: the CR stays pending for
  // the next read, and the next command drops it.
  d.cmd({'M', '-', 'R', 0x01, 0x05});
  EXPECT_EQ(d.m.dos().talk(1), std::vector<std::uint8_t>{0xA2});
  EXPECT_EQ(d.status(), "");
  d.cmd({'M', '-', 'R', 0x01, 0x05});
  EXPECT_EQ(d.m.dos().talk(1), std::vector<std::uint8_t>{0xA2});
  d.cmd("I");
  EXPECT_EQ(d.status(), "21,READ ERROR,18,00");
}

// The DOS's command buffer at $0200 holds the command as it came; "M-W" copies its count's
// bytes from $0206, whatever they are.
TEST(Dos, MemoryWriteTakesExactlyItsCountFromTheCommandBuffer) {
  Drive d(DriveModel::k1541);
  // A data byte $0D at the end is data, not the command's end.
  d.cmd({'M', '-', 'W', 0x00, 0x05, 0x02, 0x41, 0x0D});
  EXPECT_EQ(d.m.peek(0x0500), 0x41);
  EXPECT_EQ(d.m.peek(0x0501), 0x0D);
  // A count beyond the bytes sent: the rest comes from what the last command left there.
  d.cmd({'M', '-', 'W', 0x10, 0x05, 0x06, 0x51, 0x52, 0x53, 0x54, 0x55, 0x56});
  d.cmd({'M', '-', 'W', 0x20, 0x05, 0x05, 0x61, 0x62});
  const std::vector<std::uint8_t> want = {0x61, 0x62, 0x53, 0x54, 0x55};
  for (std::size_t i = 0; i < want.size(); ++i)
    EXPECT_EQ(d.m.peek(static_cast<std::uint16_t>(0x0520 + i)), want[i]) << i;
  EXPECT_EQ(d.m.peek(0x0525), 0x00);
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
  EXPECT_EQ(d.m.via2().peek(Via6522::kT1lH), 0x40);  // the job loop's latch in 1571 mode
  d.cmd("U0>M0");
  EXPECT_FALSE(d.m.fast());
  EXPECT_EQ(d.m.via2().peek(Via6522::kT1lH), 0x3A);
  EXPECT_EQ(d.status(), "00, OK,00,00");

  // The 1541's DOS takes "U0" as its own command (restore the user jump table) and does
  // not look at the rest.
  Drive old(DriveModel::k1541);
  old.cmd("U0>M0");
  EXPECT_EQ(old.status(), "00, OK,00,00");
  EXPECT_EQ(old.m.via2().peek(Via6522::kT1lH), 0x3A);
}

// From track 18 (after "I"): the seek to the job's track 1, a pause, the result, then the
// steps against the stop, one half-track per job loop interrupt (every $3A02 cycles).
TEST(Dos, BumpStepsToTrack1GivesItsResultAndStepsOnAgainstTheStop) {
  Drive d(DriveModel::k1571);
  d.cmd("I");
  d.cmd({'M', '-', 'W', 0x06, 0x00, 0x02, 0x01, 0x00});
  d.cmd({'M', '-', 'W', 0x00, 0x00, 0x01, 0xC0});
  const Tick start = d.m.now();
  Tick result_at = 0;
  while (d.m.now() - start < 2100 * kMs) {
    d.run_for(kMs);
    if (result_at == 0 && d.m.peek(0x00) != 0xC0) result_at = d.m.now() - start;
  }
  EXPECT_EQ(d.m.peek(0x00), 0x01);
  // 34 steps and 0.1 s after the first interrupt: 40 periods of 14.85 ms, plus up to one
  // period until the first.
  EXPECT_GE(result_at, 594 * kMs);
  EXPECT_LE(result_at, 610 * kMs);
  EXPECT_EQ(d.m.disk().halftrack(), 2);
  EXPECT_EQ(d.m.peek(0x22), 1);
  EXPECT_EQ(d.m.via2().port_b_output() & 0x03, 0);  // stepper phase 0 at track 1
  EXPECT_NE(d.m.via2().port_b_output() & 0x04, 0);  // motor on
  d.cmd({'M', '-', 'R', 0x0F, 0x18});
  const auto pa = d.m.dos().talk();
  ASSERT_TRUE(pa);
  EXPECT_EQ(pa->at(0) & 0x01, 0);  // VIA1 PA0: the track-0 sense
}

// "UJ": the DOS starts again from its reset routine: chips as the DOS sets them up, the job
// queue cleared, the version message.
TEST_P(Version, UjResetsTheDosWithTheVersionMessage) {
  Drive d(GetParam().model);
  d.status();
  d.cmd({'M', '-', 'W', 0x00, 0x00, 0x01, 0xB0});  // a job left pending
  d.m.via2().write(Via6522::kPcr, 0x00);
  d.cmd("UJ");
  EXPECT_EQ(d.status(), GetParam().version);
  EXPECT_EQ(d.m.peek(0x00), 0x00);
  EXPECT_EQ(d.m.via2().pcr(), 0xEC);  // SOE off, as at power-on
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
