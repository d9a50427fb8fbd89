// The parallel programs' track commands on both drives: where each read starts, the probes of
// a track, writing without waits, measuring and filling, and an adapter too slow for the
// streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "emu/chips/via6522.h"
#include "emu/disk/disk.h"
#include "emu/disk/gcr.h"
#include "emu/disk/image.h"
#include "scripted_disk.h"
#include "drive_models.h"
#include "track_host.h"

namespace {

using emu::DriveModel;
using track_host::bytes_from;
using track_host::find_bits;

class TrackCommands : public track_host::ProgramOnModel {
 protected:
  void start(emu::RigOptions o = {}) {
    o.index_sensor_fitted = true;
    start_with_motor_on(std::move(o));
  }
  // Sends a command and takes `n` reply bytes, the acknowledge byte last.
  std::vector<unsigned char> command(unsigned char cmd, std::vector<unsigned char> args,
                                     unsigned n) {
    send_vesk_cmd(fd, cmd, args.data(), static_cast<int>(args.size()));
    std::vector<unsigned char> reply(n);
    burst_read_n(fd, reply.data(), n);
    return reply;
  }
};

// The stream of read_track_sync, read_track_index and read_track_after_byte against the track
// it was read from: where on the ring its first bytes are.
TEST_P(TrackCommands, ReadsStartAfterSyncIndexOrTheByteGiven) {
  std::vector<std::uint8_t> image = emu::blank_d64("START", 'S', 'T');
  emu::RigOptions o;
  o.disk = emu::load_d64(image);
  start(std::move(o));
  set_density(fd, 2);  // track 18
  const emu::Track& t = rig_->mechanism().disk()->track(36);

  // After a SYNC mark: a header ($52) or a data block ($55) begins the stream.
  track_host::TrackRead r = track_host::read_track(*rig_, CMD_READ_TRACK_SYNC);
  ASSERT_EQ(r.ack, 0);
  EXPECT_TRUE(r.bytes[0] == 0x52 || r.bytes[0] == 0x55) << int(r.bytes[0]);

  // After a byte b: b is the start byte, and the stream is bytes of the track.
  r = track_host::read_track(*rig_, CMD_READ_TRACK_AFTER_BYTE, {0x52});
  ASSERT_EQ(r.ack, 0);
  EXPECT_EQ(r.start, 0x52);
  const std::vector<std::uint8_t> rest(r.bytes.begin(), r.bytes.begin() + 6);
  EXPECT_TRUE(find_bits(t, rest).has_value());
}

// The index comes at the start of the ring, where a formatted track begins with a header's
// SYNC mark. Byte-ready stops inside the mark, and the read loop sends a filler $FF for every
// window without one; the electronics recognise the mark only after ten 1 bits, so one byte
// framed across the ring's start may still come first. The stream is therefore: perhaps that
// byte, filler bytes while the mark passes, then the bytes after the mark.
TEST_P(TrackCommands, IndexReadStartsWithTheFirstByteReadyAfterTheIndex) {
  std::vector<std::uint8_t> image = emu::blank_d64("START", 'S', 'T');
  emu::RigOptions o;
  o.disk = emu::load_d64(image);
  start(std::move(o));
  set_density(fd, 2);
  const emu::Track& t = rig_->mechanism().disk()->track(36);
  std::uint32_t sync_end = 0;
  while (t.bit(sync_end)) ++sync_end;
  ASSERT_GE(sync_end, 10u) << "the ring begins with a SYNC mark";
  const track_host::TrackRead r = track_host::read_track(*rig_, CMD_READ_TRACK_INDEX);
  ASSERT_EQ(r.ack, 0);
  // The mark's 40 cells are at most six windows: the bytes after it come within 8.
  std::size_t first = 0;
  while (first < 8 && r.bytes[first] == 0xFF) ++first;
  if (first == 0 && r.bytes[1] == 0xFF) {  // a byte before the mark, then fillers
    first = 1;
    while (first < 8 && r.bytes[first] == 0xFF) ++first;
  }
  ASSERT_LT(first, 8u);
  const std::vector<std::uint8_t> head(r.bytes.begin() + static_cast<std::ptrdiff_t>(first),
                                       r.bytes.begin() + static_cast<std::ptrdiff_t>(first) + 16);
  const auto at = find_bits(t, head);
  ASSERT_TRUE(at.has_value());
  EXPECT_EQ(*at, sync_end) << "the first byte after the filler bytes is the first after the mark";
}

// On a track with no SYNC mark at the index the stream begins right after it, framed wherever
// the bit counter stands; a SYNC mark further on is not looked for.
TEST_P(TrackCommands, IndexReadDoesNotSearchForASyncMark) {
  // GCR of varied data: never more than two 0 cells or eight 1 cells in a row.
  std::vector<std::uint8_t> data(7140 / 5 * 4);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 37 + 11);
  std::vector<std::uint8_t> bytes = emu::gcr_encode_block(data);
  bytes.resize(7142, 0x55);
  for (std::size_t i = 3000; i < 3005; ++i) bytes[i] = 0xFF;  // a SYNC mark mid-track
  emu::Disk disk = emu::blank_disk();
  disk.track(36) = emu::Track::from_bytes(bytes, 2);
  emu::RigOptions o;
  o.disk = std::move(disk);
  start(std::move(o));
  set_density(fd, 2);
  const track_host::TrackRead r = track_host::read_track(*rig_, CMD_READ_TRACK_INDEX);
  ASSERT_EQ(r.ack, 0);
  const std::vector<std::uint8_t> head(r.bytes.begin(), r.bytes.begin() + 16);
  const auto at = find_bits(rig_->mechanism().disk()->track(36), head);
  ASSERT_TRUE(at.has_value());
  // The program clears V some 30 cycles (about 9 cells) after it sees the index and takes
  // the next byte-ready, so the first byte begins within the first three bytes' cells of the
  // ring: long before the SYNC mark at byte 3000.
  EXPECT_LT(*at, 24u);
}

