/*
 * Renders a caller's drawing in memory through Cairo. Both formats share the white ground and the
 * byte sink, and differ in when the bytes arrive: a PNG is encoded after drawing, an SVG is
 * complete once its surface is finished.
 */
#include "picture.h"

#include <cairo-svg.h>
#include <fontconfig/fontconfig.h>

#include <stdexcept>

namespace picture {
namespace {

cairo_status_t append(void* closure, const unsigned char* data, unsigned int length) {
  auto* bytes = static_cast<std::vector<std::uint8_t>*>(closure);
  bytes->insert(bytes->end(), data, data + length);
  return CAIRO_STATUS_SUCCESS;
}

void check(cairo_status_t status, const std::string& what) {
  if (status != CAIRO_STATUS_SUCCESS)
    throw std::runtime_error("cannot draw " + what + ": " + cairo_status_to_string(status));
}

// Destroying the context drops its own reference; the surface stays with render, which still has
// to read or finish it.
void paint(cairo_surface_t* surface, const std::function<void(cairo_t*)>& draw) {
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  draw(cr);
  cairo_destroy(cr);
}

}  // namespace

std::vector<std::uint8_t> render(Format format, int width, int height,
                                 const std::function<void(cairo_t*)>& draw,
                                 const std::string& what) {
  std::vector<std::uint8_t> bytes;
  cairo_status_t status;
  if (format == Format::kPng) {
    cairo_surface_t* png = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    paint(png, draw);
    status = cairo_surface_write_to_png_stream(png, append, &bytes);
    cairo_surface_destroy(png);
  } else {
    cairo_surface_t* svg = cairo_svg_surface_create_for_stream(append, &bytes, width, height);
    paint(svg, draw);
    // Finishing flushes the rest of the SVG through append, so it must precede both the status
    // query and the return of bytes.
    cairo_surface_finish(svg);
    status = cairo_surface_status(svg);
    cairo_surface_destroy(svg);
  }
  // Checked after the surface is destroyed, so a throw here leaves none behind.
  check(status, what);
  return bytes;
}

void text(cairo_t* cr, double x, double y, const std::string& s, double size, bool centred) {
  cairo_set_font_size(cr, size);
  cairo_text_extents_t e;
  cairo_text_extents(cr, s.c_str(), &e);
  // Centres the ink, not the advance: at x 100, width 12 and bearing 1 the origin is 93 and the
  // ink spans 94 to 106. y is the baseline.
  cairo_move_to(cr, centred ? x - e.width / 2 - e.x_bearing : x, y);
  cairo_show_text(cr, s.c_str());
}

FontRelease::~FontRelease() {
  // Cairo goes first because its font caches hold fontconfig objects that FcFini expects to be
  // released.
  cairo_debug_reset_static_data();
  FcFini();
}

}  // namespace picture
