// The index-hole programs on a 1541 and a 1571 rig with the sensor on the LED line: the two
// images as dumped, the sensor commands and their times, peek_byte, the density map of a
// track, select_density's displacements and the track read from the index edge.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <map>
#include <optional>
#include <vector>

#include "emu/disk/disk.h"
#include "emu/disk/image.h"
#include "drive_models.h"
#include "ihs_host.h"

namespace {

using emu::DriveModel;
using emu::HoleLevel;
using emu::Tick;

constexpr std::size_t kProgramBytes = 966;

class IhsCommands : public ::testing::TestWithParam<DriveModel> {
 public:
  void TearDown() override {
    if (rig_) testsupport::close_current_rig(rig_);
  }
  void start(emu::RigOptions o = {}) {
    if (rig_) testsupport::close_current_rig(rig_);
    o.model = GetParam();
    rig_ = ihs_host::start_program(std::move(o));
  }
  // The program started, then the disk (stopped by the start-up, having turned since
  // power-on) turned by hand until its hole is under the sensor.
  void start_at_hole(emu::RigOptions o) {
    start(std::move(o));
    rig_->mechanism().turn_to(0);
  }
  // map_track_density over a disk with the sensor fitted, the head on `halftrack`, read at
  // `density`.
  ihs_host::MapResult map(std::optional<emu::Disk> disk, int halftrack, int density) {
    emu::RigOptions o = with_sensor();
    o.disk = std::move(disk);
    start(std::move(o));
    motor_on(fd);
    step_to_halftrack(fd, halftrack);
    EXPECT_EQ(set_density(fd, static_cast<unsigned char>(density)), density);
    EXPECT_EQ(ihs_host::command(CMD_ENABLE_INDEX_SENSOR), 0);
    return ihs_host::map_track_density(*rig_);
  }
  static emu::RigOptions with_sensor(HoleLevel level = HoleLevel::kLow) {
    emu::RigOptions o;
    o.index_sensor_fitted = true;
    o.index_hole_level = level;
    return o;
  }
  std::unique_ptr<emu::Rig> rig_;
};

double seconds(Tick t) { return static_cast<double>(t) / emu::kTicksPerSecond; }

TEST(IhsPrograms, DumpsAfterUploadDifferOnlyInTheCablePortsHighByte) {
  std::vector<unsigned char> dumps[2];
  for (int m = 0; m < 2; ++m) {
    emu::RigOptions o;
    o.model = m == 0 ? DriveModel::k1541 : DriveModel::k1571;
    auto rig = ihs_host::start_program(std::move(o));
    dumps[m] = track_host::dump_memory();
    EXPECT_EQ(rig->link_trace().back().byte, 0) << "acknowledge byte";
    testsupport::close_current_rig(rig);
  }
  std::vector<unsigned> differ;
  for (std::size_t i = 0; i < kProgramBytes; ++i) {
    if (dumps[0][i] == dumps[1][i]) continue;
    differ.push_back(static_cast<unsigned>(0x300 + i));
    EXPECT_EQ(dumps[0][i], 0x18) << std::hex << 0x300 + i;
    EXPECT_EQ(dumps[1][i], 0x40) << std::hex << 0x300 + i;
  }
  EXPECT_EQ(differ.size(), 15u);
  EXPECT_EQ(dumps[0][0], 0x78);
}

// probe_index_sensor: the sensor off, the line at 0 (the disk stopped with its hole under an
// active-low sensor), the line held at 1 (no sensor: pulled high; or the hole's level high).
TEST_P(IhsCommands, ProbeIndexSensorReportsOffLowAndNoHole) {
  start(with_sensor());
  EXPECT_EQ(ihs_host::command(CMD_PROBE_INDEX_SENSOR), 0x10) << "after start-up the sensor is off";

  struct Case {
    bool fitted;
    HoleLevel level;
    int ack;
  };
  for (const Case c : {Case{true, HoleLevel::kLow, 0x00}, Case{false, HoleLevel::kLow, 0x08},
                       Case{true, HoleLevel::kHigh, 0x08}}) {
    SCOPED_TRACE(testing::Message()
                 << "fitted " << c.fitted << " level " << static_cast<int>(c.level));
    emu::RigOptions o = with_sensor(c.level);
    o.index_sensor_fitted = c.fitted;
    start_at_hole(std::move(o));
    EXPECT_EQ(ihs_host::command(CMD_ENABLE_INDEX_SENSOR), 0);
    const Tick t0 = rig_->now();
    EXPECT_EQ(ihs_host::command(CMD_PROBE_INDEX_SENSOR), c.ack);
    const double s = seconds(rig_->now() - t0);
    std::printf("probe_index_sensor %02X after %.4f s\n", c.ack, s);
    if (c.ack == 0x08) {
      EXPECT_GT(s, 0.355);  // 127 * 256 tests of 11 cycles: 357,632 cycles
      EXPECT_LT(s, 0.365);
    } else {
      EXPECT_LT(s, 0.005);
    }
    EXPECT_EQ(ihs_host::command(CMD_DISABLE_INDEX_SENSOR), 0);
    EXPECT_EQ(ihs_host::command(CMD_PROBE_INDEX_SENSOR), 0x10) << "off again";
  }
}

// What bit 3 of $1C00 reads (read_port_status) with the LED on and off, before and after
// enable_index_sensor: the LED's output register while DDRB bit 3 is 1, else the line: the
// sensor's (the disk stopped with its hole under it) or, without one, pulled high.
TEST_P(IhsCommands, PortBBit3IsTheLedOutputOrTheSensorLine) {
  struct Case {
    bool fitted;
    HoleLevel level;
    int sensor_bit;  // bit 3 once the sensor is on
  };
  for (const Case c : {Case{true, HoleLevel::kLow, 0}, Case{true, HoleLevel::kHigh, 8},
                       Case{false, HoleLevel::kLow, 8}}) {
    SCOPED_TRACE(testing::Message()
                 << "fitted " << c.fitted << " level " << static_cast<int>(c.level));
    emu::RigOptions o = with_sensor(c.level);
    o.index_sensor_fitted = c.fitted;
    start_at_hole(std::move(o));
    for (const int led : {0x08, 0x00}) {
      ASSERT_EQ(ihs_host::command(CMD_SET_PORT_BITS, {0xF7, static_cast<unsigned char>(led)}),
                0);  // set_port_bits
      EXPECT_EQ(ihs_host::command(CMD_READ_PORT_STATUS) & 0x08, led) << "the LED's output register";
      ASSERT_EQ(ihs_host::command(CMD_ENABLE_INDEX_SENSOR), 0);
      EXPECT_EQ(ihs_host::command(CMD_READ_PORT_STATUS) & 0x08, c.sensor_bit)
          << "the line, LED " << led;
      ASSERT_EQ(ihs_host::command(CMD_DISABLE_INDEX_SENSOR), 0);
    }
  }
}

TEST_P(IhsCommands, SampleIndexSensorOffSendsOnlyTheOffValue) {
  start(with_sensor());
  std::vector<Tick> clk;
  const track_host::TrackRead r = ihs_host::read_stream(*rig_, CMD_SAMPLE_INDEX_SENSOR, clk);
  EXPECT_EQ(r.start, 0x3C);
  EXPECT_EQ(r.bytes, std::vector<std::uint8_t>(track_host::kStreamBytes, 0x10));
  EXPECT_EQ(r.ack, 0);
  ASSERT_EQ(clk.size(), track_host::kStreamBytes + 1);
  for (std::size_t i = 1; i < track_host::kStreamBytes; ++i) {
    ASSERT_EQ(clk[i] - clk[i - 1], 51 * emu::kTicksPerCycle1MHz) << i;
  }
  const Tick release = clk[track_host::kStreamBytes] - clk[track_host::kStreamBytes - 1];
  std::printf("sample_index_sensor: lines released %d cycles after the last sample\n",
              static_cast<int>(release / emu::kTicksPerCycle1MHz));
  EXPECT_GE(release, 24 * emu::kTicksPerCycle1MHz);
  EXPECT_EQ(ihs_host::peek(0x00CD), 0) << "page counter";
}

// With the sensor on over a turning disk, for either level of the hole: the hole's level in
// two stretches a revolution apart, each sample 51 cycles after the one before.
TEST_P(IhsCommands, SampleIndexSensorSeesTheHoleOnceARevolutionEvery51Cycles) {
  for (const HoleLevel level : {HoleLevel::kLow, HoleLevel::kHigh}) {
    SCOPED_TRACE(static_cast<int>(level));
    start(with_sensor(level));
    motor_on(fd);
    ASSERT_EQ(ihs_host::command(CMD_ENABLE_INDEX_SENSOR), 0);
    std::vector<Tick> clk;
    const track_host::TrackRead r = ihs_host::read_stream(*rig_, CMD_SAMPLE_INDEX_SENSOR, clk);
    ASSERT_EQ(r.start, 0x3C);
    ASSERT_EQ(r.ack, 0);
    const std::uint8_t hole = level == HoleLevel::kLow ? 0x00 : 0x08;
    // Runs of the hole's level: where each begins and how long it is.
    std::vector<std::pair<std::size_t, std::size_t>> runs;
    for (std::size_t i = 0; i < r.bytes.size(); ++i) {
      ASSERT_TRUE(r.bytes[i] == 0x00 || r.bytes[i] == 0x08) << i;
      if (r.bytes[i] != hole) continue;
      if (i == 0 || r.bytes[i - 1] != hole) runs.push_back({i, 0});
      ++runs.back().second;
    }
    ASSERT_GE(runs.size(), 2u);
    ASSERT_LE(runs.size(), 3u);
    for (std::size_t k = 1; k < runs.size(); ++k) {
      // 200 ms / 51 us = 3,921.6 samples a revolution; 2 ms = 39.2 samples of hole.
      const std::size_t spacing = runs[k].first - runs[k - 1].first;
      EXPECT_TRUE(spacing == 3921 || spacing == 3922) << spacing;
      EXPECT_TRUE(runs[k].second == 39 || runs[k].second == 40) << runs[k].second;
    }
    // Every handshake write 51 cycles after the one before, across the 31 page counts too.
    ASSERT_EQ(clk.size(), track_host::kStreamBytes + 1);
    std::map<Tick, int> spacing;
    for (std::size_t i = 1; i < track_host::kStreamBytes; ++i) spacing[clk[i] - clk[i - 1]]++;
    EXPECT_EQ(spacing, (std::map<Tick, int>{{51 * emu::kTicksPerCycle1MHz, 8191}}));
  }
}

TEST_P(IhsCommands, PeekByteReadsTheProgramAndZeroPage) {
  start();
  EXPECT_EQ(ihs_host::peek(0x0300), 0x78) << "SEI";
  EXPECT_EQ(ihs_host::peek(0x06C5), 0x00) << "last byte of the reversed preamble";
  EXPECT_EQ(ihs_host::peek(0x00C2), 36) << "current_halftrack";
}

TEST_P(IhsCommands, SelectDensityWritesTheSixDisplacements) {
  start();
  ASSERT_EQ(set_density(fd, 3), 3);  // $B9, $9F, $60
  const std::vector<unsigned char> dump = track_host::dump_memory();
  const std::pair<int, int> want[] = {{108, 0x08}, {92, 0x20},  {141, 0xEB},
                                      {147, 0xE7}, {162, 0xD2}, {166, 0xD0}};
  for (const auto& [offset, value] : want) EXPECT_EQ(dump[offset], value) << offset;
  EXPECT_EQ(ihs_host::command(CMD_READ_PORT_STATUS) & 0x60, 0x60) << "density bits of $1C00";
}

TEST_P(IhsCommands, ReadTrackFromIndexSendsItsStreamAndLeavesTheSensorOn) {
  start(with_sensor());
  motor_on(fd);
  set_density(fd, 2);
  ASSERT_EQ(ihs_host::command(CMD_ENABLE_INDEX_SENSOR), 0);
  const track_host::TrackRead r = track_host::read_track(*rig_, CMD_READ_TRACK_FROM_INDEX);
  EXPECT_EQ(r.start, 0x31);
  EXPECT_EQ(r.ack, 0);
  EXPECT_EQ(std::count(r.bytes.begin(), r.bytes.end(), 0xFF) < 8000, true) << "bytes of track 18";
  EXPECT_EQ(ihs_host::peek(0x1C02) & 0x08, 0) << "DDRB bit 3 still 0: the sensor stays on";
}

// map_track_density over track 1 of a formatted disk, read at density 3.
TEST_P(IhsCommands, MapTrackDensityOfA21SectorTrack) {
  const ihs_host::MapResult m = map(std::nullopt, 2, 3);
  EXPECT_EQ(m.start, 0x1F);
  ASSERT_EQ(m.ack, 0);
  ASSERT_FALSE(m.stream.empty());
  EXPECT_EQ(m.stream.back(), 0x55);
  std::map<int, int> codes;
  for (std::size_t i = 0; i + 1 < m.stream.size(); ++i) codes[m.stream[i]]++;
  EXPECT_EQ(codes[0xFF], 42) << "one gap a SYNC mark";
  const int total = static_cast<int>(m.stream.size()) - 1 - codes[0xFF];
  std::printf("map of a 21-sector track: %d codes, %d of them 4, %d gaps\n", total, codes[4],
              codes[0xFF]);
  EXPECT_GE(codes[4], total * 99 / 100);
  EXPECT_EQ(ihs_host::peek(0x00CC), 0);
  EXPECT_EQ(ihs_host::peek(0x00CD), 0);

  // The same run again, the stream now taken by the adapter's stream read of as many bytes:
  // the same bytes, then the acknowledge byte.
  start(with_sensor());  // a fresh rig, brought to the same moment by the same steps
  motor_on(fd);
  step_to_halftrack(fd, 2);
  set_density(fd, 3);
  ASSERT_EQ(ihs_host::command(CMD_ENABLE_INDEX_SENSOR), 0);
  send_vesk_cmd(fd, CMD_MAP_TRACK_DENSITY, nullptr, 0);
  ASSERT_EQ(burst_read(fd), 0x1F);
  std::vector<std::uint8_t> taken(m.stream.size());
  ASSERT_EQ(burst_read_track(fd, taken.data(), static_cast<unsigned>(taken.size())),
            static_cast<int>(taken.size()));
  EXPECT_EQ(taken, m.stream);
  EXPECT_EQ(rig_->link_trace().back().byte, 0);
}

TEST_P(IhsCommands, MapTrackDensityWithoutSyncMarksSendsOnlyTheEndByte) {
  emu::Disk disk = emu::blank_disk();
  disk.track(36) = emu::Track::from_bytes(std::vector<std::uint8_t>(7142, 0x55), 2);
  const ihs_host::MapResult m = map(std::move(disk), 36, 2);
  EXPECT_EQ(m.start, 0x1F);
  EXPECT_EQ(m.stream, std::vector<std::uint8_t>{0x55});
  EXPECT_EQ(m.ack, 0);
}

// 300 SYNC marks on one revolution: the count stays in $CC/$CD and 255 gaps are measured.
TEST_P(IhsCommands, MapTrackDensityKeepsACountOf256OrMore) {
  std::vector<std::uint8_t> raw;
  for (int b = 0; b < 300; ++b) {
    raw.insert(raw.end(), 5, 0xFF);
    raw.insert(raw.end(), 20, 0x55);
  }
  raw.resize(7692, 0x55);
  emu::Disk disk = emu::blank_disk();
  disk.track(2) = emu::Track::from_bytes(raw, 3);
  const ihs_host::MapResult m = map(std::move(disk), 2, 3);
  ASSERT_EQ(m.ack, 0);
  EXPECT_EQ(std::count(m.stream.begin(), m.stream.end(), 0xFF), 255);
  EXPECT_EQ(ihs_host::peek(0x00CC), 300 & 0xFF);
  EXPECT_EQ(ihs_host::peek(0x00CD), 300 >> 8);
}

// The compact forms the shared routines take in these programs: seek_halftrack with the
// compare's carry, inward and outward, short and long; scan_density's four counts sent from
// its counters in order; probe_track's byte count set from Y.
TEST_P(IhsCommands, SharedRoutinesInTheirCompactForms) {
  start();
  motor_on(fd);
  int at = 36;
  for (const int target : {38, 33, 33, 2, 84, 36}) {
    SCOPED_TRACE(target);
    const std::size_t before = rig_->stepper_changes().size();
    EXPECT_EQ(ihs_host::command(CMD_STEP_HALFTRACK, {static_cast<unsigned char>(target)}), 0);
    const std::vector<emu::StepperChange> steps(
        rig_->stepper_changes().begin() + static_cast<long>(before), rig_->stepper_changes().end());
    EXPECT_EQ(steps.size(), static_cast<std::size_t>(std::abs(target - at)));
    for (std::size_t i = 1; i < steps.size(); ++i) {
      EXPECT_EQ((steps[i].phase - steps[i - 1].phase + 4) % 4, target > at ? 1 : 3);
      EXPECT_EQ(steps[i].tick - steps[i - 1].tick, 8260 * emu::kTicksPerCycle1MHz);
    }
    EXPECT_EQ(ihs_host::peek(0x00C2), target);
    EXPECT_EQ(rig_->mechanism().halftrack(), target);
    at = target;
  }
  step_to_halftrack(fd, 2);
  ASSERT_EQ(set_density(fd, 3), 3);
  send_vesk_cmd(fd, CMD_SCAN_DENSITY, nullptr, 0);
  unsigned char counts[4];
  ASSERT_EQ(burst_read_n(fd, counts, 4), 4);
  EXPECT_EQ(burst_read(fd), 0);
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(counts[i], ihs_host::peek(static_cast<std::uint16_t>(0xC4 + i))) << i;
  EXPECT_GT(counts[0], 100) << "density 3: periods of 26 cycles";
  EXPECT_EQ(ihs_host::command(CMD_PROBE_TRACK), 0x00) << "probe_track: SYNC and 256 bytes";
}

INSTANTIATE_TEST_SUITE_P(BothDrives, IhsCommands, testsupport::both_models(),
                         testsupport::ModelName());

}  // namespace
