// The density map of a disk as a picture: one row per track, the byte's place in the
// revolution across, each byte coloured by its density code and each gap marked, with a
// legend beneath.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "picture/picture.h"

namespace lab {

// One track's map_track_density stream (without its end byte).
struct TrackMap {
  int track = 0;
  std::vector<std::uint8_t> codes;
};

// The picture's size: 1070 wide; 80 high and 12 more for each track.
inline constexpr int kMapWidth = 1070;
inline constexpr int kMapRow = 12;
int map_height(std::size_t tracks);

// Throws std::runtime_error when Cairo fails.
std::vector<std::uint8_t> draw_density_map(const std::vector<TrackMap>& tracks,
                                           picture::Format format);

}  // namespace lab
