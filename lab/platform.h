// What differs between the two builds of the lab: the build against the installed bus library
// reaches a real drive and has nothing to set up; the build against the rig makes the
// emulated drive from its own options first and can save its disk afterwards.
#pragma once

#include <CLI/CLI.hpp>

#include "lab.h"

namespace lab::platform {

// The build's own options, added to every subcommand.
void add_options(CLI::App& sub);
// What --model means in this build.
const char* model_help();
// A line for --help on the drive this build talks to.
const char* drive_note();
// Before the bus driver is opened; the choices the drive is then brought up with. Throws
// Error.
Common begin(const Common& common);
// Once the drive program runs (DriveSession's bring-up). Throws Error.
void drive_started();
// After a run that finished (status 0 or 1). Throws Error.
void end();
// Subcommands of this build alone (the rig's margin sweep); null without one. Its run gives
// the exit status.
CLI::App* add_own_subcommand(CLI::App& app);
int run_own_subcommand();

}  // namespace lab::platform
