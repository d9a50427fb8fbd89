// Whole disks through kestrum-lab-emu on the rig, over the parallel link: read-disk of
// cc1541 images, write-disk and read-disk back, and the motor speed that capacity measures.
#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <sstream>

#include "emu/disk/image.h"
#include "lab_run.h"

namespace {

using labtest::fs::path;

// Each track's line as read-disk prints it: its sectors and faults.
struct Line {
  // A count parsed from a line is never negative, so -1 cannot pass for a real result.
  int sectors = -1, header_faults = -1, data_faults = -1;
};
// Lines of another form are skipped, half-tracks among them: in "track 18.5: ..." no colon follows
// the first digits. A second line for the same track would replace the first.
std::map<int, Line> track_lines(const std::string& out) {
  static const std::regex re(
      R"(^track (\d+): \d+ bytes, \d+ SYNC marks, (\d+) sectors, (\d+) header faults, (\d+) data faults)");
  std::map<int, Line> lines;
  std::istringstream in(out);
  for (std::string l; std::getline(in, l);) {
    std::smatch m;
    if (std::regex_search(l, m, re))
      lines[std::stoi(m[1])] = {std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4])};
  }
  return lines;
}

// The size check comes first because the loop only sees tracks that printed a matching line.
// ASSERT_EQ leaves this helper alone, not the test that called it, so the caller's later checks
// still run.
void expect_clean_lines(const std::string& out, int tracks) {
  const std::map<int, Line> lines = track_lines(out);
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(tracks)) << out;
  for (const auto& [t, l] : lines) {
    EXPECT_EQ(l.sectors, emu::sectors_of_track(t)) << "track " << t;
    EXPECT_EQ(l.header_faults, 0) << "track " << t;
    EXPECT_EQ(l.data_faults, 0) << "track " << t;
  }
}

// Every sector of `want` is among `got` with the same data.
void expect_sectors(const labtest::Sectors& want, const labtest::Sectors& got, const char* what) {
  // Counting first gives at most two failures for a bad disk instead of one for each sector.
  // Sectors in `got` that `want` lacks are not looked at.
  int missing = 0, differing = 0;
  for (const auto& [key, data] : want) {
    const auto g = got.find(key);
    if (g == got.end()) {
      ++missing;
    } else if (g->second != data) {
      ++differing;
    }
  }
  EXPECT_EQ(missing, 0) << what;
  EXPECT_EQ(differing, 0) << what;
}

// The image is a pointer to member, so the case table can name an image without making it;
// `im.*c.image` picks the path once the test runs.
struct ReadCase {
  const char* name;
  path labtest::Images::*image;
  int tracks;
  const char* model;
  const char* density;
  const char* link = "parallel";
};

class ReadDisk : public ::testing::TestWithParam<ReadCase> {};

// Reads the image through the emulated drive into a G64, then checks that result three ways: the
// printed line of each track, the decoded sectors against the D64, and the density stored with
// each track.
TEST_P(ReadDisk, G64DecodesToTheSourceSectorsAndNoTrackReportsFaults) {
  const ReadCase& c = GetParam();
  const labtest::Images& im = labtest::images();
  if (im.d64_35.empty()) GTEST_SKIP() << "cc1541 not installed";
  // Case names recur between the suites, as D64_35_1571 does. That is harmless because scratch
  // empties the folder before each use.
  const path dir = labtest::scratch(c.name);
  const path out = dir / "read.g64";
  const labtest::Run r = labtest::lab({"read-disk", out.string(), "--disk", (im.*c.image).string(),
                                       "--tracks", "1-" + std::to_string(c.tracks), "--model",
                                       c.model, "--density", c.density, "--link", c.link});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  expect_clean_lines(r.out, c.tracks);
  // A G64 case is compared with the D64 too, since cc1541 wrote both from the same disk.
  const path d64 = c.tracks == 40 ? im.d64_40 : im.d64_35;
  const labtest::Sectors want = labtest::d64_sectors(d64);
  // Tracks 1-35 hold 17*21 + 7*19 + 6*18 + 5*17 = 683 sectors, and five more tracks of 17 make
  // 768. Checking this first keeps a short source from passing the comparison with few sectors in
  // it.
  ASSERT_EQ(want.size(), c.tracks == 40 ? 768u : 683u);
  const emu::Disk read = emu::load_g64(labtest::read_file(out));
  expect_sectors(want, labtest::decoded_sectors(read, c.tracks), "the G64 written");
  // Each track's speed zone: the one the track was read at.
  for (int t = 1; t <= c.tracks; ++t) {
    // With "zone", tracks 36 to 40 are expected at density 2; with "measured" they are expected at
    // their own zone's density, as tracks 1 to 35 are in both modes.
    const int zone = std::string(c.density) == "measured" || t <= 35 ? emu::zone_of_track(t) : 2;
    // Disk tracks are indexed in half-track steps: track 18 is 36 and 18.5 is 37.
    EXPECT_EQ(read.track(2 * t).density, zone) << "track " << t;
  }
}

