// The density map of a whole disk made by an outside tool (cc1541): map_track_density on
// every one of its 35 tracks, each read at its zone's bit rate, gives the code of the zone
// for its bytes (4, 3, 2, 1 for zones 3 to 0 at 1 MHz) and one gap per SYNC mark.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "emu/disk/gcr.h"
#include "emu/disk/image.h"
#include "drive_models.h"
#include "ihs_host.h"

namespace {

using emu::DriveModel;

// Builds the image in a scratch directory of its own, named by process id so that test processes
// running at once don't share files. Any non-zero exit of the shell command gives an empty vector,
// which the caller's size check turns into a failure.
std::vector<std::uint8_t> cc1541_disk() {
  const auto dir =
      std::filesystem::temp_directory_path() / ("kestrum_ihs_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // 300 blocks of 254 data bytes, 76,200 bytes; the fixed seed makes them the same on every run.
  std::vector<std::uint8_t> prg(300 * 254);  // a file over most tracks
  std::mt19937 rng(5);
  for (auto& b : prg) b = static_cast<std::uint8_t>(rng());
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the command reads it.
  std::ofstream(dir / "data.prg", std::ios::binary)
      .write(reinterpret_cast<const char*>(prg.data()), static_cast<std::streamsize>(prg.size()));
  const std::string cmd =
      "cd '" + dir.string() +
      "' && cc1541 -q -n DENSITY -i 'K7 2A' -f DATA -w data.prg disk.d64 >/dev/null 2>&1";
  const int status = std::system(cmd.c_str());
  std::ifstream in(dir / "disk.d64", std::ios::binary);
  std::vector<std::uint8_t> d64{std::istreambuf_iterator<char>(in), {}};
  // The image is already in memory here, so the directory can go whether or not the command
  // succeeded.
  std::filesystem::remove_all(dir);
  if (status != 0) d64.clear();
  return d64;
}

class IhsDiskMap : public ::testing::TestWithParam<DriveModel> {};

TEST_P(IhsDiskMap, EveryTrackOfACc1541DiskMapsToItsZone) {
  if (!std::filesystem::exists("/usr/bin/cc1541")) GTEST_SKIP() << "cc1541 not installed";
  const std::vector<std::uint8_t> d64 = cc1541_disk();
  ASSERT_EQ(d64.size(), 174848u);
  emu::RigOptions o;
  o.model = GetParam();
  o.disk = emu::load_d64(d64);
  o.index_sensor_fitted = true;
  auto rig = ihs_host::start_program(std::move(o));
  motor_on(fd);
  // Enabled once for all 35 tracks, which share this rig.
  ASSERT_EQ(ihs_host::command(CMD_ENABLE_INDEX_SENSOR), 0);
  std::printf("density map:");
  for (int t = 1; t <= 35; ++t) {
    SCOPED_TRACE(t);
    const int zone = emu::zone_of_track(t);
    step_to_halftrack(fd, 2 * t);
    ASSERT_EQ(set_density(fd, static_cast<unsigned char>(zone)), zone);
    const ihs_host::MapResult m = ihs_host::map_track_density(*rig);
    ASSERT_EQ(m.start, 0x1F);
    ASSERT_EQ(m.ack, 0);
    std::map<int, int> codes;
    // Stops one short to leave out the end byte $55; written as i + 1 so an empty stream doesn't
    // wrap around.
    for (std::size_t i = 0; i + 1 < m.stream.size(); ++i) codes[m.stream[i]]++;
    const int gaps = codes[0xFF];
    // Gaps are taken out so that the total and the dominant code cover byte codes only.
    codes.erase(0xFF);
    int dominant = -1, total = 0;
    for (const auto& [code, n] : codes) {
      total += n;
      // On a tie the lower code stays, as the map is walked in ascending order.
      if (dominant < 0 || n > codes[dominant]) dominant = code;
    }
    std::printf(" %d", dominant);
    EXPECT_EQ(dominant, zone + 1);
    // Integer division rounds the limit down: of 350 codes, 346 must match.
    EXPECT_GE(codes[zone + 1], total * 99 / 100);
    // Track 1 with 21 sectors gives 42 gaps.
    EXPECT_EQ(gaps, 2 * emu::sectors_of_track(t)) << "a header and a data block per sector";
  }
  std::printf("\n");
  testsupport::close_current_rig(rig);
}

INSTANTIATE_TEST_SUITE_P(BothDrives, IhsDiskMap, testsupport::both_models(),
                         testsupport::ModelName());

}  // namespace
