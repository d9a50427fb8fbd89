// The build against the installed bus library: a real drive, nothing to set up.
#include "platform.h"

namespace lab::platform {

void add_options(CLI::App&) {}

const char* model_help() {
  return "the drive's model, 1541 or 1571, instead of the one its identification reports";
}

const char* drive_note() {
  return "This build talks to a real drive through the installed OpenCBM. density-map needs a "
         "drive "
         "with the index-hole sensor fitted on its LED line, and an adapter whose track read keeps "
         "the bytes it took when it gives up.";
}

Common begin(const Common& c) { return c; }

void drive_started() {}

void end() {}

CLI::App* add_own_subcommand(CLI::App&) { return nullptr; }
int run_own_subcommand() { return kUsage; }

}  // namespace lab::platform
