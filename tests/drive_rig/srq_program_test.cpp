// The full SRQ program on a 1571, driven through the host module in SRQ mode: the bring-up
// with the defaults, the head, motor and density operations against the running program, and
// its track commands' exchanges, rewritten bytes and write stream.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drive.h"
#include "emu/chips/via6522.h"
#include "emu/disk/image.h"
#include "srq_host.h"
#include "track_host.h"

namespace {

using track_host::bytes_from;
using track_host::find_bits;
using track_host::kFiller;
using track_host::kStreamBytes;

constexpr std::uint16_t kCurrentHalftrack = 0xC2;

class SrqProgram : public ::testing::Test {
 protected:
  void TearDown() override {
    if (rig_) testsupport::close_current_rig(rig_);
  }
  void start(emu::RigOptions o = {}) { rig_ = srq_host::start_program(std::move(o)); }
  // On a freshly formatted disk, the motor on, at the density of track 18 where the head is.
  void start_on_blank_disk() {
    emu::RigOptions o;
    o.disk = emu::blank_disk();
    start(std::move(o));
    motor_on(fd);
    set_density(fd, 2);
  }
  std::uint8_t port_b() { return rig_->drive().via2().peek(0); }
  // The bytes the host sent with the last command frame, from its start ($00 $55 $AA $FF).
  std::vector<std::uint8_t> last_frame() {
    const auto& t = rig_->link_trace();
    for (std::size_t i = t.size(); i-- > 3;) {
      if (t[i - 3].to_drive && t[i - 3].byte == 0x00 && t[i - 2].byte == 0x55 &&
          t[i - 1].byte == 0xAA && t[i].byte == 0xFF) {
        std::vector<std::uint8_t> f;
        for (std::size_t k = i - 3; k < t.size() && t[k].to_drive; ++k) f.push_back(t[k].byte);
        return f;
      }
    }
    return {};
  }
  std::unique_ptr<emu::Rig> rig_;
};

TEST(SrqBringUp, InitFloppyWithTheDefaultsRunsTheFullSrqProgramAndPassesBothTests) {
  emu::Rig rig;
  emu::set_current_rig(&rig);
  drivetype = 1541;
  use_floppycode_srq = 0;
  override_srq = 0;
  extended_parallel_test = 1;
  ASSERT_EQ(cbm_driver_open_ex(&fd, cbm_adapter), 0);
  testing::internal::CaptureStdout();
  const int result = init_floppy(fd, drive, 1);  // with the DOS's bump first
  const std::string out = testing::internal::GetCapturedStdout();
  extended_parallel_test = 0;
  EXPECT_EQ(result, 1) << out;
  EXPECT_EQ(use_floppycode_srq, 1);
  EXPECT_EQ(drivetype, 1571);
  for (const char* line :
       {"Bumping...\n", "Sending 1571 SRQ support code...\n",
        "Uploading floppy-side code ($0454 bytes, $300-$754)...done.\n",
        "Passed basic communication test.\n", "Passed code verification test.\n"}) {
    EXPECT_NE(out.find(line), std::string::npos) << line << out;
  }
  EXPECT_EQ(out.find("diff"), std::string::npos) << out;
  EXPECT_EQ(rig.drive().peek(0x0000), 0x01);  // the bump job's result
  EXPECT_FALSE(rig.drive_error());
  cbm_driver_close(fd);
  emu::set_current_rig(nullptr);
}

TEST_F(SrqProgram, SetDensitySendsTheDensityNumberAndWritesTheReadTiming) {
  start();
  EXPECT_EQ(set_density(fd, 3), 3);
  EXPECT_EQ(last_frame(),
            (std::vector<std::uint8_t>{0x00, 0x55, 0xAA, 0xFF, 0x06, 0x03, 0x9F, 0x60}));
  EXPECT_EQ((port_b() >> 5) & 3, 3);
  const std::vector<unsigned char> d = track_host::dump_memory();
  EXPECT_EQ(d[142], 0x10);  // $038E
  EXPECT_EQ(d[189], 0x10);  // $03BD
  EXPECT_EQ(d[1280], 0);
  // The other entries of the read timing table, and the bit rate set with them.
  for (unsigned char density : {0, 1, 2}) {
    set_density(fd, density);
    const std::vector<unsigned char> e = track_host::dump_memory();
    EXPECT_EQ(e[142], e[0x176 + density]) << int(density);
    EXPECT_EQ(e[189], e[0x176 + density]) << int(density);
    EXPECT_EQ((port_b() >> 5) & 3, density);
  }
}

TEST_F(SrqProgram, HeadMotorAndBitRateOperationsWorkAgainstTheRunningProgram) {
  start();
  motor_on(fd);
  EXPECT_EQ(port_b() & 0x0C, 0x0C);
  step_to_halftrack(fd, 40);
  EXPECT_EQ(rig_->drive().peek(kCurrentHalftrack), 40);
  EXPECT_EQ(rig_->mechanism().halftrack(), 40);
  step_to_halftrack(fd, 33);
  EXPECT_EQ(rig_->drive().peek(kCurrentHalftrack), 33);
  EXPECT_EQ(rig_->mechanism().halftrack(), 33);
  step_to_halftrack(fd, 36);
  struct Rate {
    int halftrack;
    int density;
  };
  for (const Rate r : {Rate{35, 3}, Rate{36, 2}, Rate{62, 0}, Rate{50, 1}}) {
    EXPECT_EQ(set_default_bitrate(fd, r.halftrack), r.density);
    EXPECT_EQ((port_b() >> 5) & 3, r.density) << r.halftrack;
  }
  EXPECT_EQ(set_bitrate(fd, 3), 3);
  EXPECT_EQ((port_b() >> 5) & 3, 3);
  // The bit rate alone leaves the read timing as uploaded.
  EXPECT_EQ(track_host::dump_memory()[142], 0xC2);
  motor_off(fd);
  EXPECT_EQ(port_b() & 0x0C, 0);
  EXPECT_FALSE(rig_->drive_error());
}

TEST_F(SrqProgram, TrackCapacityIsOneRevolutionInByteTimes) {
  start();
  motor_on(fd);
  // 200 ms a revolution: 7,692 byte times of 26 µs on track 5 (density 3), 6,250 of 32 µs
  // on track 36 (density 0).
  struct Case {
    int halftrack;
    int density;
    int bytes;
  };
  for (const Case c : {Case{10, 3, 7692}, Case{72, 0, 6250}}) {
    step_to_halftrack(fd, c.halftrack);
    set_density(fd, static_cast<unsigned char>(c.density));
    const int n = track_capacity(fd);
    EXPECT_NEAR(n, c.bytes, 3) << c.density;
  }
}

TEST_F(SrqProgram, ResetFloppyLeavesForTheDosAndRestartsTheProgramInMemory) {
  start();
  testing::internal::CaptureStdout();
  EXPECT_EQ(reset_floppy(fd, drive), 0);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "drive reset...\n");
  burst_read(fd);  // the restarted program's start-up acknowledge byte
  EXPECT_EQ(rig_->drive().peek(kCurrentHalftrack), 36);
  testing::internal::CaptureStdout();
  EXPECT_EQ(test_par_port(fd), 1);
  EXPECT_EQ(verify_floppy(fd), 1);
  testing::internal::GetCapturedStdout();
}

