/*
 * Drives a simulated floppy controller through its registers and its index input, and checks the
 * status bits, the track register and the step times of head-moving commands. Each test resets its
 * own controller, writes a command, moves time on with advance_to and reads the status back. Two
 * clocks matter: steps fall due at ticks, while spin-up, a failing verify and motor-off are
 * counted in index pulses, which the tests must deliver by hand in rising time order.
 */
#include "emu/chips/wd1770.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace emu {
namespace {

using enum Wd1770::Reg;
// One register address serves both ways: a write gives a command, a read returns the status.
constexpr std::uint8_t kStatus = kStatusCommand;

// One index pulse at the start of `t`, 4 ms long, as the machine delivers them.
void index_pulse(Wd1770& fdc, Tick t) {
  fdc.advance_to(t);
  fdc.set_index(true);
  fdc.advance_to(t + 4 * kTicksPerMillisecond);
  fdc.set_index(false);
}

Tick revolution(int n) { return static_cast<Tick>(n) * kTicksPerRevolution; }

TEST(Wd1770, SeekWithSpinUpWaitsSixIndexPulsesThenShowsTheIndex) {
  Wd1770 fdc;
  fdc.reset();
  fdc.write(kStatus, 0x10);  // seek, spin-up, no verify, 6 ms; track 0 -> data 0
  EXPECT_EQ(fdc.read(kStatus) & (Wd1770::kStatusBusy | Wd1770::kStatusMotorOn), 0x81);
  for (int i = 1; i <= 5; ++i) {
    index_pulse(fdc, revolution(i));
    EXPECT_EQ(fdc.read(kStatus) & Wd1770::kStatusBusy, 1) << "after pulse " << i;
  }
  // The sixth pulse is split by hand, because Busy must drop on its rising edge, while the index
  // level can still be read as high.
  fdc.advance_to(revolution(6));
  fdc.set_index(true);
  const std::uint8_t done = fdc.read(kStatus);
  EXPECT_EQ(done & Wd1770::kStatusBusy, 0);
  EXPECT_EQ(done & Wd1770::kStatusSpinUp, Wd1770::kStatusSpinUp);
  EXPECT_EQ(done & Wd1770::kStatusIndex, Wd1770::kStatusIndex) << "hole under the sensor";
  EXPECT_EQ(done & Wd1770::kStatusTrack0, Wd1770::kStatusTrack0);
  fdc.advance_to(revolution(6) + 4 * kTicksPerMillisecond);
  fdc.set_index(false);
  EXPECT_EQ(fdc.read(kStatus) & Wd1770::kStatusIndex, 0);
  // The motor-off countdown runs on index pulses, so it leaves no timed event pending.
  EXPECT_EQ(fdc.next_event_tick(), kNever);
}

// Index bit during Busy: taken as the live input (datasheet reading).
TEST(Wd1770, IndexBitIsLiveWhileSpinningUp) {
  Wd1770 fdc;
  fdc.reset();
  fdc.write(kStatus, 0x10);
  fdc.set_index(true);
  EXPECT_EQ(fdc.read(kStatus) & 0x03, 0x03);
  fdc.set_index(false);
  EXPECT_EQ(fdc.read(kStatus) & 0x03, 0x01);
}

TEST(Wd1770, SeekStepsAtTheStepRate) {
  struct Case {
    std::uint8_t command;
    std::uint8_t from, to;
    Tick step;
  };
  // The low two command bits pick the step rate. For 10 to 7 at 30 ms, the three steps fall 30, 60
  // and 90 ms after tick 1000, and Busy drops with the last.
  const Case cases[] = {
      {0x18, 0, 3, 6 * kTicksPerMillisecond},  // h = 1: no spin-up wait
      {0x1B, 10, 7, 30 * kTicksPerMillisecond},
      {0x19, 5, 5, 12 * kTicksPerMillisecond},  // already there: no step
  };
  for (const auto& c : cases) {
    Wd1770 fdc;
    fdc.reset();
    fdc.write(kTrack, c.from);
    fdc.write(kData, c.to);
    fdc.advance_to(1000);
    fdc.write(kStatus, c.command);
    const int steps = c.from > c.to ? c.from - c.to : c.to - c.from;
    for (int i = 1; i <= steps; ++i) {
      fdc.advance_to(1000 + i * c.step - 1);
      EXPECT_EQ(fdc.next_event_tick(), 1000 + i * c.step) << "cmd " << int{c.command};
      EXPECT_EQ(fdc.read(kStatus) & Wd1770::kStatusBusy, 1);
    }
    fdc.advance_to(1000 + steps * c.step);
    EXPECT_EQ(fdc.read(kStatus) & Wd1770::kStatusBusy, 0) << "cmd " << int{c.command};
    EXPECT_EQ(fdc.read(kTrack), c.to);
    EXPECT_EQ(fdc.read(kStatus) & Wd1770::kStatusMotorOn, Wd1770::kStatusMotorOn);
  }
}

TEST(Wd1770, MotorOnDropsAfterTenIdleRevolutions) {
  Wd1770 fdc;
  fdc.reset();
  fdc.write(kStatus, 0x18);  // done at once: track 0 -> 0
  ASSERT_EQ(fdc.read(kStatus) & Wd1770::kStatusBusy, 0);
  for (int i = 1; i <= 9; ++i) index_pulse(fdc, revolution(i));
  EXPECT_TRUE(fdc.motor_on());
  // A command while the motor still runs does not wait for spin-up.
  fdc.write(kStatus, 0x10);
  EXPECT_EQ(fdc.read(kStatus) & Wd1770::kStatusBusy, 0);
  // Pulse 10 counts as the first idle one after the new command, so pulse 18 is the ninth and
  // pulse 19 the tenth, which stops the motor.
  for (int i = 10; i <= 18; ++i) index_pulse(fdc, revolution(i));
  EXPECT_TRUE(fdc.motor_on()) << "the idle count restarts with each command";
  index_pulse(fdc, revolution(19));
  EXPECT_FALSE(fdc.motor_on());
  EXPECT_EQ(fdc.read(kStatus) & Wd1770::kStatusMotorOn, 0);
  fdc.write(kStatus, 0x10);
  EXPECT_EQ(fdc.read(kStatus) & Wd1770::kStatusBusy, 1) << "spin-up again";
}

TEST(Wd1770, VerifyFindsNoIdFieldAndCommandsWaitWhileBusy) {
  Wd1770 fdc;
  fdc.reset();
  fdc.set_write_protect(true);
  fdc.write(kStatus, 0x0C);  // restore, h = 1, verify
  EXPECT_EQ(fdc.read(kStatus) & Wd1770::kStatusWriteProtect, Wd1770::kStatusWriteProtect);
  // The data register is loaded with 9 so that a seek wrongly accepted during Busy would show up
  // as track 9 instead of 0 below.
  fdc.write(kData, 9);
  fdc.write(kStatus, 0x18);  // ignored: Busy
  for (int i = 1; i <= 4; ++i) index_pulse(fdc, revolution(i));
  EXPECT_EQ(fdc.read(kStatus) & Wd1770::kStatusBusy, 1);
  // With no ID field found, the fifth index pulse ends the verify: Busy clears and the seek error
  // is set.
  index_pulse(fdc, revolution(5));
  const std::uint8_t s = fdc.read(kStatus);
  EXPECT_EQ(s & (Wd1770::kStatusBusy | Wd1770::kStatusSeekError), Wd1770::kStatusSeekError);
  EXPECT_EQ(fdc.read(kTrack), 0);
  fdc.write(kStatus, 0xD0);  // force interrupt: idle, type I status
  EXPECT_EQ(fdc.read(kStatus) & Wd1770::kStatusBusy, 0);
}

}  // namespace
}  // namespace emu
