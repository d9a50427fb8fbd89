/*
 * Sets up the VCD and CPU trace recorders on a rig and takes them off again. Options, from the
 * environment or the caller, name the output files and the trace's bounds. The constructor checks
 * label bounds, opens the files, builds a recorder for each open one and hangs them on the drive
 * through one observer list. finish(), also run by the destructor, undoes this once.
 */
#include "emu/trace/recorders.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "emu/trace/label_map.h"

namespace emu::trace {

namespace {

namespace fs = std::filesystem;

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// A function-local static is built on first use, so a registration made during static
// initialisation finds it ready.
std::string& installed_programs_dir() {
  static std::string dir;
  return dir;
}

bool holds_labels(const fs::path& dir) { return !label_files(dir.string()).empty(); }

// Opens `path` for writing; the system's reason when it cannot.
void open_for_writing(std::ofstream& file, const std::string& path, RecorderFileError::File which) {
  // Cleared so that an errno left by an earlier call is not reported as the reason.
  errno = 0;
  file.open(path, std::ios::binary);
  if (!file) {
    const int err = errno;
    throw RecorderFileError(which, path, err != 0 ? std::strerror(err) : "cannot be opened");
  }
}

// Every from/until label must be one of a drive program's, or the trace could never start
// or end at it.
void check_labels_known(const RecorderOptions& o) {
  if (o.cpu_trace.empty()) return;
  const std::string& dir = o.cpu.programs_dir;
  for (const auto& [bound, text] :
       {std::pair<const char*, const std::string&>{"from", o.cpu.from},
        std::pair<const char*, const std::string&>{"until", o.cpu.until}}) {
    if (text.empty() || is_cycle_bound(text)) continue;
    // A label file given outright is the only one consulted; the programs folder is then ignored.
    if (!o.cpu.labels_file.empty()) {
      if (!LabelMap::read(o.cpu.labels_file).address_of(text))
        throw LabelError(bound, text,
                         "the label file " + o.cpu.labels_file + " has no label " + text);
      continue;
    }
    if (dir.empty() || !holds_labels(dir)) {
      throw LabelError(bound, text,
                       "no label " + text + ": no drive programs' label files found (" +
                           (dir.empty() ? std::string("no folder") : "none in " + dir) +
                           "; KESTRUM_DRIVE_PROGRAMS_DIR names the folder)");
    }
    if (!any_program_names(dir, text)) {
      throw LabelError(bound, text,
                       "no drive program has the label " + text + " (label files in " + dir + ")");
    }
  }
}

}  // namespace

// The base is built before the members, so the message reads path and reason before they are moved
// from.
RecorderFileError::RecorderFileError(File file, std::string path, std::string reason)
    : std::runtime_error(std::string("cannot write the ") +
                         (file == File::kVcd ? "VCD" : "CPU trace") + " file " + path + ": " +
                         reason),
      file_(file),
      path_(std::move(path)),
      reason_(std::move(reason)) {}

bool register_installed_programs_dir(const char* dir) {
  installed_programs_dir() = dir ? dir : "";
  return true;
}

std::string drive_programs_dir() {
  // The variable's folder is returned even when it holds no label files, unlike the installed ones
  // below.
  if (std::string dir = env("KESTRUM_DRIVE_PROGRAMS_DIR"); !dir.empty()) return dir;
#ifdef KESTRUM_PROGRAMS_FROM_BINDIR
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    const fs::path beside = (exe.parent_path() / KESTRUM_PROGRAMS_FROM_BINDIR).lexically_normal();
    if (holds_labels(beside)) return beside.string();
  }
#endif
  if (const std::string& dir = installed_programs_dir(); !dir.empty() && holds_labels(dir))
    return dir;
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
  if (!o.cpu_trace.empty()) o.cpu.programs_dir = drive_programs_dir();
  return o;
}

Recorders::Recorders(Rig& rig, const RecorderOptions& options) : rig_(rig) {
  // Runs before the files are opened, since opening truncates what they held.
  check_labels_known(options);
  // Both files open, or neither is left behind.
  if (!options.vcd.empty()) open_for_writing(vcd_file_, options.vcd, RecorderFileError::File::kVcd);
  if (!options.cpu_trace.empty()) {
    try {
      open_for_writing(cpu_file_, options.cpu_trace, RecorderFileError::File::kCpuTrace);
    } catch (const RecorderFileError&) {
      // The destructor does not run when the constructor throws, so the VCD just created is
      // removed here.
      if (vcd_file_.is_open()) {
        vcd_file_.close();
        std::error_code ec;
        fs::remove(options.vcd, ec);
      }
      throw;
    }
  }
  if (vcd_file_.is_open()) {
    signals_ = std::make_unique<SignalRecorder>(rig, vcd_file_);
    observers_.add(signals_.get());
  }
  if (cpu_file_.is_open()) {
    cpu_ = std::make_unique<CpuTrace>(rig.drive(), cpu_file_, options.cpu);
    observers_.add(cpu_.get());
  }
  // Writes the header and starting values before the drive's accesses start to arrive.
  if (signals_) signals_->begin();
  if (!observers_.empty()) rig.drive().set_observer(&observers_);
}

Recorders::~Recorders() { finish(); }

const LabelError* Recorders::label_error() const {
  return cpu_ && cpu_->label_error() ? &*cpu_->label_error() : nullptr;
}

// Detaching comes first so that no report reaches a finished recorder. The files close last,
// because completing a recording can still write to them.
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
