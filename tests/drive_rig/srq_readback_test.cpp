// Whole disks through the full SRQ program: every track of a D64 and of a G64 made by cc1541
// with files on them, read with the SYNC-started stream at the density the host's table gives
// the track, decodes to the image's own sectors; a track written with srq_write_track reads
// back with the stream that waits for nothing, bit for bit.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "emu/disk/gcr.h"
#include "emu/disk/image.h"
#include "srq_host.h"

namespace {

std::vector<std::uint8_t> read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

struct Images {
  std::vector<std::uint8_t> d64, g64;
};

// A D64 and a G64 of the same disk, with three files of pseudo-random data over most of its
// tracks; empty when cc1541 is not there.
Images cc1541_images() {
  Images im;
  if (!std::filesystem::exists("/usr/bin/cc1541")) return im;
  const auto dir =
      std::filesystem::temp_directory_path() / ("kestrum_srq_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::mt19937 rng(1571);
  std::string files;
  for (int f = 0; f < 3; ++f) {
    std::vector<std::uint8_t> prg(180 * 254);
    for (auto& b : prg) b = static_cast<std::uint8_t>(rng());
    const std::string name = "file" + std::to_string(f) + ".prg";
    std::ofstream(dir / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(prg.data()), static_cast<std::streamsize>(prg.size()));
    files += " -f FILE" + std::to_string(f) + " -w " + name;
  }
  const std::string cmd = "cd '" + dir.string() + "' && cc1541 -q -n SRQDISK -i 'S8 2A'" + files +
                          " -g disk.g64 disk.d64 >/dev/null 2>&1";
  if (std::system(cmd.c_str()) == 0) {
    im.d64 = read_file(dir / "disk.d64");
    im.g64 = read_file(dir / "disk.g64");
  }
  std::filesystem::remove_all(dir);
  return im;
}

class SrqReadback : public ::testing::Test {
 protected:
  void TearDown() override {
    if (rig_) testsupport::close_current_rig(rig_);
  }
  std::unique_ptr<emu::Rig> rig_;
};

TEST_F(SrqReadback, EveryTrackOfCc1541ImagesDecodesToTheImagesSectors) {
  const Images im = cc1541_images();
  if (im.d64.empty()) GTEST_SKIP() << "cc1541 not installed";
  ASSERT_EQ(im.d64.size(), 174848u);
  for (const bool g64 : {false, true}) {
    SCOPED_TRACE(g64 ? "g64" : "d64");
    emu::RigOptions o;
    o.disk = g64 ? emu::load_g64(im.g64) : emu::load_d64(im.d64);
    rig_ = srq_host::start_program(std::move(o));
    motor_on(fd);
    int sectors = 0;
    int id = -1;  // the disk ID, the same in every header
    for (int track = 1; track <= 35; ++track) {
      step_to_halftrack(fd, 2 * track);
      set_density(fd, speed_map[track]);
      const track_host::TrackRead r = track_host::read_track(*rig_, CMD_READ_TRACK_SYNC);
      ASSERT_EQ(r.start, 0x31) << track;
      ASSERT_EQ(r.ack, 0) << track;
      // The stream as a ring, closed by zero bytes (no SYNC, no valid GCR): a block cut by the
      // stream's end must not run on into the bytes of its start.
      std::vector<std::uint8_t> ring = r.bytes;
      ring.insert(ring.end(), 400, 0x00);
      std::map<int, emu::SectorData> got;
      for (const emu::DecodedSector& d : emu::decode_track(emu::Track::from_bytes(ring, 3))) {
        if (!d.header_checksum_ok || !d.has_data || !d.data_checksum_ok || !d.gcr_ok) continue;
        ASSERT_EQ(d.track, track);
        if (id < 0) id = d.id1 << 8 | d.id2;
        EXPECT_EQ(d.id1 << 8 | d.id2, id) << track << "/" << d.sector;
        got[d.sector] = d.data;
      }
      ASSERT_EQ(got.size(), static_cast<std::size_t>(emu::sectors_of_track(track))) << track;
      for (const auto& [sector, data] : got) {
        const auto off = static_cast<std::size_t>(emu::d64_offset(track, sector));
        ASSERT_TRUE(std::equal(data.begin(), data.end(), im.d64.begin() + static_cast<long>(off)))
            << "track " << track << " sector " << sector;
        ++sectors;
      }
    }
    EXPECT_EQ(sectors, 683);
    testsupport::close_current_rig(rig_);
  }
}

TEST_F(SrqReadback, TrackWrittenWithCommand11ReadsBackWithCommand3UpToTheCutOffByte) {
  rig_ = srq_host::start_program();
  motor_on(fd);
  step_to_halftrack(fd, 2);
  set_density(fd, 3);
  // A SYNC mark, then 6,000 bytes of GCR (pseudo-random data encoded): no run of ten one bits
  // nor of three zero bits, so that the read electronics frame and clock them as they were
  // written. The GCR of $0x begins with a zero bit, which ends the mark (a one there would
  // read as part of it).
  std::vector<unsigned char> track(5, 0xFF);
  std::mt19937 rng(11);
  std::vector<std::uint8_t> plain(4800);
  for (auto& b : plain) b = static_cast<std::uint8_t>(rng());
  plain[0] &= 0x0F;
  const std::vector<std::uint8_t> gcr = emu::gcr_encode_block(plain);
  track.insert(track.end(), gcr.begin(), gcr.end());
  const unsigned char sel[] = {3, 0x00};  // at once
  send_vesk_cmd(fd, CMD_SRQ_WRITE_TRACK, sel, 2);
  ASSERT_EQ(burst_write_track(fd, track.data(), static_cast<unsigned>(track.size())),
            static_cast<int>(track.size()));
  ASSERT_EQ(rig_->link_trace().back().byte, 0);

  const track_host::TrackRead r = track_host::read_track(*rig_, CMD_READ_TRACK_NOWAIT);
  ASSERT_EQ(r.ack, 0);
  // The written bytes follow the filler bytes of their SYNC mark somewhere in the stream.
  const std::vector<unsigned char> data(track.begin() + 5, track.end());
  std::size_t at = 0;
  for (std::size_t i = 1; i + 8 < r.bytes.size() && at == 0; ++i) {
    if (r.bytes[i - 1] == track_host::kFiller &&
        std::equal(data.begin(), data.begin() + 8, &r.bytes[i]))
      at = i;
  }
  ASSERT_NE(at, 0u) << "the written bytes are not in the stream after a SYNC mark";
  // The read begins a few milliseconds behind the write's end: its mark comes round within
  // the first 1,700 bytes, and all of it before the stream's end.
  ASSERT_LE(at + data.size(), r.bytes.size());
  EXPECT_EQ(std::vector<unsigned char>(r.bytes.begin() + static_cast<long>(at),
                                       r.bytes.begin() + static_cast<long>(at + data.size())),
            data);
  // Behind the last byte the cut-off $00: its first cells are zero.
  EXPECT_EQ(r.bytes[at + data.size()] & 0x80, 0);
}

}  // namespace
