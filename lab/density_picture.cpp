#include "density_picture.h"

#include <algorithm>
#include <array>

#include "drive_session.h"

namespace lab {
namespace {

constexpr double kLeft = 50;  // room for the track numbers
constexpr double kTop = 30;   // room for the title
constexpr double kRight = 20;
constexpr double kPlot = kMapWidth - kLeft - kRight;
constexpr double kBottom = 50;  // room for the byte axis and the legend

struct Rgb {
  double r, g, b;
};
// Codes 0 to 5 (byte periods of 34 down to 24 cycles or less), from blue to red.
constexpr std::array<Rgb, 6> kCodeColour = {Rgb{0.15, 0.20, 0.55}, Rgb{0.20, 0.50, 0.85},
                                            Rgb{0.20, 0.70, 0.35}, Rgb{0.90, 0.80, 0.15},
                                            Rgb{0.95, 0.50, 0.10}, Rgb{0.80, 0.10, 0.10}};
constexpr Rgb kGapColour{0, 0, 0};
constexpr Rgb kOtherColour{0.6, 0.6, 0.6};  // a byte no code is (a fault of the link)

Rgb colour_of(std::uint8_t code) {
  if (code < kCodeColour.size()) return kCodeColour[code];
  return code == kMapGap ? kGapColour : kOtherColour;
}

void set(cairo_t* cr, const Rgb& c) { cairo_set_source_rgb(cr, c.r, c.g, c.b); }

void draw(cairo_t* cr, const std::vector<TrackMap>& tracks) {
  std::size_t longest = 1;
  for (const TrackMap& t : tracks) longest = std::max(longest, t.codes.size());
  const double per_byte = kPlot / static_cast<double>(longest);
  set(cr, {0, 0, 0});
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  picture::text(cr, 8, 20,
                "density code of every byte of one revolution, from the first SYNC mark on", 13);
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  for (std::size_t row = 0; row < tracks.size(); ++row) {
    const TrackMap& t = tracks[row];
    const double y = kTop + kMapRow * static_cast<double>(row);
    set(cr, {0, 0, 0});
    picture::text(cr, kLeft - 8, y + kMapRow - 2, std::to_string(t.track), 9, true);
    // Runs of one code as one rectangle; a gap at least a pixel wide, drawn over the rest.
    for (std::size_t i = 0; i < t.codes.size();) {
      std::size_t j = i;
      while (j < t.codes.size() && t.codes[j] == t.codes[i]) ++j;
      if (t.codes[i] != kMapGap) {
        set(cr, colour_of(t.codes[i]));
        cairo_rectangle(cr, kLeft + per_byte * static_cast<double>(i), y,
                        per_byte * static_cast<double>(j - i), kMapRow - 1);
        cairo_fill(cr);
      }
      i = j;
    }
    set(cr, kGapColour);
    for (std::size_t i = 0; i < t.codes.size(); ++i) {
      if (t.codes[i] != kMapGap) continue;
      cairo_rectangle(cr, kLeft + per_byte * static_cast<double>(i), y, std::max(per_byte, 1.5),
                      kMapRow - 1);
      cairo_fill(cr);
    }
  }
  const double axis = kTop + kMapRow * static_cast<double>(tracks.size()) + 12;
  set(cr, {0, 0, 0});
  picture::text(cr, 4, kTop - 2, "track", 9);
  for (std::size_t b = 0; b <= longest; b += 1000) {
    picture::text(cr, kLeft + per_byte * static_cast<double>(b), axis, std::to_string(b), 9, true);
  }
  picture::text(cr, 4, axis, "byte", 9);
  // The legend: each code with its byte period and the density it stands for at 1 MHz.
  const char* const kNames[] = {"0: 34 cycles",      "1: 32 (density 0)", "2: 30 (density 1)",
                                "3: 28 (density 2)", "4: 26 (density 3)", "5: 24 or less"};
  double x = 8;
  const double ly = axis + 10;
  for (std::size_t c = 0; c <= kCodeColour.size(); ++c) {
    const bool gap = c == kCodeColour.size();
    set(cr, gap ? kGapColour : kCodeColour[c]);
    cairo_rectangle(cr, x, ly, 14, 12);
    cairo_fill(cr);
    set(cr, {0, 0, 0});
    const std::string name = gap ? "gap ($FF)" : kNames[c];
    picture::text(cr, x + 18, ly + 10, name, 10);
    x += 150;
  }
}

}  // namespace

int map_height(std::size_t tracks) {
  return static_cast<int>(kTop + kBottom) + kMapRow * static_cast<int>(tracks);
}

std::vector<std::uint8_t> draw_density_map(const std::vector<TrackMap>& tracks,
                                           picture::Format format) {
  const picture::FontRelease release;
  return picture::render(
      format, kMapWidth, map_height(tracks.size()), [&tracks](cairo_t* cr) { draw(cr, tracks); },
      "the density map");
}

}  // namespace lab