// read_track_after_byte: from the poll that sees the byte b to the stream start 28 cycles
// pass, so a byte-ready that comes within them is dropped: at densities 3 and 2 (26 and 28
// cycles a byte) the stream begins with the second byte after b, at density 0 (32) with the
// first, at density 1 (30) with either. A track at each density: its SYNC mark at the ring's
// start, $55 filler, one b, then varied GCR bytes whose place on the ring tells where the
// stream began.
TEST_P(TrackCommands, AfterByteSkipsTheBytesThatComeWhileTheStreamStarts) {
  constexpr std::uint8_t kB = 0x5A;
  constexpr std::size_t kMarker = 200;
  constexpr std::size_t kLength[4] = {6250, 6666, 7142, 7692};
  struct Case {
    int density;
    std::vector<std::size_t> skips;  // bytes after b the stream may begin with
  };
  for (const Case& c : {Case{3, {2}}, Case{2, {2}}, Case{1, {1, 2}}, Case{0, {1}}}) {
    SCOPED_TRACE(c.density);
    std::vector<std::uint8_t> data(2000);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 37 + 11);
    std::vector<std::uint8_t> bytes(5, 0xFF);
    bytes.resize(5 + kMarker, 0x55);
    bytes.push_back(kB);
    const std::vector<std::uint8_t> gcr = emu::gcr_encode_block(data);
    bytes.insert(bytes.end(), gcr.begin(), gcr.end());
    bytes.resize(kLength[c.density], 0x55);
    emu::Disk disk = emu::blank_disk();
    disk.track(36) = emu::Track::from_bytes(bytes, c.density);
    emu::RigOptions o;
    o.disk = std::move(disk);
    start(std::move(o));
    set_density(fd, static_cast<unsigned char>(c.density));
    // Start the command at the index, so that the mark at the ring's start frames the bytes
    // before the drive looks for b.
    while (!rig_->mechanism().index()) rig_->sleep(20 * emu::kTicksPerMicrosecond);
    const track_host::TrackRead r = track_host::read_track(*rig_, CMD_READ_TRACK_AFTER_BYTE, {kB});
    ASSERT_EQ(r.ack, 0);
    EXPECT_EQ(r.start, kB);
    const std::vector<std::uint8_t> head(r.bytes.begin(), r.bytes.begin() + 8);
    const auto at = find_bits(rig_->mechanism().disk()->track(36), head);
    ASSERT_TRUE(at.has_value());
    ASSERT_EQ(*at % 8, 0u) << "framed by the mark";
    const std::size_t after = *at / 8 - (5 + kMarker);
    EXPECT_NE(std::find(c.skips.begin(), c.skips.end(), after), c.skips.end())
        << "began " << after << " bytes after b";
    testsupport::close_current_rig(rig_);
  }
}

