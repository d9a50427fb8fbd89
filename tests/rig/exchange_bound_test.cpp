// Exchanges far longer than the adapter's wait bound: a stream whose every edge comes in time
// is taken whole however long it lasts, one at a pace the drive does not keep ends as the
// library's call does, and the rig goes on from there (time passes, the next calls work).
#include <gtest/gtest.h>

#include <vector>

#include "current_rig.h"
#include "session.h"
#include "test_programs.h"

namespace {

using emu::kTicksPerMicrosecond;
using emu::kTicksPerMillisecond;
using rigtest::Bytes;
using rigtest::Session;

// The slow stream program (tests/programs/slow_stream.s): `count` bytes 0, 1, ... a bit every
// `bit_us` microseconds, then the acknowledge byte $A5.
std::vector<std::uint8_t> slow_stream_program(unsigned bit_us, std::uint8_t count) {
  using namespace test_programs;
  std::vector<std::uint8_t> p = with_byte(slow_stream, slow_stream_count, count);
  p = with_byte(p, slow_stream_latch_lo, (std::uint8_t)((bit_us - 1) & 0xFF));
  return with_byte(p, slow_stream_latch_hi, (std::uint8_t)((bit_us - 1) >> 8));
}

// Every SRQ edge comes well inside the wait bound (a bit every 300 µs under 1 ms; as a bit
// every 65 ms under the library's second), the whole stream takes far longer than 64 bounds:
// the library takes it whole, and so does the rig.
TEST(ExchangeLongerThanItsBounds, SlowButTimelyStreamIsTakenWholeAndTheRigGoesOn) {
  constexpr std::uint8_t kCount = 200;
  emu::RigOptions o;
  o.timing.wait_timeout = kTicksPerMillisecond;
  std::unique_ptr<emu::Rig> rig = testsupport::make_current_rig(o);
  ASSERT_TRUE(testsupport::open_driver());
  const std::vector<std::uint8_t> program = slow_stream_program(300, kCount);
  ASSERT_EQ(cbm_upload(fd, 8, 0x0300, program.data(), program.size()), (int)program.size());
  ASSERT_EQ(cbm_exec_command(fd, 8, "M-E\x00\x03", 5), 0);

  Bytes got(kCount);
  const emu::Tick t0 = rig->now();
  EXPECT_EQ(cbm_srq_burst_read_track(fd, got.data(), kCount), kCount);
  EXPECT_GT(rig->now() - t0, 64 * o.timing.wait_timeout) << "not longer than the old guard";
  Bytes sent(kCount);
  for (unsigned i = 0; i < kCount; i++) sent[i] = (unsigned char)i;
  EXPECT_EQ(got, sent);
  EXPECT_TRUE(!rig->link_trace().empty() && rig->link_trace().back().byte == 0xA5)
      << "the acknowledge byte";

  // Time passes on the rig after the call, and the drive answers again.
  EXPECT_EQ(cbm_reset(fd), 0);
  char status[40];
  EXPECT_EQ(cbm_device_status(fd, 8, status, sizeof status), 73);
  testsupport::close_current_rig(rig);
}

// A write stream sent at a fixed spacing of 0.3 wait bounds: the drive's window for a next
// byte has run out long before, but the adapter does not wait for it and every one of its
// steps ends in time: the call ends as the library's does, with the acknowledge byte the
// drive sent once its window had run out, and the reset after it works.
TEST(ExchangeLongerThanItsBounds, SpacedWriteStreamThenResetLeavesAWorkingRig) {
  Session s;
  ASSERT_TRUE(s.started);
  emu::AdapterTiming& t = s.rig.adapter().timing();
  const emu::Tick bound = t.wait_timeout;
  t.wait_timeout = kTicksPerMillisecond;
  s.rig.set_write_stream_spacing(300 * kTicksPerMicrosecond);
  const emu::Tick t0 = s.rig.now();
  const int written = s.store(Bytes(256, 0x5A));
  EXPECT_GT(s.rig.now() - t0, 64 * t.wait_timeout);
  EXPECT_EQ(written, 256) << "the acknowledge byte came after the stream";
  s.rig.set_write_stream_spacing(0);
  t.wait_timeout = bound;

  EXPECT_EQ(cbm_reset(fd), 0);
  ASSERT_TRUE(rigtest::upload_and_start());
  Bytes data(256);
  for (size_t i = 0; i < data.size(); i++) data[i] = (unsigned char)(i * 29 + 3);
  EXPECT_EQ(s.store(data), 256);
  EXPECT_EQ(s.fetch().bytes, data);
}

// A healthy loopback store under a wait bound of 20 µs: the drive toggles CLK for every byte
// inside the bound, so the whole stream goes across (in 11 ms, over 500 bounds), but its
// acknowledge byte comes only once the drive's window for a next byte has run out, later
// than 20 µs after ATN: that wait ends the call with the library's time-out result. The rig
// goes on from there.
TEST(ExchangeLongerThanItsBounds, HealthyStreamUnderA20MicrosecondBound) {
  Session s;
  ASSERT_TRUE(s.started);
  emu::AdapterTiming& t = s.rig.adapter().timing();
  const emu::Tick bound = t.wait_timeout;
  t.wait_timeout = 20 * kTicksPerMicrosecond;
  Bytes data(256);
  for (size_t i = 0; i < data.size(); i++) data[i] = (unsigned char)(255 - i);
  const emu::Tick t0 = s.rig.now();
  EXPECT_EQ(s.store(data), 0);
  EXPECT_GT(s.rig.now() - t0, 64 * t.wait_timeout);
  Bytes stored(data.size());
  for (size_t i = 0; i < stored.size(); i++)
    stored[i] = s.rig.drive().peek((std::uint16_t)(0x0600 + i));
  EXPECT_EQ(stored, data) << "the drive took the whole stream";
  EXPECT_EQ(s.rig.bus().host_holds(), 0) << "the lines let go";
  t.wait_timeout = bound;

  EXPECT_EQ(cbm_reset(fd), 0);
  ASSERT_TRUE(rigtest::upload_and_start());
  EXPECT_EQ(s.store(data), 256);
  EXPECT_EQ(s.fetch().bytes, data);
}

// A parallel track read of 8,192 bytes under a wait bound of 1 ms: a byte every 26-32 µs for
// a quarter of a second, four times the old guard.
TEST(ExchangeLongerThanItsBounds, LongParallelTrackReadIsTakenWhole) {
  const int mode = use_floppycode_srq, type = drivetype;
  for (const emu::DriveModel model : {emu::DriveModel::k1541, emu::DriveModel::k1571}) {
    SCOPED_TRACE(model == emu::DriveModel::k1541 ? "1541" : "1571");
    std::unique_ptr<emu::Rig> rig = testsupport::start_program(testsupport::options_for(model));
    motor_on(fd);
    send_vesk_cmd(fd, CMD_READ_TRACK_NOWAIT, nullptr, 0);
    burst_read(fd);  // the start byte
    rig->adapter().timing().wait_timeout = kTicksPerMillisecond;
    Bytes got(8192);
    const emu::Tick t0 = rig->now();
    EXPECT_EQ(burst_read_track(fd, got.data(), (unsigned)got.size()), (int)got.size());
    EXPECT_GT(rig->now() - t0, 64 * kTicksPerMillisecond);
    EXPECT_TRUE(!rig->link_trace().empty() && rig->link_trace().back().byte == 0)
        << "the acknowledge byte";
    EXPECT_EQ(cbm_reset(fd), 0);
    testsupport::close_current_rig(rig);
  }
  use_floppycode_srq = mode;
  drivetype = type;
}

}  // namespace
