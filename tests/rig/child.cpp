#include "child.h"

#include "child_process.h"

#include <stdio.h>
#include <stdlib.h>

namespace rigtest {

namespace {

emu::Rig* g_child_rig = nullptr;

// Runs in the child after every exit handler main registers.
void write_trace(FILE* out) {
  if (g_child_rig == nullptr) return;
  for (const emu::LinkTraceEntry& e : g_child_rig->link_trace()) {
    unsigned char rec[3] = {(unsigned char)e.to_drive, (unsigned char)e.stream, e.byte};
    fwrite(rec, 1, sizeof rec, out);
  }
}

}  // namespace

RunResult run_main_on_rig(emu::RigOptions options, const std::function<void(emu::Rig&)>& setup) {
  const testsupport::ChildResult child = testsupport::run_in_child(
      [&]() {
        // The rig must outlive main's return and the exit handlers that run after it:
        // it is left to the end of the process.
        emu::Rig& rig = *new emu::Rig(std::move(options));
        setup(rig);
        emu::set_current_rig(&rig);
        g_child_rig = &rig;
        srand(1);  // the generator as a fresh process has it
        return kestrum_main();
      },
      write_trace);
  RunResult res;
  res.out = child.out;
  res.exited = child.exited;
  res.status = child.status;
  res.signal = child.signal;
  const std::string& raw = child.record;
  for (size_t i = 0; i + 3 <= raw.size(); i += 3)
    res.trace.push_back({raw[i] != 0, raw[i + 1] != 0, (unsigned char)raw[i + 2]});
  return res;
}

}  // namespace rigtest