// measure_capacity on a disk whose byte-ready edges the test gives: 8,192 edges for the $55
// fill, 5 for the SYNC bytes, then 7,000 in read mode before the SYNC mark comes back. The
// count is the 7,000 plus the 5 byte times of the mark: 7,005, low byte first.
TEST_P(TrackCommands, MeasureCapacityCountsTheRevolutionsBytesPlusFive) {
  constexpr std::uint64_t kWritten = 8192 + 5;
  constexpr std::uint64_t kCounted = 7000;
  constexpr emu::Tick kByteTicks = 8 * emu::kCellTicks[3];
  track_host::ScriptedDisk* disk = nullptr;
  emu::RigOptions o;
  o.disk_port = [&disk] {
    auto d = std::make_unique<track_host::ScriptedDisk>();
    disk = d.get();
    return d;
  };
  start(std::move(o));
  ASSERT_NE(disk, nullptr);
  disk->start(rig_->now() + 2 * emu::kTicksPerMillisecond,
              [disk](std::uint64_t index, emu::Tick at) -> emu::Tick {
                // After the last counted edge the mark written comes back half a byte later.
                if (index + 1 == kWritten + kCounted) {
                  disk->set_sync_at(at + kByteTicks / 2);
                  return 0;
                }
                return kByteTicks;
              });
  const std::vector<unsigned char> r = command(CMD_MEASURE_CAPACITY, {}, 2);
  EXPECT_EQ(disk->edges(), kWritten + kCounted);
  EXPECT_EQ(r[0], 0x5D);
  EXPECT_EQ(r[1], 0x1B);
}

TEST_P(TrackCommands, ProbeTrackTellsFormattedFromEmptyTracks) {
  // A formatted track: SYNC and 256 bytes.
  start();
  EXPECT_EQ(command(CMD_PROBE_TRACK, {}, 1)[0], 0x00);
  testsupport::close_current_rig(rig_);

  // A track of $55 without a SYNC mark: $40 after the bounded search.
  emu::Disk disk = emu::blank_disk();
  disk.track(36) = emu::Track::from_bytes(std::vector<std::uint8_t>(7142, 0x55), 2);
  emu::RigOptions o;
  o.disk = disk;
  start(std::move(o));
  emu::Tick t0 = rig_->now();
  EXPECT_EQ(command(CMD_PROBE_TRACK, {}, 1)[0], 0x40);
  double s = static_cast<double>(rig_->now() - t0) / emu::kTicksPerSecond;
  EXPECT_NEAR(s, 0.36, 0.03);
  testsupport::close_current_rig(rig_);

  // SYNC under the head and no byte-ready: $80 after about 0.52 s more.
  emu::RigOptions scripted;
  scripted.disk_port = [] {
    auto d = std::make_unique<track_host::ScriptedDisk>();
    d->set_sync(true);
    return d;
  };
  start(std::move(scripted));
  t0 = rig_->now();
  EXPECT_EQ(command(CMD_PROBE_TRACK, {}, 1)[0], 0x80);
  s = static_cast<double>(rig_->now() - t0) / emu::kTicksPerSecond;
  EXPECT_NEAR(s, 0.52, 0.04);
}

