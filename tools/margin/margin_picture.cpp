#include "margin_picture.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "picture/picture.h"

namespace margin {

namespace {

constexpr double kCell = 14;    // a cell's width and height
constexpr double kLeft = 70;    // room for the phase axis
constexpr double kTop = 34;     // room for a panel's title
constexpr double kBottom = 40;  // room for the value axis
constexpr double kRight = 20;
constexpr double kMinWidth = 640;   // room for a panel's title
constexpr double kLabelChar = 6.5;  // a digit's width in the value labels, at most

double panel_height(const Sweep& s) {
  return kTop + kCell * static_cast<double>(s.phases.size()) + kBottom;
}

double width_of(const std::vector<Sweep>& sweeps) {
  std::size_t cols = 1;
  for (const Sweep& s : sweeps) cols = std::max(cols, s.values.size());
  return std::max(kMinWidth, kLeft + kCell * static_cast<double>(cols) + kRight);
}

double height_of(const std::vector<Sweep>& sweeps) {
  double h = 0;
  for (const Sweep& s : sweeps) h += panel_height(s);
  return std::max(h, 1.0);
}

void colour_for(cairo_t* cr, int count, int whole) {
  if (count < 0) {
    cairo_set_source_rgb(cr, 0.55, 0.55, 0.55);
    return;
  }
  const double f = whole > 0 ? std::clamp(static_cast<double>(count) / whole, 0.0, 1.0) : 0.0;
  if (count == whole) {
    cairo_set_source_rgb(cr, 0.10, 0.65, 0.20);
  } else if (f < 0.5) {
    cairo_set_source_rgb(cr, 0.85, 0.15 + 1.3 * f, 0.10);  // red to orange
  } else {
    cairo_set_source_rgb(cr, 0.95, 0.80, 0.15 + 0.3 * (f - 0.5));  // orange to yellow
  }
}

using picture::text;

// A window's outline across the value axis, over every phase; a window open at its upper end
// (no failure up to the last value swept) is drawn without its right-hand side, dashed on to
// the panel's edge.
void outline(cairo_t* cr, const Sweep& s, const Window& w, double y0, double inset) {
  if (w.empty() || s.values.empty()) return;
  const auto lo = std::lower_bound(s.values.begin(), s.values.end(), w.lo) - s.values.begin();
  const auto hi = std::upper_bound(s.values.begin(), s.values.end(), w.hi) - s.values.begin();
  if (hi <= lo) return;
  const double x0 = kLeft + kCell * static_cast<double>(lo) + inset;
  const double x1 = kLeft + kCell * static_cast<double>(hi) - inset;
  const double top = y0 + inset, bottom = y0 + kCell * static_cast<double>(s.phases.size()) - inset;
  if (!w.open_hi) {
    cairo_rectangle(cr, x0, top, x1 - x0, bottom - top);
    cairo_stroke(cr);
    return;
  }
  cairo_move_to(cr, x1, top);
  cairo_line_to(cr, x0, top);
  cairo_line_to(cr, x0, bottom);
  cairo_line_to(cr, x1, bottom);
  cairo_stroke(cr);
  const double dash[1] = {3};
  cairo_set_dash(cr, dash, 1, 0);
  for (const double y : {top, bottom}) {
    cairo_move_to(cr, x1, y);
    cairo_line_to(cr, x1 + kRight - 2, y);
  }
  cairo_stroke(cr);
  cairo_set_dash(cr, nullptr, 0, 0);
}

void draw_panel(cairo_t* cr, const Sweep& s, double y) {
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  char title[160];
  // The axis below names the unit; the title the windows.
  std::snprintf(title, sizeof title, "%s %s, density %u: whole from every phase %s%s%s",
                s.link.c_str(), s.exchange.c_str(), s.density, format_window(s.measured).c_str(),
                s.measured.open_hi ? " (no failure swept)" : "",
                s.designed.empty() ? "" : (", designed " + format_window(s.designed)).c_str());
  text(cr, 8, y + 20, title, 13);
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  const double y0 = y + kTop;
  double label_end = 0;  // where the last value label ends
  for (std::size_t v = 0; v < s.values.size(); ++v) {
    for (std::size_t p = 0; p < s.phases.size(); ++p) {
      colour_for(cr, s.counts[v][p], s.whole);
      cairo_rectangle(cr, kLeft + kCell * static_cast<double>(v),
                      y0 + kCell * static_cast<double>(p), kCell - 1, kCell - 1);
      cairo_fill(cr);
    }
    // Every fifth value, where the label before it leaves room (a coarse tail of values
    // has one in every cell).
    const double x = kLeft + kCell * (static_cast<double>(v) + 0.5);
    const std::string label = std::to_string(s.values[v]);
    if (s.values[v] % 5 == 0 &&
        x - 0.5 * kLabelChar * static_cast<double>(label.size()) > label_end) {
      cairo_set_source_rgb(cr, 0, 0, 0);
      text(cr, x, y0 + kCell * static_cast<double>(s.phases.size()) + 14, label, 10, true);
      label_end = x + 0.5 * kLabelChar * static_cast<double>(label.size()) + 2;
    }
  }
  cairo_set_source_rgb(cr, 0, 0, 0);
  for (std::size_t p = 0; p < s.phases.size(); ++p) {
    text(cr, kLeft - 28, y0 + kCell * (static_cast<double>(p) + 0.75), std::to_string(s.phases[p]),
         10);
  }
  text(cr, 4, y0 + kCell * 0.75, "phase", 10);
  text(cr, kLeft, y0 + kCell * static_cast<double>(s.phases.size()) + 30, s.unit, 10);
  cairo_set_line_width(cr, 2);
  cairo_set_source_rgb(cr, 0.1, 0.2, 0.9);
  outline(cr, s, s.designed, y0, 1);
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_set_line_width(cr, 1);
  outline(cr, s, s.measured, y0, 3.5);
}

void draw(cairo_t* cr, const std::vector<Sweep>& sweeps) {
  double y = 0;
  for (const Sweep& s : sweeps) {
    draw_panel(cr, s, y);
    y += panel_height(s);
  }
}

void write_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
}

}  // namespace

void draw_sweeps(const std::vector<Sweep>& sweeps, const std::string& prefix) {
  const int w = static_cast<int>(width_of(sweeps)), h = static_cast<int>(height_of(sweeps));
  const picture::FontRelease release;
  const auto paint = [&sweeps](cairo_t* cr) { draw(cr, sweeps); };
  for (const auto& [format, ending] :
       {std::pair{picture::Format::kPng, ".png"}, std::pair{picture::Format::kSvg, ".svg"}}) {
    write_file(prefix + ending, picture::render(format, w, h, paint, prefix + ending));
  }
}

}  // namespace margin
