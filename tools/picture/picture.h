// Pictures drawn with Cairo and kept as the bytes of a PNG or SVG file, so that the caller
// decides where and how the file is written; and the text and font handling every picture of
// the programs shares.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace picture {

enum class Format { kPng, kSvg };

// Draws a picture of `width` x `height` (pixels in a PNG, points in an SVG) with `draw` on a
// white surface and returns the file's bytes. Throws std::runtime_error naming `what` when
// Cairo fails.
std::vector<std::uint8_t> render(Format format, int width, int height,
                                 const std::function<void(cairo_t*)>& draw,
                                 const std::string& what);

// `s` at (x, y) in the current colour and font face, at `size`; centred on x when asked.
void text(cairo_t* cr, double x, double y, const std::string& s, double size, bool centred = false);

// Cairo's text takes its fonts through fontconfig, which keeps them in caches for the
// process's life; held around the drawing, this releases both once it goes, so that a
// program (or a test under LeakSanitizer) that draws ends with nothing held. At most one at a
// time, and no surface may outlive it.
struct FontRelease {
  FontRelease() = default;
  FontRelease(const FontRelease&) = delete;
  FontRelease& operator=(const FontRelease&) = delete;
  ~FontRelease();
};

}  // namespace picture
