// The margin sweep on the rig: the SRQ test program's store taken whole over exactly the
// spacings its write timing is laid down for, per density; and the sweep's pictures are a
// PNG that Cairo reads back and an SVG that libxml2 parses.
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

TEST(MarginPicture, PngReadsBackAndSvgParses) {
  margin::SweepOptions o;
  o.density = 3;
  o.from = 48;
  o.to = 56;
  const margin::Sweep s = margin::sweep_srq_store(o);
  const std::filesystem::path dir = std::filesystem::path(testing::TempDir()) / ("kestrum_margin_" + std::to_string(getpid()));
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

  xmlDocPtr doc = xmlReadFile((prefix + ".svg").c_str(), nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR);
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