// Every file sector on every track: the fixture must hold data everywhere to show a fault.
TEST(ReadDiskFixture, ImagesHoldFileDataOnEveryTrack) {
  const labtest::Images& im = labtest::images();
  if (im.d64_35.empty()) GTEST_SKIP() << "cc1541 not installed";
  for (const path& d64 : {im.d64_35, im.d64_40}) {
    const labtest::Sectors s = labtest::d64_sectors(d64);
    // The sector map has no track count of its own, so its size tells the two layouts apart.
    const int tracks = s.size() == 768 ? 40 : 35;
    for (int t = 1; t <= tracks; ++t) {
      int used = 0;
      for (int sec = 0; sec < emu::sectors_of_track(t); ++sec) {
        const emu::SectorData& d = s.at(t * 100 + sec);
        // any_of gives a bool, so this adds 1 for a sector with at least one nonzero byte. One
        // such sector is enough for its track.
        used += std::any_of(d.begin(), d.end(), [](std::uint8_t b) { return b != 0; });
      }
      EXPECT_GT(used, 0) << d64 << " track " << t;
    }
  }
}

// The generator's string becomes part of the test name, so case names keep to letters, digits and
// underscores and must be unique within one instantiation.
INSTANTIATE_TEST_SUITE_P(
    Parallel, ReadDisk,
    ::testing::Values(ReadCase{"G64_35_1541", &labtest::Images::g64_35, 35, "1541", "zone"},
                      ReadCase{"D64_35_1571", &labtest::Images::d64_35, 35, "1571", "zone"},
                      ReadCase{"D64_40_1541_zone", &labtest::Images::d64_40, 40, "1541", "zone"},
                      ReadCase{"D64_40_1571_measured", &labtest::Images::d64_40, 40, "1571",
                               "measured"}),
    [](const auto& info) { return std::string(info.param.name); });

// The same path over the SRQ link, through the full SRQ drive program.
INSTANTIATE_TEST_SUITE_P(
    Srq, ReadDisk,
    ::testing::Values(ReadCase{"D64_35_1571", &labtest::Images::d64_35, 35, "1571", "zone", "srq"},
                      ReadCase{"D64_40_1571_measured", &labtest::Images::d64_40, 40, "1571",
                               "measured", "srq"}),
    [](const auto& info) { return std::string(info.param.name); });

