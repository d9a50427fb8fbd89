// Tracks through the parallel programs on both drives: a track of a disk image read with the
// SYNC-started stream decodes to that track's sectors, and a track written over the write
// stream is on the disk afterwards.
#include <gtest/gtest.h>

#include <vector>

#include "emu/disk/gcr.h"
#include "emu/chips/via6522.h"
#include "emu/disk/image.h"
#include "drive_models.h"
#include "track_host.h"

namespace {

using emu::DriveModel;
using track_host::bytes_from;
using track_host::find_bits;

class TrackReadback : public track_host::ProgramOnModel {
 protected:
  void start(emu::RigOptions o = {}, bool initialise = true) {
    o.index_sensor_fitted = true;  // the 1541's index wait needs the sensor
    start_with_motor_on(std::move(o), initialise);
  }
};

std::uint8_t pattern_byte(int track, int sector, int i) {
  return static_cast<std::uint8_t>(track * 31 + sector * 7 + i * 13);
}

TEST_P(TrackReadback, SyncStreamOfAnImageTrackDecodesToItsSectors) {
  // Track 5 (zone 3, 21 sectors) and track 20 (zone 2, 19) of an image with distinct data.
  std::vector<std::uint8_t> image = emu::blank_d64("TRACKS", 'K', 'T');
  for (int track : {5, 20}) {
    for (int s = 0; s < emu::sectors_of_track(track); ++s) {
      for (int i = 0; i < 256; ++i)
        image[emu::d64_offset(track, s) + i] = pattern_byte(track, s, i);
    }
  }
  emu::RigOptions o;
  o.disk = emu::load_d64(image);
  start(std::move(o));
  for (int track : {5, 20}) {
    step_to_halftrack(fd, track * 2);
    set_density(fd, static_cast<unsigned char>(emu::zone_of_track(track)));
    const track_host::TrackRead r = track_host::read_track(*rig_, CMD_READ_TRACK_SYNC);
    ASSERT_EQ(r.ack, 0) << track;
    // The stream begins with the first byte after a SYNC mark: a header or a data block.
    EXPECT_TRUE(r.bytes[0] == 0x52 || r.bytes[0] == 0x55) << std::hex << int(r.bytes[0]);
    // 8,192 bytes are more than a revolution: every sector comes round once at least.
    std::vector<bool> seen(emu::sectors_of_track(track), false);
    for (const emu::DecodedSector& d : emu::decode_track(emu::Track::from_bytes(r.bytes, 3))) {
      if (!d.header_checksum_ok || !d.has_data || !d.data_checksum_ok) continue;  // cut by the ends
      ASSERT_EQ(d.track, track);
      ASSERT_LT(d.sector, static_cast<int>(seen.size()));
      seen[d.sector] = true;
      EXPECT_EQ(d.id1, 'K');
      EXPECT_EQ(d.id2, 'T');
      for (int i = 0; i < 256; ++i) {
        ASSERT_EQ(d.data[i], pattern_byte(track, d.sector, i))
            << track << "/" << d.sector << " " << i;
      }
    }
    for (std::size_t s = 0; s < seen.size(); ++s) EXPECT_TRUE(seen[s]) << track << "/" << s;
  }
}

TEST_P(TrackReadback, WriteStreamAfterTheIndexIsOnTheDisk) {
  start();
  set_density(fd, 2);
  const unsigned char selectors[] = {0, 0x00};  // wait for the index, no SYNC wait
  send_vesk_cmd(fd, CMD_WRITE_TRACK, selectors, 2);
  // The drive leaves write mode at the byte-ready that takes the last byte, which cuts that
  // byte after a few cells: a gap byte ($55) follows the bytes that must be whole.
  unsigned char stream[] = {0x11, 0x22, 0x01, 0x33, 0x44, 0x55, 0x00};
  EXPECT_EQ(burst_write_track(fd, stream, sizeof stream), 7);
  EXPECT_EQ(rig_->link_trace().back().byte, 0);  // the acknowledge byte
  const emu::Track& t = rig_->mechanism().disk()->track(36);
  const std::vector<std::uint8_t> want =
      track_host::as_written(GetParam(), {0x11, 0x22, 0x01, 0x33, 0x44});
  const auto at = find_bits(t, {0x11, 0x22});
  ASSERT_TRUE(at.has_value());
  EXPECT_LT(*at, 8u * 8) << "the write begins within a few bytes of the index";
  EXPECT_EQ(bytes_from(t, *at, 5), want);
  // Of the gap byte only its first cells are written (2 on the 1571 at 2 MHz, 3 on the 1541).
  EXPECT_EQ(bytes_from(t, *at + 40, 1)[0] & 0xC0, 0x55 & 0xC0);
  // Read mode again, the port back to input, the clock as before.
  EXPECT_EQ(rig_->drive().via2().peek(emu::Via6522::kPcr), 0xEE);
  EXPECT_EQ(rig_->drive().via2().peek(emu::Via6522::kDdra), 0x00);
  EXPECT_FALSE(rig_->drive().fast());
}

// The drive leaves write mode only at the byte-ready that takes the last byte stored, so that
// byte's first cells are on the disk at every density. Going to read mode straight from the
// loop would come about a byte time after the byte-ready before: no cell of the last byte at
// densities 0 and 1. Written over a track of 1 cells, so that a cell left unwritten shows.
TEST_P(TrackReadback, WriteStreamEndsOnlyOnceTheLastByteIsTakenAtEveryDensity) {
  for (int density = 0; density <= 3; ++density) {
    SCOPED_TRACE(density);
    emu::RigOptions o;
    o.disk = emu::Disk{};
    o.disk->track(36) = emu::Track::from_bytes(
        std::vector<std::uint8_t>(emu::kStandardTrackBytes[density], 0xFF), density);
    start(std::move(o));
    set_density(fd, static_cast<unsigned char>(density));
    const unsigned char selectors[] = {0, 0x00};  // wait for the index, no SYNC wait
    send_vesk_cmd(fd, CMD_WRITE_TRACK, selectors, 2);
    unsigned char stream[] = {0x11, 0x22, 0x33, 0x44, 0x5A, 0x00};
    EXPECT_EQ(burst_write_track(fd, stream, sizeof stream), 6);
    const emu::Track& t = rig_->mechanism().disk()->track(36);
    const auto at = find_bits(t, {0x11, 0x22});
    ASSERT_TRUE(at.has_value());
    EXPECT_EQ(bytes_from(t, *at, 4), (std::vector<std::uint8_t>{0x11, 0x22, 0x33, 0x44}));
    // Of the last byte, its first cells at least: 0 1 against the track's 1 1.
    EXPECT_EQ(bytes_from(t, *at + 32, 1)[0] & 0xC0, 0x40);
    testsupport::close_current_rig(rig_);
  }
}

// RigOptions::write_protected: the disk's notch is covered, and a write stream leaves the disk
// as it was.
TEST_P(TrackReadback, WriteProtectedDiskKeepsItsTrack) {
  emu::RigOptions o;
  o.write_protected = true;
  start(std::move(o));
  set_density(fd, 2);
  const emu::Track before = rig_->mechanism().disk()->track(36);
  EXPECT_TRUE(rig_->mechanism().write_protected());
  const unsigned char selectors[] = {0, 0x00};
  send_vesk_cmd(fd, CMD_WRITE_TRACK, selectors, 2);
  unsigned char stream[] = {0x11, 0x22, 0x33, 0x44, 0x5A, 0x00};
  EXPECT_EQ(burst_write_track(fd, stream, sizeof stream), 6);
  EXPECT_TRUE(rig_->mechanism().disk()->track(36) == before);
}

TEST_P(TrackReadback, WriteStreamWhoseFirstByteIsZeroWritesNothing) {
  start();
  set_density(fd, 2);
  const emu::Track before = rig_->mechanism().disk()->track(36);
  const unsigned char selectors[] = {0, 0x00};
  send_vesk_cmd(fd, CMD_WRITE_TRACK, selectors, 2);
  unsigned char stream[] = {0x00};
  EXPECT_EQ(burst_write_track(fd, stream, 1), 1);
  EXPECT_EQ(rig_->link_trace().back().byte, 0);
  const emu::Track& after = rig_->mechanism().disk()->track(36);
  // Write mode lasts to the next byte-ready: at most the cells of one byte may change. The
  // track written is laid on the grid that fills a revolution: each cell is held against the
  // old cell under its middle (none, no flux, in the old track's stretch before the index).
  std::uint32_t changed = 0;
  for (std::uint32_t i = 0; i < after.bit_count; ++i) {
    const std::uint64_t old = (i * after.cell_step() + after.cell_step() / 2) / before.cell_step();
    const bool was = old < before.bit_count && before.bit(static_cast<std::uint32_t>(old));
    changed += after.bit(i) != was;
  }
  EXPECT_LE(changed, 8u);
  EXPECT_EQ(rig_->drive().via2().peek(emu::Via6522::kPcr), 0xEE);
}

// A zone-3 track formatted first thing after power-on, with neither "I0" (which leaves density
// 2) nor a density set by the host: the DOS's density 3 is on port B from the reset on, so the
// track is laid with density 3's cells, and all 21 sectors read back through the drive. The
// program takes the head to be on track 18; after the power-on step the steps toward track 5
// take it to half-track 12, and the track written is the one under it.
TEST_P(TrackReadback, ZoneThreeTrackFormattedRightAfterStartUpReadsBackWhole) {
  start({}, false);
  step_to_halftrack(fd, 10);
  ASSERT_EQ(rig_->mechanism().halftrack(), 12);
  constexpr int kTrack = 6;
  std::vector<emu::SectorSpec> sectors(emu::sectors_of_track(kTrack));
  for (int s = 0; s < static_cast<int>(sectors.size()); ++s) {
    for (int i = 0; i < 256; ++i) sectors[s].data[i] = pattern_byte(kTrack, s, i);
  }
  const emu::Track formatted = emu::build_standard_track(kTrack, 'F', 'Z', sectors);
  std::vector<unsigned char> stream = bytes_from(formatted, 0, emu::kStandardTrackBytes[3]);
  stream.push_back(0x00);                       // the end of the stream
  const unsigned char selectors[] = {0, 0x00};  // wait for the index, no SYNC wait
  send_vesk_cmd(fd, CMD_WRITE_TRACK, selectors, 2);
  ASSERT_EQ(burst_write_track(fd, stream.data(), static_cast<unsigned>(stream.size())),
            static_cast<int>(stream.size()));
  // One revolution of density 3's cells (200 ms of 3.25 µs cells); density 2 would lay 57,136.
  EXPECT_NEAR(rig_->mechanism().disk()->track(kTrack * 2).bit_count, 61538, 16)
      << "laid at density 3";

  const track_host::TrackRead r = track_host::read_track(*rig_, CMD_READ_TRACK_SYNC);
  ASSERT_EQ(r.ack, 0);
  std::vector<bool> seen(sectors.size(), false);
  for (const emu::DecodedSector& d : emu::decode_track(emu::Track::from_bytes(r.bytes, 3))) {
    if (!d.header_checksum_ok || !d.has_data || !d.data_checksum_ok) continue;  // cut by the ends
    ASSERT_EQ(d.track, kTrack);
    ASSERT_LT(d.sector, static_cast<int>(seen.size()));
    seen[d.sector] = true;
    for (int i = 0; i < 256; ++i) {
      ASSERT_EQ(d.data[i], pattern_byte(kTrack, d.sector, i)) << d.sector << " " << i;
    }
  }
  for (std::size_t s = 0; s < seen.size(); ++s) EXPECT_TRUE(seen[s]) << "sector " << s;
}

INSTANTIATE_TEST_SUITE_P(BothDrives, TrackReadback, testsupport::both_models(),
                         testsupport::ModelName());

}  // namespace
