// Head, motor and density commands: exact frames, the reply read, the settle time.
#include "fixture.h"

using dbl::Fn;

namespace {

// Each command's calls in order: the frame write, the reply read, then any sleep.
struct Exchange {
  Bytes frame;
  Fn read;
  // Zero for the single-byte read functions, which take no length; 2 for the capacity reply.
  long read_len;
  // Zero means that no sleep may follow: the exchange must then end after two calls.
  long sleep_ms;
};

void expect_exchange(const Exchange& e, bool srq) {
  // Guards the indexing below. A failed ASSERT returns only from this helper, so the caller's loop
  // goes on with its next row.
  ASSERT_GE(dbl::calls.size(), 2u);
  EXPECT_EQ(dbl::calls[0].fn, srq ? Fn::srq_write_n : Fn::par_write_n);
  EXPECT_EQ(dbl::calls[0].bytes, e.frame);
  EXPECT_EQ(dbl::calls[1].fn, e.read);
  EXPECT_EQ(dbl::calls[1].b, e.read_len);
  if (e.sleep_ms) {
    ASSERT_EQ(dbl::calls.size(), 3u);
    EXPECT_EQ(dbl::calls[2].fn, Fn::msleep);
    EXPECT_EQ(dbl::calls[2].a, e.sleep_ms);
  } else {
    EXPECT_EQ(dbl::calls.size(), 2u);
  }
}

}  // namespace

TEST_F(DriveTest, SetDensityFramesPerLink) {
  struct Case {
    int mode;
    unsigned char d;
    Bytes args;
  };
  // The first argument depends on the link: the density itself over SRQ, but 0xB1, 0xB5, 0xB7 or
  // 0xB9 for densities 0 to 3 over parallel. The last is the density shifted left by five, so 3
  // gives 0x60, and 0x9F is the complement of 0x60.
  const Case cases[] = {
      {0, 3, {0xB9, 0x9F, 0x60}}, {2, 3, {0x03, 0x9F, 0x60}}, {1, 3, {0x03, 0x9F, 0x60}},
      {0, 0, {0xB1, 0x9F, 0x00}}, {2, 0, {0x00, 0x9F, 0x00}}, {0, 1, {0xB5, 0x9F, 0x20}},
      {0, 2, {0xB7, 0x9F, 0x40}}, {2, 2, {0x02, 0x9F, 0x40}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " density " << int(c.d));
    // Clears the calls of the previous row. It also sets the mode back to 2, so the row's mode has
    // to be assigned after it.
    SetUp();
    use_floppycode_srq = c.mode;
    EXPECT_EQ(set_density(fd, c.d), c.d);
    expect_exchange({frame(CMD_SELECT_DENSITY, c.args), c.mode ? Fn::srq_read : Fn::par_read, 0, 0},
                    c.mode);
  }
}

TEST_F(DriveTest, SetBitrateFrames) {
  const Bytes value = {0x00, 0x20, 0x40, 0x60};
  for (unsigned char d = 0; d < 4; d++) {
    SetUp();
    EXPECT_EQ(set_bitrate(fd, d), d);
    expect_exchange({frame(CMD_SET_PORT_BITS, {0x9F, value[d]}), Fn::srq_read, 0, 0}, true);
  }
}

TEST_F(DriveTest, DefaultBitrateFollowsTheTrackZones) {
  struct Case {
    int halftrack;
    int density;
  };
  // The rows stand on both sides of each change: 35/36, 49/50, 61/62 and 71/72. A half-track is
  // twice the track number, so 36 is track 18. From 72 on the density is 2 again, and 85 is the
  // last half-track accepted.
  const Case cases[] = {{0, 0},  {2, 3},  {34, 3}, {35, 3}, {36, 2}, {37, 2}, {49, 2},
                        {50, 1}, {61, 1}, {62, 0}, {71, 0}, {72, 2}, {85, 2}};
  const Bytes value = {0x00, 0x20, 0x40, 0x60};
  for (Case c : cases) {
    SCOPED_TRACE(c.halftrack);
    SetUp();
    EXPECT_EQ(set_default_bitrate(fd, c.halftrack), c.density);
    expect_exchange(
        {frame(CMD_SET_PORT_BITS, {0x9F, value[(size_t)c.density]}), Fn::srq_read, 0, 0}, true);
  }
}

// 4 is the first density and 86 the first half-track past the end. The result -1 cannot be
// mistaken for a density, as those run from 0 to 3.
TEST_F(DriveTest, ArgumentsOutsideTheTablesSendNothing) {
  EXPECT_EQ(set_density(fd, 4), -1);
  EXPECT_EQ(set_density(fd, 255), -1);
  EXPECT_EQ(set_bitrate(fd, 4), -1);
  EXPECT_EQ(set_default_bitrate(fd, 86), -1);
  EXPECT_EQ(set_default_bitrate(fd, 1000), -1);
  EXPECT_EQ(set_default_bitrate(fd, -1), -1);
  EXPECT_EQ(set_default_bitrate(fd, -2), -1);
  EXPECT_TRUE(dbl::calls.empty());
}

TEST_F(DriveTest, MotorAndStepperPhaseSettle) {
  struct Case {
    void (*op)(CBM_FILE);
    Bytes args;
  };
  // The first argument has zeros exactly where the field lies: 0xF3 for bits 2 and 3, which
  // motor_on gives as 0x0C, and 0xFC for the two lowest bits, given as 2.
  const Case cases[] = {
      {motor_on, {0xF3, 0x0C}}, {motor_off, {0xF3, 0x00}}, {set_full_track, {0xFC, 0x02}}};
  for (const Case& c : cases) {
    for (int mode : {0, 2}) {
      SetUp();
      use_floppycode_srq = mode;
      c.op(fd);
      expect_exchange(
          {frame(CMD_SET_PORT_BITS, c.args), mode ? Fn::srq_read : Fn::par_read, 0, 500}, mode);
    }
  }
}

TEST_F(DriveTest, StepSendsTheLowByteAndNeverZero) {
  struct Case {
    int halftrack;
    unsigned char sent;
  };
  // Only an argument of 0 is replaced by 1, and that is decided before the cut to one byte: 0x124
  // goes out as 0x24, and 256 as 0.
  for (Case c : {Case{0, 1}, Case{1, 1}, Case{36, 0x24}, Case{84, 84}, Case{255, 255}, Case{256, 0},
                 Case{0x124, 0x24}}) {
    SCOPED_TRACE(c.halftrack);
    SetUp();
    step_to_halftrack(fd, c.halftrack);
    expect_exchange({frame(CMD_STEP_HALFTRACK, {c.sent}), Fn::srq_read, 0, 0}, true);
  }
}

TEST_F(DriveTest, TrackCapacityIsLowThenHighByte) {
  struct Case {
    unsigned char lo, hi;
    int bytes;
  };
  // 0x10 + 2 * 256 = 528, and 0xC7 + 0x1E * 256 = 7879. Two bytes of 0xFF must give 65535, which a
  // sign-extended byte would spoil.
  for (Case c : {Case{0x10, 0x02, 528}, Case{0xFF, 0xFF, 65535}, Case{0x00, 0x00, 0},
                 Case{0xC7, 0x1E, 7879}}) {
    SetUp();
    use_floppycode_srq = 0;
    dbl::queue({c.lo, c.hi});
    EXPECT_EQ(track_capacity(fd), c.bytes);
    expect_exchange({frame(CMD_MEASURE_CAPACITY), Fn::par_read_n, 2, 0}, false);
  }
}
