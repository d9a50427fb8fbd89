#include "emu/trace/recorders.h"

#include <cstdlib>
#include <stdexcept>

namespace emu::trace {

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

}  // namespace

std::string drive_programs_dir() {
#ifdef KESTRUM_DRIVE_PROGRAMS_DIR
  return KESTRUM_DRIVE_PROGRAMS_DIR;
#else
  return {};
#endif
}

RecorderOptions RecorderOptions::from_environment() {
  RecorderOptions o;
  o.vcd = env("KESTRUM_RIG_VCD");
  o.cpu_trace = env("KESTRUM_RIG_TRACE_CPU");
  o.cpu.from = env("KESTRUM_RIG_TRACE_FROM");
  o.cpu.until = env("KESTRUM_RIG_TRACE_UNTIL");
  o.cpu.programs_dir = drive_programs_dir();
  return o;
}

Recorders::Recorders(Rig& rig, const RecorderOptions& options) : rig_(rig) {
  if (!options.vcd.empty()) {
    vcd_file_.open(options.vcd, std::ios::binary);
    if (!vcd_file_) throw std::runtime_error("cannot write the VCD file " + options.vcd);
    signals_ = std::make_unique<SignalRecorder>(rig, vcd_file_);
    observers_.add(signals_.get());
  }
  if (!options.cpu_trace.empty()) {
    cpu_file_.open(options.cpu_trace, std::ios::binary);
    if (!cpu_file_) throw std::runtime_error("cannot write the CPU trace file " + options.cpu_trace);
    cpu_ = std::make_unique<CpuTrace>(rig.drive(), cpu_file_, options.cpu);
    observers_.add(cpu_.get());
  }
  if (signals_) signals_->begin();
  if (!observers_.empty()) rig.drive().set_observer(&observers_);
}

Recorders::~Recorders() { finish(); }

void Recorders::finish() {
  if (finished_) return;
  finished_ = true;
  if (!observers_.empty()) rig_.drive().set_observer(nullptr);
  if (signals_) signals_->finish();
  if (cpu_) cpu_->finish();
  vcd_file_.close();
  cpu_file_.close();
}

}  // namespace emu::trace