// --- track commands -----------------------------------------------------

TEST_F(SrqProgram, TrackReadsSendTheStartByteTheStreamAndZero) {
  start_on_blank_disk();
  for (unsigned char cmd : {CMD_READ_TRACK_NOWAIT, CMD_READ_TRACK_SYNC, CMD_READ_TRACK_INDEX}) {
    const track_host::TrackRead r = track_host::read_track(*rig_, cmd);
    EXPECT_EQ(r.start, 0x31) << int(cmd);
    EXPECT_EQ(r.ack, 0) << int(cmd);
    // Track 18 read at its own density: filler bytes only in its SYNC marks.
    std::size_t fillers = 0;
    for (std::uint8_t b : r.bytes) fillers += b == kFiller;
    EXPECT_GT(fillers, 0u);
    EXPECT_LT(fillers, kStreamBytes / 10) << int(cmd);
  }
}

TEST_F(SrqProgram, WithoutByteReadyATrackReadIsAllFillerBytes) {
  start();
  // Dead before the motor turns: no byte-ready has ever come, none is latched.
  rig_->mechanism().set_read_electronics_dead(true);
  motor_on(fd);
  const track_host::TrackRead r = track_host::read_track(*rig_, CMD_READ_TRACK_NOWAIT);
  EXPECT_EQ(r.start, 0x31);
  EXPECT_EQ(r.ack, 0);
  EXPECT_EQ(r.bytes, std::vector<std::uint8_t>(kStreamBytes, kFiller));
}