// --halftracks: a half-track that holds a track is read into the G64's entry for it, one
// without a SYNC mark is reported and left empty.
TEST(ReadDiskHalfTracks, HalfTrackWithDataIsReadAndEmptyOneLeftEmpty) {
  // The input has one copied ring on an otherwise blank disk, so the range covers both kinds of
  // half-track: 17.5 is index 35 and empty, 18.5 is index 37 and filled.
  const path dir = labtest::scratch("halftracks");
  emu::Disk disk = emu::blank_disk();
  disk.track(37) = disk.track(36);  // track 18's ring on half-track 18.5 too
  emu::save_g64_file(disk, dir / "in.g64");
  const labtest::Run r =
      labtest::lab({"read-disk", (dir / "out.g64").string(), "--disk", (dir / "in.g64").string(),
                    "--tracks", "17-19", "--halftracks"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("track 17.5: no SYNC mark, nothing to read"), std::string::npos) << r.out;
  // The 38 SYNC marks are two for each of the 19 sectors, one before the header and one before the
  // data block.
  EXPECT_NE(r.out.find("track 18.5: 7143 bytes, 38 SYNC marks, 19 sectors, 0 header faults"),
            std::string::npos)
      << r.out;
  // The five are 17, 17.5, 18, 18.5 and 19. Their sectors add up to 21 + 0 + 19 + 19 + 19 = 78.
  EXPECT_NE(r.out.find("5 tracks read (1 without a SYNC mark): 78 sectors"), std::string::npos)
      << r.out;
  const emu::Disk out = emu::load_g64(labtest::read_file(dir / "out.g64"));
  EXPECT_TRUE(out.track(35).empty());
  int sectors = 0;
  // The copied headers still name track 18, so that is the number to look for on index 37. Each
  // good sector adds 1 to the sum.
  for (const emu::DecodedSector& d : emu::decode_track(out.track(37)))
    sectors += d.data_checksum_ok && d.track == 18;
  EXPECT_EQ(sectors, 19) << "half-track 18.5 holds track 18's sectors";
}

// The speed is kept as text because it goes straight onto the command line, for the write and for
// the read back alike.
struct WriteCase {
  const char* name;
  path labtest::Images::*image;
  int tracks;
  const char* model;
  const char* rpm;
  const char* link = "parallel";
};

class WriteDisk : public ::testing::TestWithParam<WriteCase> {};

// write-disk IN (verified, the emulated disk saved), then read-disk of the saved disk: both
// hold IN's sectors, every one.
TEST_P(WriteDisk, ReadBackAndSavedDiskHoldTheImagesSectors) {
  const WriteCase& c = GetParam();
  const labtest::Images& im = labtest::images();
  if (im.d64_35.empty()) GTEST_SKIP() << "cc1541 not installed";
  const path dir = labtest::scratch(c.name);
  const std::string range = "1-" + std::to_string(c.tracks);
  const labtest::Run w = labtest::lab({"write-disk", (im.*c.image).string(), "--tracks", range,
                                       "--verify", "--model", c.model, "--rpm", c.rpm, "--link",
                                       c.link, "--save", (dir / "saved.g64").string()});
  ASSERT_EQ(w.status, 0) << w.out << w.err;
  EXPECT_NE(w.out.find(std::to_string(c.tracks) + " tracks written from"), std::string::npos)
      << w.out;
  // The leading comma and space matter: without them "10 sectors differ" would match as well.
  EXPECT_NE(w.out.find(", 0 sectors differ"), std::string::npos) << w.out;

  // No --link is given here, so the case's link applies to the write alone. Density is measured in
  // every case.
  const labtest::Run r = labtest::lab({"read-disk", (dir / "back.g64").string(), "--disk",
                                       (dir / "saved.g64").string(), "--tracks", range, "--model",
                                       c.model, "--rpm", c.rpm, "--density", "measured"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  expect_clean_lines(r.out, c.tracks);
  const labtest::Sectors want = labtest::d64_sectors(c.tracks == 40 ? im.d64_40 : im.d64_35);
  expect_sectors(
      want, labtest::decoded_sectors(emu::load_g64(labtest::read_file(dir / "back.g64")), c.tracks),
      "read back");
  // The saved disk is decoded here without the emulated drive. If this passes while "read back"
  // fails, the sectors were written well and lost on the way back.
  expect_sectors(
      want,
      labtest::decoded_sectors(emu::load_g64(labtest::read_file(dir / "saved.g64")), c.tracks),
      "the saved disk");
}

INSTANTIATE_TEST_SUITE_P(
    Parallel, WriteDisk,
    ::testing::Values(WriteCase{"D64_35_1571", &labtest::Images::d64_35, 35, "1571", "300"},
                      WriteCase{"G64_35_1541", &labtest::Images::g64_35, 35, "1541", "300"},
                      WriteCase{"D64_40_1541_slow", &labtest::Images::d64_40, 40, "1541", "297"},
                      WriteCase{"D64_40_1571_fast", &labtest::Images::d64_40, 40, "1571", "303"}),
    [](const auto& info) { return std::string(info.param.name); });

// Over the SRQ link.
INSTANTIATE_TEST_SUITE_P(Srq, WriteDisk,
                         ::testing::Values(WriteCase{"G64_35_1571_slow", &labtest::Images::g64_35,
                                                     35, "1571", "297", "srq"}),
                         [](const auto& info) { return std::string(info.param.name); });

// `count` must be the number of tracks in the `tracks` range; the test compares it with the lines
// printed.
struct CapacityCase {
  double rpm;
  const char* link;
  const char* tracks = "1-35";
  int count = 35;
};

class Capacity : public ::testing::TestWithParam<CapacityCase> {};

// The speed capacity reports, per track and overall, against the rig's motor speed.
TEST_P(Capacity, ReportsTheRigsMotorSpeedWithinATenthOfAPercent) {
  // to_string turns 297 into "297.000000" for the command line. The same number is then the
  // expected value for each track and for the total.
  const double rpm = GetParam().rpm;
  const labtest::Run r = labtest::lab({"capacity", "--rpm", std::to_string(rpm), "--link",
                                       GetParam().link, "--tracks", GetParam().tracks});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  static const std::regex line(R"(^track (\d+): (\d+) bytes at density (\d), ([0-9.]+) rpm)");
  static const std::regex total(R"(^drive speed: ([0-9.]+) rpm)");
  std::istringstream in(r.out);
  int tracks = 0;
  // Stays 0 when no "drive speed" line is printed, which then fails the last check.
  double reported = 0;
  for (std::string l; std::getline(in, l);) {
    std::smatch m;
    if (std::regex_search(l, m, line)) {
      ++tracks;
      EXPECT_EQ(std::stoi(m[3]), emu::zone_of_track(std::stoi(m[1]))) << l;
      // The tolerance is absolute: at 297 rpm, 296.7 to 297.3 passes.
      EXPECT_NEAR(std::stod(m[4]), rpm, 0.3) << l;
    } else if (std::regex_search(l, m, total)) {
      reported = std::stod(m[1]);
    }
  }
  // Without this count, output with no track lines at all would skip the checks in the loop
  // unnoticed.
  EXPECT_EQ(tracks, GetParam().count);
  EXPECT_NEAR(reported, rpm, 0.3) << r.out;
}

// The slow cases start at the first track of a zone that can still be measured. 270 rpm lies
// between 261.4 and 281.5, so it starts at track 18 in zone 2; 250 lies between 244.0 and 261.4,
// so it starts at track 25 in zone 1.
INSTANTIATE_TEST_SUITE_P(Rpm, Capacity,
                         ::testing::Values(CapacityCase{300, "parallel"},
                                           CapacityCase{297, "parallel"}, CapacityCase{297, "srq"},
                                           // Slower than zone 3 can measure (281.5 rpm), not
                                           // zones 2 (261.4), 1 (244.0) and 0 (228.7).
                                           CapacityCase{270, "parallel", "18-35", 18},
                                           CapacityCase{250, "parallel", "25-35", 11}),
                         [](const auto& info) {
                           // The cast drops the decimal point, which a test name may not contain.
                           // The link keeps 297_parallel and 297_srq apart.
                           return std::to_string(static_cast<int>(info.param.rpm)) + "_" +
                                  info.param.link;
                         });

}  // namespace
