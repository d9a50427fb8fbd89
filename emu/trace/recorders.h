// The rig's recorders together: a VCD of its signals and a trace of the drive's CPU, each to
// a file, set up on a rig and taken off it again. Also read from the environment for a run
// whose host program takes no command line (the cbm_* layer's default rig):
//   KESTRUM_RIG_VCD=FILE            the VCD
//   KESTRUM_RIG_TRACE_CPU=FILE      the CPU trace
//   KESTRUM_RIG_TRACE_FROM=X, KESTRUM_RIG_TRACE_UNTIL=X   a label or a cycle number
// The CPU trace's names come from the drive programs' images and label files, in the folder
// drive_programs_dir() finds.
#pragma once

#include <fstream>
#include <memory>
#include <stdexcept>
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
  // From the environment (the variables above); the programs' folder drive_programs_dir()'s.
  static RecorderOptions from_environment();
  bool any() const { return !vcd.empty() || !cpu_trace.empty(); }
};

// The folder of the drive programs' images and label files (NAME.bin beside NAME.labels),
// the first of:
//   $KESTRUM_DRIVE_PROGRAMS_DIR, when set and not empty, as it is;
//   the installed folder beside the running program (PREFIX/share/kestrum/floppycode for
//   PREFIX/bin/...), when it holds label files;
//   the installed package's folder, registered by a program built against the package
//   (register_installed_programs_dir), when it holds label files;
//   the build tree's floppycode/ folder, compiled in.
// Empty when there is none.
std::string drive_programs_dir();
// Called before main by the source the installed package compiles into every program that
// links kestrum::rig; returns true.
bool register_installed_programs_dir(const char* dir);

// A recorder's file that cannot be opened for writing.
class RecorderFileError : public std::runtime_error {
 public:
  enum class File { kVcd, kCpuTrace };
  RecorderFileError(File file, std::string path, std::string reason);
  File file() const { return file_; }
  const std::string& path() const { return path_; }
  const std::string& reason() const { return reason_; }  // the system's, e.g. "Permission denied"

 private:
  File file_;
  std::string path_, reason_;
};

class Recorders {
 public:
  // Checks the options, opens the files and starts recording on the rig (which must outlive
  // this). Throws LabelError for a from/until label that no drive program's label file names
  // (before any file is opened), RecorderFileError when a file cannot be written.
  Recorders(Rig& rig, const RecorderOptions& options);
  ~Recorders();
  Recorders(const Recorders&) = delete;
  Recorders& operator=(const Recorders&) = delete;
  // Completes the files and takes the recorders off the rig.
  void finish();
  // The CPU trace's from/until label that the drive program found in RAM lacks (see
  // CpuTrace::label_error); null without one or without a CPU trace.
  const LabelError* label_error() const;

 private:
  Rig& rig_;
  std::ofstream vcd_file_, cpu_file_;
  std::unique_ptr<SignalRecorder> signals_;
  std::unique_ptr<CpuTrace> cpu_;
  ObserverList observers_;
  bool finished_ = false;
};

}  // namespace emu::trace
