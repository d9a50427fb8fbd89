// A sweep as a picture, drawn with Cairo: the swept value across, the start phase down, each
// cell coloured by the bytes taken whole (red none, through yellow, to green all; grey
// garbled or failed), the window taken whole from every phase outlined in black and the
// design's window, where it has one, in blue.
#pragma once

#include <string>
#include <vector>

#include "margin.h"

namespace margin {

// Writes the sweeps, one panel each from top to bottom, as PREFIX.png and PREFIX.svg; throws
// std::runtime_error when Cairo cannot write a file.
void draw_sweeps(const std::vector<Sweep>& sweeps, const std::string& prefix);

}  // namespace margin
