// The margin sweep as a command line: its options on a CLI11 app (rig-margin, and the margin
// subcommand of kestrum-lab-emu) and the run that prints the tables and draws the pictures.
#pragma once

#include <CLI/CLI.hpp>

#include <string>

#include "emu/clock.h"

namespace margin {

struct MarginCommand {
  std::string link = "srq";
  std::string density = "all";
  std::string exchange = "all";
  std::string drive = "1571";
  std::string out;
  emu::Tick phase_step = 7;
  int from = 0, to = -1;    // the values swept; to < from: each exchange's own range
  int picture_failure = 1;  // the exit status when a picture cannot be written

  void add_options(CLI::App& app);
  // Prints the tables, writes the pictures with --out. 0, or 1 when a designed window (the
  // SRQ store's, the full SRQ program's write stream's) is not taken whole from every phase,
  // picture_failure when a picture cannot be written, 2 for an exchange the link lacks. `who` names
  // the program in messages.
  int run(const std::string& who) const;
};

}  // namespace margin
