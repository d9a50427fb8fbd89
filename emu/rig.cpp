#include "emu/rig.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "emu/disk/image.h"

namespace emu {

namespace {

thread_local Rig* g_current = nullptr;

// The handles of the driver's opens, on every rig of every thread.
std::atomic<std::intptr_t> g_last_handle{0x1570};

// The bus library's reset returns only after the drives have had time to recover.
constexpr Tick kResetRecoveryTicks = 1000 * kTicksPerMillisecond;

}  // namespace

Rig* current_rig() { return g_current; }
void set_current_rig(Rig* rig) { g_current = rig; }

Rig::Rig(RigOptions options)
    : options_(options),
      adapter_(bus_, options.timing),
      scripted_disk_(make_scripted_disk(options)),
      drive_(std::make_unique<Machine>(
          options.model, bus_,
          MachineOptions{.device = options.device, .cia_ir_timing = options.cia},
          scripted_disk_ ? scripted_disk_.get() : &disk_)) {
  disk_.insert(options_.disk ? std::move(*options_.disk) : blank_disk());
  if (options_.write_protected) disk_.disk()->set_write_protected(true);
  options_.disk.reset();
  disk_.set_index_sensor(
      {options_.index_sensor_fitted, options_.index_hole_ticks, options_.index_hole_level});
  disk_.set_rpm(options_.rpm);
  if (options_.parallel_cable) drive_->attach_parallel_cable(&cable_);
  drive_->add_peer(&adapter_);
  // The drive runs on only until the exchange has ended: the host's next call starts then.
  adapter_.set_on_finished([this] { drive_->request_return(); });
  set_signal_probe(nullptr);
}

void Rig::set_signal_probe(RigSignalProbe* probe) {
  signal_probe_ = probe;
  attach_line_probe();
  if (!probe) {
    bus_.set_holds_probe(nullptr);
    cable_.set_probe(nullptr);
    disk_.set_signal_listener(nullptr);
    return;
  }
  bus_.set_holds_probe(
      [probe](Tick t, std::uint8_t host, std::uint8_t drive) { probe->on_holds(t, host, drive); });
  cable_.set_probe([probe](Tick t, std::uint8_t levels, bool host_driving, std::uint8_t mask) {
    probe->on_cable(t, levels, host_driving, mask);
  });
  // The disk's signals, seen on the rig's own mechanism only (not on a scripted disk).
  if (scripted_disk_) return;
  disk_.set_signal_listener([this, probe](Tick t) {
    DiskSignals s;
    s.motor = disk_.motor();
    s.stepper = disk_.stepper_phase();
    s.density = disk_.density();
    s.write_gate = disk_.write_mode();
    s.soe = disk_.byte_ready_enabled();
    s.sync = disk_.sync();
    s.index = disk_.index();
    s.index_sensor_line = disk_.index_sensor_line();
    s.halftrack = disk_.halftrack();
    s.byte_readies = disk_.byte_ready_count();
    s.last_byte_ready = disk_.last_byte_ready_tick();
    probe->on_disk(t, s);
  });
}

// The scripted disk the options ask for, or none: then the drive's seam is the rig's own
// mechanism, with its stepper phase changes recorded from the drive's first reset on.
std::unique_ptr<DiskPort> Rig::make_scripted_disk(const RigOptions& options) {
  if (options.disk_port) return options.disk_port();
  disk_.set_stepper_listener([this](Tick t, int phase) {
    if (stepper_changes_.empty() || stepper_changes_.back().phase != phase)
      stepper_changes_.push_back({t, phase});
  });
  return nullptr;
}

Rig::~Rig() {
  if (g_current == this) g_current = nullptr;
  drive_->remove_peer(&adapter_);
  drive_->attach_parallel_cable(nullptr);
}

Tick Rig::now() const { return drive_->now(); }

void Rig::sleep(Tick ticks) { drive_->run_until(drive_->now() + ticks); }

void Rig::record_lines(bool on) {
  recording_ = on;
  if (on) line_changes_.clear();
  attach_line_probe();
}

// The bus tells the line probe of its changes only while it has somewhere to put them.
void Rig::attach_line_probe() {
  bus_.set_probe_side(recording_ || signal_probe_ ? &line_probe_ : nullptr);
}

void Rig::clear_stuck_lines() {
  stuck_lines_ = 0;
  bus_.set_stuck(now(), 0);
}

std::optional<std::string> Rig::drive_error() const {
  if (!drive_->stopped()) return std::nullopt;
  return drive_->stopped()->message;
}

int Rig::begin_call(const std::string& function) {
  const int n = calls_[function]++;
  for (const StuckLineFault& f : stuck_faults_) {
    if (f.function == function && f.occurrence == n) {
      stuck_lines_ = f.lines;
      bus_.set_stuck(now(), f.lines);
    }
  }
  return n;
}

std::uint8_t Rig::apply_set_link_faults(const std::string& function, int occurrence,
                                        std::size_t index, std::uint8_t byte) const {
  for (const LinkFault& f : link_faults_) {
    if (f.function == function && f.occurrence == occurrence && f.byte == index) byte ^= f.flip;
  }
  return byte;
}

// --- driver ---

std::intptr_t Rig::driver_open(const char* adapter_name) {
  // The adapter name is "name[:port]"; null or empty means the configured default, and the
  // rig's adapter answers to its own name too.
  const bool known = adapter_name == nullptr || adapter_name[0] == '\0' ||
                     std::strncmp(adapter_name, "rig", 3) == 0;
  if (!options_.adapter_present || !known) return 0;
  handles_.push_back(++g_last_handle);
  return handles_.back();
}

void Rig::driver_close(std::intptr_t handle) { std::erase(handles_, handle); }

bool Rig::opened_with(std::intptr_t handle) const {
  return handle != 0 && std::find(handles_.begin(), handles_.end(), handle) != handles_.end();
}

int Rig::reset() {
  begin_call("cbm_reset");
  adapter_.release_all();
  sleep(adapter_.timing().call_startup);
  if (options_.drive_present) drive_->reset();
  addressed_ = Addressed::kNone;
  sleep(kResetRecoveryTicks);
  return 0;
}

}  // namespace emu