TEST_P(TrackCommands, ScanDensityOnAZone3TrackCountsMostAt26Cycles) {
  start();
  step_to_halftrack(fd, 10);  // track 5, zone 3
  set_density(fd, 3);
  const std::vector<unsigned char> r = command(CMD_SCAN_DENSITY, {}, 5);
  EXPECT_EQ(r[4], 0);
  EXPECT_GT(r[0], 0);
  EXPECT_LE(r[0], 128);
  for (int k = 1; k < 4; ++k) EXPECT_GT(r[0], r[k]) << k;
}

TEST_P(TrackCommands, WriteWithoutWaitsTakesTheFirstByteArmedBeforeWriteMode) {
  start();
  set_density(fd, 2);
  rig_->record_lines(true);
  std::vector<std::pair<emu::Tick, std::uint8_t>> levels;
  rig_->cable().set_host_listener([&](emu::Tick t, std::uint8_t v) { levels.push_back({t, v}); });
  const unsigned char selectors[] = {3, 0x00};
  send_vesk_cmd(fd, CMD_WRITE_TRACK, selectors, 2);
  const emu::Tick frame_end = rig_->now();
  unsigned char stream[] = {0x11, 0x22, 0x01, 0x33, 0x44, 0x55, 0x00};
  EXPECT_EQ(burst_write_track(fd, stream, sizeof stream), 7);
  rig_->cable().set_host_listener({});
  rig_->record_lines(false);
  EXPECT_EQ(rig_->link_trace().back().byte, 0);
  // The drive's release of CLK on entering write mode, after the frame: the first track byte
  // was on the lines before it.
  emu::Tick release = 0;
  for (const emu::LineChange& c : rig_->line_changes()) {
    if (c.tick > frame_end && (c.low & emu::kIecClk) == 0) {
      release = c.tick;
      break;
    }
  }
  ASSERT_NE(release, 0u);
  emu::Tick armed = 0;
  for (const auto& [tick, v] : levels) {
    if (v == 0x11 && tick > frame_end - 100 * emu::kTicksPerMicrosecond) {
      armed = tick;
      break;
    }
  }
  ASSERT_NE(armed, 0u);
  std::printf("first byte on the lines %.2f us after the frame, %.2f us before write mode\n",
              static_cast<double>(armed - frame_end) / emu::kTicksPerMicrosecond,
              static_cast<double>(release) / emu::kTicksPerMicrosecond -
                  static_cast<double>(armed) / emu::kTicksPerMicrosecond);
  EXPECT_LT(armed, release);
  const emu::Track& t = rig_->mechanism().disk()->track(36);
  const std::vector<std::uint8_t> want =
      track_host::as_written(GetParam(), {0x11, 0x22, 0x01, 0x33, 0x44});
  const auto at = find_bits(t, {0x11, 0x22});
  ASSERT_TRUE(at.has_value());
  EXPECT_EQ(bytes_from(t, *at, 5), want);
}

TEST_P(TrackCommands, CapacityOfEachZoneIsItsTrackLength) {
  start();
  // Bytes a revolution at 300 rpm: 200 ms over 8 cells of 4, 3.75, 3.5, 3.25 µs.
  const struct {
    int halftrack, density, bytes;
  } zones[] = {{72, 0, 6250}, {62, 1, 6666}, {40, 2, 7142}, {10, 3, 7692}};
  for (const auto& z : zones) {
    step_to_halftrack(fd, z.halftrack);
    set_density(fd, static_cast<unsigned char>(z.density));
    const int cap = track_capacity(fd);
    std::printf("zone %d: capacity %d\n", z.density, cap);
    EXPECT_NEAR(cap, z.bytes, 3) << z.density;
    // The track holds $55 bytes and one SYNC mark.
    const emu::Track& t = rig_->mechanism().disk()->track(z.halftrack);
    const std::vector<std::uint8_t> sync(4, 0xFF);
    EXPECT_TRUE(find_bits(t, sync).has_value()) << z.density;
  }
}

