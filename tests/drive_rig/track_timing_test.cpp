// The read loop's timing on the rig, measured from the drive's handshake writes (each change
// of CLK is one stream byte): the filler byte period for each density's branch value and as
// uploaded, a stream at its density's byte time without filler bytes, and the dump of the
// rewritten return branches.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "emu/disk/disk.h"
#include "track_host.h"

namespace {

using emu::DriveModel;

class TrackTiming : public ::testing::TestWithParam<DriveModel> {
 protected:
  void TearDown() override { track_host::stop_program(rig_); }
  void start(emu::RigOptions o = {}) {
    o.model = GetParam();
    o.timing = track_host::quick_host();
    rig_ = track_host::start_program(std::move(o));
    motor_on(fd);
  }
  // Ticks of the CLK changes of the stream of command `cmd` (the 8,192 bytes' handshake
  // writes, then the final release, which is not a byte).
  std::vector<emu::Tick> stream_toggles(unsigned char cmd, track_host::TrackRead& r) {
    send_vesk_cmd(fd, cmd, nullptr, 0);
    r.start = burst_read(fd);
    rig_->record_lines(true);
    r.bytes.assign(track_host::kStreamBytes, 0);
    const int moved = burst_read_track(fd, r.bytes.data(), track_host::kStreamBytes);
    rig_->record_lines(false);
    r.ack = moved == static_cast<int>(track_host::kStreamBytes) ? rig_->link_trace().back().byte : -1;
    std::vector<emu::Tick> ticks;
    std::uint8_t clk = rig_->line_changes().empty() ? 0 : 0x02;  // held before the stream
    for (const emu::LineChange& c : rig_->line_changes()) {
      if ((c.low & emu::kIecClk) != clk) {
        clk = c.low & emu::kIecClk;
        ticks.push_back(c.tick);
      }
    }
    return ticks;
  }
  std::unique_ptr<emu::Rig> rig_;
};

struct FillerCase {
  int density;  // -1: the program as uploaded
  int period;   // cycles from the table of the read loop
};

// Disabled until the rig stops the drive when a library call's exchange ends: Rig::run lets
// the drive run on to the end of its 1 ms slice, so a stream that begins right after its
// start byte (command 3) has lost its first bytes before the track read starts.
TEST_P(TrackTiming, DISABLED_WithoutByteReadyEveryByteIsAFillerAtTheTablesPeriod) {
  for (const FillerCase c : {FillerCase{-1, 38}, FillerCase{0, 34}, FillerCase{1, 30},
                             FillerCase{2, 28}, FillerCase{3, 26}}) {
    SCOPED_TRACE(c.density);
    start();
    if (c.density >= 0) set_density(fd, static_cast<unsigned char>(c.density));
    rig_->disk().set_read_electronics_dead(true);
    track_host::TrackRead r;
    const std::vector<emu::Tick> t = stream_toggles(3, r);
    ASSERT_EQ(r.ack, 0);
    for (std::size_t i = 0; i < r.bytes.size(); ++i) ASSERT_EQ(r.bytes[i], 0xFF) << i;
    ASSERT_EQ(t.size(), track_host::kStreamBytes + 1);
    // Periods between filler bytes: the one after a completed page is 7 cycles longer.
    std::map<int, int> normal, after_page;
    for (std::size_t i = 1; i < track_host::kStreamBytes; ++i) {
      const int cycles = static_cast<int>((t[i] - t[i - 1]) / emu::kTicksPerCycle1MHz);
      (i % 256 == 0 ? after_page : normal)[cycles]++;
    }
    EXPECT_EQ(normal, (std::map<int, int>{{c.period, 8192 - 32}}));
    EXPECT_EQ(after_page, (std::map<int, int>{{c.period + 7, 31}}));
    track_host::stop_program(rig_);
  }
}

// Disabled for the same reason as the test above.
TEST_P(TrackTiming, DISABLED_StreamAtItsDensitysByteTimeHasNoFillerByte) {
  // One revolution of $55 bytes at density 3: a byte-ready every 26 cycles.
  emu::Disk disk;
  disk.track(36) = emu::Track::from_bytes(std::vector<std::uint8_t>(7692, 0x55), 3);
  emu::RigOptions o;
  o.disk = disk;
  start(std::move(o));
  set_density(fd, 3);
  track_host::TrackRead r;
  const std::vector<emu::Tick> t = stream_toggles(3, r);
  ASSERT_EQ(r.ack, 0);
  int fillers = 0;
  for (std::uint8_t b : r.bytes) fillers += b == 0xFF;
  EXPECT_EQ(fillers, 0);
  for (std::size_t i = 1; i < r.bytes.size(); ++i) {
    ASSERT_NE(r.bytes[i], 0xFF) << i;
    ASSERT_GE(t[i] - t[i - 1], 24 * emu::kTicksPerCycle1MHz) << i;
  }
}

TEST_P(TrackTiming, SelectDensityRewritesTheSixReturnDisplacements) {
  start();
  set_density(fd, 3);  // $B9
  send_vesk_cmd(fd, 14, nullptr, 0);
  std::vector<unsigned char> dump(1281);
  burst_read_n(fd, dump.data(), static_cast<unsigned>(dump.size()));
  // The read loop: the program's one run of seven "BVS" polls (opcode $70).
  std::size_t loop = 0;
  for (std::size_t i = 0; i + 14 < 1280 && loop == 0; ++i) {
    bool polls = true;
    for (int k = 0; k < 7; ++k) polls = polls && dump[i + 2 * k] == 0x70;
    if (polls) loop = i;
  }
  ASSERT_NE(loop, 0u);
  const std::pair<int, int> want[] = {{32, 0xEB}, {38, 0xE7}, {53, 0xD2},
                                      {57, 0xD0}, {72, 0xBF}, {76, 0xBD}};
  for (const auto& [offset, value] : want) EXPECT_EQ(dump[loop + offset], value) << offset;
}

INSTANTIATE_TEST_SUITE_P(BothDrives, TrackTiming,
                         ::testing::Values(DriveModel::k1541, DriveModel::k1571),
                         [](const auto& info) { return track_host::model_name(info.param); });

}  // namespace