TEST_F(SrqProgram, ReadTrackAfterByteSendsTheByteThenFFThenTheStream) {
  start_on_blank_disk();
  const unsigned char b = 0x52;  // the first byte of every header
  send_vesk_cmd(fd, CMD_READ_TRACK_AFTER_BYTE, &b, 1);
  EXPECT_EQ(burst_read(fd), b);
  EXPECT_EQ(burst_read(fd), 0xFF);
  std::vector<unsigned char> stream(kStreamBytes);
  EXPECT_EQ(burst_read_track(fd, stream.data(), kStreamBytes), static_cast<int>(kStreamBytes));
  EXPECT_EQ(rig_->link_trace().back().byte, 0);
  EXPECT_EQ(track_host::dump_memory()[480], b);  // the compare value at $04E0
  EXPECT_FALSE(rig_->drive_error());
}

// A track of $55 bytes at density 3 with one SYNC mark half a revolution from the index.
emu::Disk disk_with_one_sync() {
  std::vector<std::uint8_t> bytes(7692, 0x55);
  for (int i = 0; i < 5; ++i) bytes[3800 + i] = 0xFF;
  emu::Disk disk;
  disk.track(36) = emu::Track::from_bytes(bytes, 3);
  return disk;
}

struct WriteCase {
  unsigned char index_sel, sync_sel;
  const char* what;
};

TEST_F(SrqProgram, WriteSelectorsChooseWhatTheWriteWaitsFor) {
  for (const WriteCase c : {WriteCase{3, 0xFB, "SYNC only"}, WriteCase{0, 0x00, "index only"},
                            WriteCase{3, 0x00, "at once"}}) {
    SCOPED_TRACE(c.what);
    emu::RigOptions o;
    o.disk = disk_with_one_sync();
    start(std::move(o));
    motor_on(fd);
    set_density(fd, 3);
    const unsigned char sel[] = {c.index_sel, c.sync_sel};
    send_vesk_cmd(fd, CMD_SRQ_WRITE_TRACK, sel, 2);
    std::vector<emu::Tick> toggles;
    const std::vector<std::uint8_t> stream = {0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0x96};
    const emu::Tick sent = rig_->now() + emu::kTicksPerMillisecond;
    const auto ack = srq_host::run_exchange(
        *rig_, srq_host::delayed_stream(rig_->adapter(), stream,
                                        std::vector<emu::Tick>(stream.size(), 0), toggles));
    ASSERT_EQ(ack, 0);
    ASSERT_EQ(toggles.size(), stream.size() - 1);
    const emu::Track& t = rig_->mechanism().disk()->track(36);
    const auto at = find_bits(t, stream);
    ASSERT_TRUE(at.has_value());
    // The track written fills the revolution with cells a little closer than the image's: the
    // mark begins in the cell at its old angle.
    const std::uint64_t image_step = std::uint64_t{emu::kCellTicks[3]} << 16;
    const auto sync_cell =
        static_cast<std::uint32_t>((3800 * 8 * image_step + t.cell_step() / 2) / t.cell_step());
    if (c.sync_sel != 0) {
      // Written from within the SYNC mark, whose start is still there.
      EXPECT_GT(*at, sync_cell);
      EXPECT_LE(*at, sync_cell + 5 * 8);
      EXPECT_EQ(bytes_from(t, sync_cell, 1)[0], 0xFF);
    } else if (c.index_sel == 0) {
      EXPECT_LT(*at, 8u * 8) << "the write begins within a few bytes of the index";
    } else {
      // No wait: the first toggle comes within a few byte times of the first byte.
      EXPECT_LT(toggles[0] - sent, 100 * emu::kTicksPerMicrosecond);
    }
    EXPECT_EQ(rig_->drive().via2().peek(emu::Via6522::kPcr), 0xEE);
    testsupport::close_current_rig(rig_);
  }
}

