// Runs the test driver's main in a forked child on a rig built there, with its standard
// output captured and its exit status, and the rig's link trace as it stood at the very end
// (after the exit handler).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "emu/rig.h"

int kestrum_main();

namespace rigtest {

struct TraceByte {
  bool to_drive;
  bool stream;
  unsigned char byte;
};

struct RunResult {
  std::string out;
  bool exited = false;
  int status = -1;
  int signal = 0;
  std::vector<TraceByte> trace;
};

// `setup` gets the child's rig before main runs, to add faults.
RunResult run_main_on_rig(
    emu::RigOptions options, const std::function<void(emu::Rig&)>& setup = [](emu::Rig&) {});

}  // namespace rigtest
