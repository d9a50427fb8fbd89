// density-map on a disk that cc1541 made, on both drives' index-hole programs: every track's
// line names its zone's density code first, with a gap per SYNC mark, and the picture is a
// file a decoder reads back at the stated size.
#include <gtest/gtest.h>

#include <cairo.h>

#include <regex>
#include <sstream>

#include "emu/disk/gcr.h"
#include "lab_run.h"

namespace {

using labtest::fs::path;

struct TrackLine {
  int first_code = -1;  // the code seen most often
  int first_count = 0;
  int all_codes = 0;
  int gaps = -1;
};

// "track 18: codes 3 x6916, 4 x37; 38 gaps"
std::map<int, TrackLine> track_lines(const std::string& out) {
  static const std::regex line(R"(^track (\d+): codes (.*); (\d+) gaps$)");
  static const std::regex code(R"((\d) x(\d+))");
  std::map<int, TrackLine> lines;
  std::istringstream in(out);
  for (std::string l; std::getline(in, l);) {
    std::smatch m;
    if (!std::regex_match(l, m, line)) continue;
    TrackLine t;
    t.gaps = std::stoi(m[3]);
    const std::string codes = m[2];
    for (auto c = std::sregex_iterator(codes.begin(), codes.end(), code);
         c != std::sregex_iterator(); ++c) {
      const int n = std::stoi((*c)[2]);
      if (t.first_code < 0) {
        t.first_code = std::stoi((*c)[1]);
        t.first_count = n;
      }
      t.all_codes += n;
    }
    lines[std::stoi(m[1])] = t;
  }
  return lines;
}

struct MapCase {
  const char* model;
  const char* out;
};

class DensityMap : public ::testing::TestWithParam<MapCase> {};

TEST_P(DensityMap, EveryTrackGivesItsZonesCodeAndOneGapPerSyncMark) {
  const path d64 = labtest::images().d64_35;
  if (d64.empty()) GTEST_SKIP() << "cc1541 not installed";
  const path dir = labtest::scratch(std::string("map") + GetParam().model);
  const path out = dir / GetParam().out;
  const labtest::Run r = labtest::lab(
      {"density-map", "--out", out.string(), "--disk", d64.string(), "--model", GetParam().model});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(
      r.out.find(std::string("through the drive program floppycode") + GetParam().model + "ihs"),
      std::string::npos)
      << r.out;
  const std::map<int, TrackLine> lines = track_lines(r.out);
  ASSERT_EQ(lines.size(), 35u) << r.out;
  std::string measured;
  for (const auto& [t, l] : lines) {
    SCOPED_TRACE(t);
    // At 1 MHz densities 3 to 0 give the codes 4 to 1.
    EXPECT_EQ(l.first_code, emu::zone_of_track(t) + 1);
    EXPECT_GE(l.first_count, l.all_codes * 99 / 100);
    EXPECT_EQ(l.gaps, 2 * emu::sectors_of_track(t)) << "a header and a data block per sector";
    measured += " " + std::to_string(l.first_code);
  }
  std::printf("codes by track:%s\n", measured.c_str());

  // 1070 wide; 80 high and 12 for each track.
  if (out.extension() == ".png") {
    cairo_surface_t* png = cairo_image_surface_create_from_png(out.c_str());
    ASSERT_EQ(cairo_surface_status(png), CAIRO_STATUS_SUCCESS);
    EXPECT_EQ(cairo_image_surface_get_width(png), 1070);
    EXPECT_EQ(cairo_image_surface_get_height(png), 80 + 12 * 35);
    cairo_surface_destroy(png);
  } else {
    const std::vector<std::uint8_t> svg = labtest::read_file(out);
    const std::string text(svg.begin(), svg.end());
    EXPECT_EQ(text.rfind("<?xml", 0), 0u);
    EXPECT_NE(text.find(R"(width="1070" height="500")"), std::string::npos) << text.substr(0, 300);
    EXPECT_NE(text.find("</svg>"), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(Lab, DensityMap,
                         ::testing::Values(MapCase{"1571", "map.png"}, MapCase{"1541", "map.svg"}),
                         [](const auto& info) { return std::string("Model") + info.param.model; });

}  // namespace