TEST_F(SrqProgram, WriteStreamIsOnTheDiskAsItCameThenACutOffZero) {
  emu::RigOptions o;
  o.disk = disk_with_one_sync();
  start(std::move(o));
  motor_on(fd);
  set_density(fd, 3);
  const std::uint8_t clock_before = rig_->drive().peek(0x96);
  const unsigned char sel[] = {0, 0x00};  // after the index
  send_vesk_cmd(fd, CMD_SRQ_WRITE_TRACK, sel, 2);
  unsigned char stream[] = {0x11, 0x22, 0x00, 0x01, 0x33};
  EXPECT_EQ(burst_write_track(fd, stream, sizeof stream), 5);
  EXPECT_EQ(rig_->link_trace().back().byte, 0);
  const emu::Track& t = rig_->mechanism().disk()->track(36);
  const auto at = find_bits(t, {0x11, 0x22, 0x00, 0x01, 0x33});
  ASSERT_TRUE(at.has_value());
  EXPECT_LT(*at, 8u * 8);
  // The $00 behind them is cut off by the switch to read mode: a few zero cells, then the
  // track's own $55 bytes again.
  const std::uint8_t after = bytes_from(t, *at + 40, 1)[0];
  EXPECT_EQ(after & 0x80, 0);
  EXPECT_NE(after, 0x00);
  EXPECT_EQ(bytes_from(t, *at + 48, 4), std::vector<std::uint8_t>(4, 0x55));
  // The dump shows the write timing of density 3 at $05A0; read mode again, and the clock the
  // drive had before the command (kept in $96 while it waits in the next transfer).
  EXPECT_EQ(track_host::dump_memory()[672], 0x0C);
  EXPECT_EQ(rig_->drive().peek(0x96) & 0x20, clock_before & 0x20);
  EXPECT_EQ(rig_->drive().via2().peek(emu::Via6522::kPcr), 0xEE);
  EXPECT_EQ(rig_->drive().via2().peek(emu::Via6522::kDdra), 0x00);
}

TEST_F(SrqProgram, FillDiskSyncEndsOnHalftrackTwoWhateverItsArgument) {
  start();
  motor_on(fd);
  for (unsigned char arg : {0x00, 0xCF, 0xC2}) {
    step_to_halftrack(fd, 40);
    send_vesk_cmd(fd, CMD_FILL_DISK_SYNC, &arg, 1);
    // 81 seeks and the first one over 42 half-tracks, 8.26 ms each: longer than the
    // library's wait for a byte.
    rig_->sleep(1500 * emu::kTicksPerMillisecond);
    EXPECT_EQ(burst_read(fd), 0) << int(arg);
    EXPECT_EQ(rig_->drive().peek(kCurrentHalftrack), 2) << int(arg);
    EXPECT_EQ(rig_->mechanism().halftrack(), 2) << int(arg);
    EXPECT_EQ(rig_->drive().via2().peek(emu::Via6522::kPcr), 0xEE);
  }
}

}  // namespace
