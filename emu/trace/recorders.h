// The rig's recorders together: a VCD of its signals and a trace of the drive's CPU, each to
// a file, set up on a rig and taken off it again. Also read from the environment for a run
// whose host program takes no command line (the cbm_* layer's default rig):
//   KESTRUM_RIG_VCD=FILE            the VCD
//   KESTRUM_RIG_TRACE_CPU=FILE      the CPU trace
//   KESTRUM_RIG_TRACE_FROM=X, KESTRUM_RIG_TRACE_UNTIL=X   a label or a cycle number
#pragma once

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "emu/machine/machine_observer.h"
#include "emu/rig.h"
#include "emu/trace/cpu_trace.h"
#include "emu/trace/signal_recorder.h"

namespace emu::trace {

// Several observers on the one drive, each told of everything in the order they were added.
class ObserverList final : public MachineObserver {
 public:
  void add(MachineObserver* o) { list_.push_back(o); }
  bool empty() const { return list_.empty(); }
  void on_access(Tick t, Access k, std::uint16_t a, std::uint8_t v) override {
    for (MachineObserver* o : list_) o->on_access(t, k, a, v);
  }
  void on_event(Tick t, int s) override {
    for (MachineObserver* o : list_) o->on_event(t, s);
  }
  void on_idle_skip(Tick f, Tick t) override {
    for (MachineObserver* o : list_) o->on_idle_skip(f, t);
  }

 private:
  std::vector<MachineObserver*> list_;
};

struct RecorderOptions {
  std::string vcd;        // file; empty: none
  std::string cpu_trace;  // file; empty: none
  CpuTraceOptions cpu;
  // From the environment (the variables above); the programs' folder is this build's.
  static RecorderOptions from_environment();
  bool any() const { return !vcd.empty() || !cpu_trace.empty(); }
};

// The folder in which the build keeps the drive programs' images and label files.
std::string drive_programs_dir();

class Recorders {
 public:
  // Opens the files and starts recording on the rig (which must outlive this); throws
  // std::runtime_error when a file cannot be written.
  Recorders(Rig& rig, const RecorderOptions& options);
  ~Recorders();
  Recorders(const Recorders&) = delete;
  Recorders& operator=(const Recorders&) = delete;
  // Completes the files and takes the recorders off the rig.
  void finish();

 private:
  Rig& rig_;
  std::ofstream vcd_file_, cpu_file_;
  std::unique_ptr<SignalRecorder> signals_;
  std::unique_ptr<CpuTrace> cpu_;
  ObserverList observers_;
  bool finished_ = false;
};

}  // namespace emu::trace
