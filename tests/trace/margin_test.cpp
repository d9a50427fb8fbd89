// The margin sweep on the rig: the SRQ test program's store taken whole over exactly the
// spacings its write timing is laid down for, per density; the track streams' edges, a few
// cells each (the full SRQ program's write stream at its designed edge, the parallel write
// stream at the adapter's bound, the SRQ read stream open above the range swept); windows
// open at their upper end reported as such; and the sweep's pictures are a PNG that Cairo
// reads back and an SVG that libxml2 parses.
#include <gtest/gtest.h>

#include <cairo.h>
#include <libxml/parser.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "margin/margin.h"
#include "margin/margin_picture.h"

namespace {

struct DesignedWindow {
  unsigned density;
  int shortest, longest;  // 2 MHz cycles of byte spacing
};

class SrqStoreMargin : public testing::TestWithParam<DesignedWindow> {};

TEST_P(SrqStoreMargin, SweepFindsTheDesignedWindow) {
  const DesignedWindow w = GetParam();
  margin::SweepOptions o;
  o.density = w.density;
  const margin::Sweep s = margin::sweep_srq_store(o);
  std::printf("%s", margin::format_table(s).c_str());
  ASSERT_EQ(s.values.front(), 32) << "the closest spacing the adapter's bit time allows";
  EXPECT_EQ(s.measured.lo, w.shortest);
  EXPECT_EQ(s.measured.hi, w.longest);
  // Outside the window the store fails from some phase: too close garbles or drops bytes,
  // too far apart ends the command with what it has taken.
  for (std::size_t v = 0; v < s.values.size(); ++v) {
    if (s.values[v] >= w.shortest && s.values[v] <= w.longest) continue;
    bool some_failed = false;
    for (int c : s.counts[v]) some_failed = some_failed || c != s.whole;
    EXPECT_TRUE(some_failed) << "spacing " << s.values[v];
    if (s.values[v] > w.longest + 2) {
      for (int c : s.counts[v]) EXPECT_GE(c, 1) << "a gap too long keeps what came before it";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Srq, SrqStoreMargin,
                         testing::Values(DesignedWindow{0, 34, 63}, DesignedWindow{1, 36, 59},
                                         DesignedWindow{2, 38, 55}, DesignedWindow{3, 34, 51}),
                         [](const testing::TestParamInfo<DesignedWindow>& info) {
                           return "Density" + std::to_string(info.param.density);
                         });

bool every(const std::vector<int>& row, int count) {
  for (int c : row)
    if (c != count) return false;
  return !row.empty();
}
bool none_whole(const std::vector<int>& row, int whole) {
  for (int c : row)
    if (c == whole) return false;
  return true;
}

// The full SRQ program's write stream: the byte's last SRQ edge at the program's test for the
// next byte (56/52/48/44 cycles after the drive's CLK change: 20 cycles into the pass the
// store, its 42/38/34/30-cycle pad to the test, whose ICR read comes in its 4th cycle, less the
// toggle's 9) still counts from every phase, one cycle later from none; each cell verified by
// reading the track back.
class SrqWriteStreamEdge : public testing::TestWithParam<DesignedWindow> {};

TEST_P(SrqWriteStreamEdge, LastEdgeByTheTestIsTakenOneCycleLaterIsNot) {
  const DesignedWindow w = GetParam();
  margin::SweepOptions o;
  o.density = w.density;
  o.from = w.longest;
  o.to = w.longest + 1;
  o.phase_step = 14;  // 8 start phases below a byte time
  const margin::Sweep s = margin::sweep_srq_write_stream(o);
  std::printf("%s", margin::format_table(s).c_str());
  EXPECT_EQ(s.designed.lo, w.shortest) << "the byte's own 15 half-bits at the adapter's bit time";
  EXPECT_EQ(s.designed.hi, w.longest);
  EXPECT_EQ(s.whole, 320) << "the mark's GCR bytes";
  ASSERT_EQ(s.counts.size(), 2u);
  EXPECT_TRUE(every(s.counts[0], s.whole)) << "last edge " << w.longest;
  EXPECT_TRUE(none_whole(s.counts[1], s.whole)) << "last edge " << w.longest + 1;
  for (int c : s.counts[1])
    EXPECT_GE(c, 0) << "the program ends the stream and reads the track back";
  EXPECT_FALSE(margin::takes_designed_window(s))
      << "swept from the edge only: the window below it untried";
}

INSTANTIATE_TEST_SUITE_P(Srq, SrqWriteStreamEdge,
                         testing::Values(DesignedWindow{0, 30, 56}, DesignedWindow{1, 30, 52},
                                         DesignedWindow{2, 30, 48}, DesignedWindow{3, 30, 44}),
                         [](const testing::TestParamInfo<DesignedWindow>& info) {
                           return "Density" + std::to_string(info.param.density);
                         });

// The parallel programs' write stream: taken whole with the byte put on the lines 18 µs after
// the drive's CLK change at the highest density, from every phase; 23 µs is past the
// adapter's own bound, which ends the stream, and the track read back lacks the mark.
TEST(ParallelWriteStream, WholeAt18UsNotPastTheAdaptersBound) {
  for (const emu::DriveModel model : {emu::DriveModel::k1541, emu::DriveModel::k1571}) {
    SCOPED_TRACE(model == emu::DriveModel::k1541 ? "1541" : "1571");
    margin::ParallelOptions o;
    o.model = model;
    o.density = 3;
    o.phase_step = 40;
    o.from = 18;
    o.to = 23;
    margin::Sweep s = margin::sweep_parallel_write_stream(o);
    ASSERT_EQ(s.counts.size(), 6u);
    EXPECT_TRUE(every(s.counts.front(), s.whole));
    EXPECT_TRUE(none_whole(s.counts.back(), s.whole));
    EXPECT_FALSE(s.measured.open_hi);
  }
}

// The SRQ read stream at a slow adapter: whole, with the mark found on the track, from
// every phase; the sweep found no failure, so its window is open above.
TEST(SrqReadStream, WholeAtTheSlowestReactionSweptAndReportedOpen) {
  margin::SweepOptions o;
  o.density = 2;
  o.from = 39;
  o.to = 40;
  o.phase_step = 35;  // 3 start phases
  const margin::Sweep s = margin::sweep_srq_read_stream(o);
  ASSERT_EQ(s.counts.size(), 2u);
  EXPECT_TRUE(every(s.counts[0], s.whole) && every(s.counts[1], s.whole))
      << margin::format_table(s);
  EXPECT_TRUE(s.measured.open_hi);
  EXPECT_NE(margin::format_table(s).find(
                "39-\u226540 adapter reaction, us, no failure in the range swept"),
            std::string::npos)
      << margin::format_table(s);
}

// Windows from a sweep's counts: the longest whole run, open above only when it reaches the
// last value swept; the designed window taken whole or not.
TEST(MarginWindow, OpenOnlyWhenTheRunReachesTheLastValue) {
  struct Case {
    std::vector<std::vector<int>> counts;  // values 10, 11, 12
    const char* window;
    bool open;
    bool takes_10_to_11;
  };
  const Case cases[] = {
      {{{5, 5}, {5, 5}, {5, 5}}, "10-\u226512", true, true},
      {{{5, 5}, {5, 5}, {5, 4}}, "10-11", false, true},
      {{{5, -1}, {5, 5}, {5, 5}}, "11-\u226512", true, false},
      {{{0, 0}, {5, 5}, {0, 5}}, "11-11", false, false},
      {{{0, 0}, {0, 0}, {0, 0}}, "none", false, false},
  };
  for (const Case& c : cases) {
    margin::Sweep s;
    s.whole = 5;
    s.values = {10, 11, 12};
    s.phases = {0, 7};
    s.counts = c.counts;
    const margin::Window w = margin::whole_window(s);
    EXPECT_EQ(margin::format_window(w), c.window);
    EXPECT_EQ(w.open_hi, c.open) << c.window;
    s.measured = w;
    s.designed = {10, 11};
    EXPECT_EQ(margin::takes_designed_window(s), c.takes_10_to_11) << c.window;
  }
}

TEST(MarginPicture, PngReadsBackAndSvgParses) {
  margin::SweepOptions o;
  o.density = 3;
  o.from = 48;
  o.to = 56;
  const margin::Sweep s = margin::sweep_srq_store(o);
  const std::filesystem::path dir =
      std::filesystem::path(testing::TempDir()) / ("kestrum_margin_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string prefix = (dir / "store").string();
  margin::draw_sweeps({s, s}, prefix);

  cairo_surface_t* png = cairo_image_surface_create_from_png((prefix + ".png").c_str());
  ASSERT_EQ(cairo_surface_status(png), CAIRO_STATUS_SUCCESS);
  const int w = cairo_image_surface_get_width(png), h = cairo_image_surface_get_height(png);
  EXPECT_GT(w, 100);
  EXPECT_GT(h, 200) << "two panels";
  // Both colours of the sweep are in it: cells taken whole (green) and cells that failed.
  cairo_surface_flush(png);
  const unsigned char* data = cairo_image_surface_get_data(png);
  const int stride = cairo_image_surface_get_stride(png);
  int green = 0, red = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const unsigned char* px = data + y * stride + 4 * x;  // B G R x
      if (px[1] > 140 && px[2] < 60 && px[0] < 80) ++green;
      if (px[2] > 200 && px[1] < 120 && px[0] < 60) ++red;
    }
  }
  cairo_surface_destroy(png);
  EXPECT_GT(green, 100);
  EXPECT_GT(red, 100);

  xmlDocPtr doc =
      xmlReadFile((prefix + ".svg").c_str(), nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR);
  ASSERT_NE(doc, nullptr) << "the SVG is well-formed XML";
  const xmlNode* root = xmlDocGetRootElement(doc);
  ASSERT_NE(root, nullptr);
  EXPECT_STREQ(reinterpret_cast<const char*>(root->name), "svg");
  xmlFreeDoc(doc);
  std::filesystem::remove_all(dir);
}

TEST(MarginPicture, UnwritableFolderIsAnError) {
  margin::Sweep s;
  EXPECT_THROW(margin::draw_sweeps({s}, "/nonexistent-folder/x"), std::runtime_error);
}

}  // namespace
