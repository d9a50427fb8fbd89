// rig-trace: the test driver's run (kestrum-emu's: a 1571 at device 8, the SRQ test program)
// on a rig with its recorders on.
//
//   rig-trace [--vcd FILE] [--trace-cpu FILE] [--trace-from X] [--trace-until X]
//
// --vcd writes every signal of the rig as a Value Change Dump; --trace-cpu one line per drive
// instruction with the program's labels; --trace-from/--trace-until limit it by label or
// cycle number (emu/trace/). The run's own output and exit status are kestrum-emu's.
#include <CLI/CLI.hpp>

#include <cstdlib>
#include <memory>
#include <string>

#include "emu/rig.h"
#include "emu/trace/recorders.h"

int kestrum_main();

namespace {

emu::Rig* g_rig = nullptr;
emu::trace::Recorders* g_recorders = nullptr;

// After the run's own exit handler (its drive reset): the files are complete.
void finish_recording() {
  if (g_recorders) g_recorders->finish();
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Runs the link test on the rig with its recorders"};
  emu::trace::RecorderOptions rec;
  app.add_option("--vcd", rec.vcd, "write the rig's signals as a VCD file");
  app.add_option("--trace-cpu", rec.cpu_trace, "write a trace of the drive's CPU");
  app.add_option("--trace-from", rec.cpu.from, "start the CPU trace at a label or cycle");
  app.add_option("--trace-until", rec.cpu.until, "end the CPU trace at a label or cycle");
  CLI11_PARSE(app, argc, argv);
  rec.cpu.programs_dir = emu::trace::drive_programs_dir();

  // The rig and its recorders outlive main's exit handlers: they are left to the process's end.
  g_rig = new emu::Rig();
  emu::set_current_rig(g_rig);
  try {
    g_recorders = new emu::trace::Recorders(*g_rig, rec);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "rig-trace: %s\n", e.what());
    return 2;
  }
  std::atexit(finish_recording);
  return kestrum_main();
}