TEST_P(TrackCommands, FillTrackLeavesNoSync) {
  start();
  set_density(fd, 2);
  EXPECT_EQ(command(CMD_FILL_TRACK, {0x55}, 1)[0], 0);
  const emu::Track& t = rig_->mechanism().disk()->track(36);
  EXPECT_FALSE(find_bits(t, {0xFF, 0xC0}).has_value()) << "ten one bits: a SYNC mark";
  EXPECT_TRUE(find_bits(t, std::vector<std::uint8_t>(64, 0x55)).has_value());
  // Read back: no filler byte, every byte $55 or $AA.
  const track_host::TrackRead r = track_host::read_track(*rig_, CMD_READ_TRACK_NOWAIT);
  ASSERT_EQ(r.ack, 0);
  EXPECT_EQ(std::count(r.bytes.begin() + 1, r.bytes.end(), track_host::kFiller), 0);
}

TEST_P(TrackCommands, FillDiskSyncEndsOnHalftrack2WithTheStepDelayBack) {
  start();
  EXPECT_EQ(command(CMD_FILL_DISK_SYNC, {0xB0}, 1)[0], 0);
  EXPECT_EQ(rig_->drive().peek(0xC2), 2);
  EXPECT_EQ(rig_->mechanism().halftrack(), 2);
  EXPECT_EQ(static_cast<std::uint8_t>(rig_->drive().peek(0xB0) + 81), 0) << "81 decrements";
  // The step delay count is 4 again: a step of two half-tracks takes 2 × 8,260 cycles.
  const emu::Tick t0 = rig_->now();
  step_to_halftrack(fd, 4);
  const std::vector<emu::StepperChange>& s = rig_->stepper_changes();
  ASSERT_GE(s.size(), 2u);
  EXPECT_GT(s.back().tick, t0);
  EXPECT_EQ((s.back().tick - s[s.size() - 2].tick) / emu::kTicksPerCycle1MHz, 8260u);
  // SYNC everywhere the head passed after its first seek.
  EXPECT_TRUE(find_bits(rig_->mechanism().disk()->track(40), std::vector<std::uint8_t>(16, 0xFF)));
}

TEST_P(TrackCommands, TooSlowAnAdapterFailsTheTrackFunctions) {
  emu::RigOptions o;
  o.timing.reaction = 25 * emu::kTicksPerMicrosecond;  // later than a stream byte stays
  start(std::move(o));
  set_density(fd, 2);
  const track_host::TrackRead r = track_host::read_track(*rig_, CMD_READ_TRACK_SYNC);
  EXPECT_EQ(r.ack, -1);
  // A write stream whose next byte comes after the drive's read.
  testsupport::close_current_rig(rig_);
  emu::RigOptions w;
  w.timing.reaction = 25 * emu::kTicksPerMicrosecond;
  start(std::move(w));
  set_density(fd, 3);
  const unsigned char selectors[] = {3, 0x00};
  send_vesk_cmd(fd, CMD_WRITE_TRACK, selectors, 2);
  unsigned char stream[] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x00};
  EXPECT_EQ(burst_write_track(fd, stream, sizeof stream), 0);
  // The drive has ended its stream and is back in its command loop.
  EXPECT_EQ(rig_->drive().via2().peek(emu::Via6522::kPcr), 0xEE);
  EXPECT_EQ(command(CMD_READ_PORT_STATUS, {}, 1).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(BothDrives, TrackCommands, testsupport::both_models(),
                         testsupport::ModelName());

}  // namespace
