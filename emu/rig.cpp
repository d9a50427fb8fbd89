#include "emu/rig.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "emu/adapter/parallel_link.h"
#include "emu/adapter/srq_link.h"
#include "emu/disk/image.h"

namespace emu {

namespace {

Rig* g_current = nullptr;

// The bus library's reset returns only after the drives have had time to recover.
constexpr Tick kResetRecoveryTicks = 1000 * kTicksPerMillisecond;
// The library's upload writes memory with "M-W" commands of this many data bytes each,
// inside the DOS's command length limit.
constexpr std::size_t kUploadChunk = 32;
// The longest slice of drive time the rig runs before looking at the exchange again.
constexpr Tick kRunSliceTicks = 1 * kTicksPerMillisecond;

constexpr std::uint8_t kCommandChannel = 15;

}  // namespace

// The drive's disk seam, with the stepper phase changes recorded on the way, and, while a
// signal probe is set, every setting and every change of the disk's signals told to it at its
// tick: an advance then goes from event to event of the disk, so that each SYNC and index
// edge is seen at its own tick.
class Rig::ProbedDiskPort final : public DiskPortFor<DiskDrive> {
 public:
  ProbedDiskPort(DiskDrive& d, std::vector<StepperChange>& log, RigSignalProbe* const& probe)
      : DiskPortFor<DiskDrive>(d), d_(d), log_(log), probe_(probe) {}
  void set_stepper_phase(int phase) override {
    if (log_.empty() || log_.back().phase != phase) log_.push_back({d_.now(), phase});
    DiskPortFor<DiskDrive>::set_stepper_phase(phase);
    signals_.stepper = phase;
    tell();
  }
  void advance_to(Tick t) override {
    if (!probe_) {
      d_.advance_to(t);
      return;
    }
    for (Tick e = d_.next_event_tick(); e <= t && e > d_.now(); e = d_.next_event_tick()) {
      d_.advance_to(e);
      tell();
    }
    d_.advance_to(t);
    tell();
  }
  void set_motor(bool on) override {
    d_.set_motor(on);
    signals_.motor = on;
    tell();
  }
  void set_density(int density) override {
    d_.set_density(density);
    signals_.density = density;
    tell();
  }
  void set_write_mode(bool write) override {
    d_.set_write_mode(write);
    signals_.write_gate = write;
    tell();
  }
  void set_byte_ready_enabled(bool soe) override {
    d_.set_byte_ready_enabled(soe);
    signals_.soe = soe;
    tell();
  }
  void set_halftrack(int halftrack) override {
    d_.set_halftrack(halftrack);
    tell();
  }

 private:
  void tell() {
    if (!probe_) return;
    signals_.sync = d_.sync();
    signals_.index = d_.index();
    signals_.index_sensor_line = d_.index_sensor_line();
    signals_.halftrack = d_.halftrack();
    signals_.byte_readies = d_.byte_ready_count();
    signals_.last_byte_ready = d_.last_byte_ready_tick();
    probe_->on_disk(d_.now(), signals_);
  }

  DiskDrive& d_;
  std::vector<StepperChange>& log_;
  RigSignalProbe* const& probe_;
  DiskSignals signals_;  // what the drive set last
};

Rig* current_rig() { return g_current; }
void set_current_rig(Rig* rig) { g_current = rig; }

Rig::Rig(RigOptions options)
    : options_(options),
      adapter_(bus_, options.timing),
      drive_(std::make_unique<Machine>(options.model, bus_, MachineOptions{.device = options.device},
                                       options.disk_port
                                           ? options.disk_port()
                                           : std::make_unique<ProbedDiskPort>(disk_, stepper_changes_, signal_probe_))) {
  disk_.insert(options_.disk ? std::move(*options_.disk) : blank_disk());
  if (options_.write_protected) disk_.disk()->set_write_protected(true);
  options_.disk.reset();
  disk_.set_index_sensor({options_.index_sensor_fitted, options_.index_hole_ticks,
                          options_.index_hole_level});
  if (options_.parallel_cable) drive_->attach_parallel_cable(&cable_);
  drive_->add_peer(&adapter_);
  // The drive runs on only until the exchange has ended: the host's next call starts then.
  adapter_.set_on_finished([this] { drive_->request_return(); });
  set_signal_probe(nullptr);
}

void Rig::set_signal_probe(RigSignalProbe* probe) {
  signal_probe_ = probe;
  if (!probe) {
    // Without a probe the bus's probe listener is the line record alone, as cheap as before.
    bus_.set_probe_listener([this](Tick t, std::uint8_t low) {
      if (recording_) line_changes_.push_back({t, low});
    });
    bus_.set_holds_probe(nullptr);
    cable_.set_probe(nullptr);
    return;
  }
  bus_.set_probe_listener([this, probe](Tick t, std::uint8_t low) {
    if (recording_) line_changes_.push_back({t, low});
    probe->on_bus_lines(t, low);
  });
  bus_.set_holds_probe([probe](Tick t, std::uint8_t host, std::uint8_t drive) { probe->on_holds(t, host, drive); });
  cable_.set_probe([probe](Tick t, std::uint8_t levels, bool host_driving, std::uint8_t mask) {
    probe->on_cable(t, levels, host_driving, mask);
  });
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
}

void Rig::clear_stuck_lines() { bus_.set_stuck(now(), 0); }

std::optional<std::string> Rig::drive_error() const {
  if (!drive_->stopped()) return std::nullopt;
  return drive_->stopped()->message;
}

int Rig::begin_call(const std::string& function) {
  const int n = calls_[function]++;
  for (const StuckLineFault& f : stuck_faults_) {
    if (f.function == function && f.occurrence == n) bus_.set_stuck(now(), f.lines);
  }
  return n;
}

std::uint8_t Rig::apply_link_faults(const std::string& function, int occurrence,
                                    std::size_t index, std::uint8_t byte) const {
  for (const LinkFault& f : link_faults_) {
    if (f.function == function && f.occurrence == occurrence && f.byte == index) byte ^= f.flip;
  }
  return byte;
}

template <class T>
std::optional<T> Rig::run(Exchange<T> exchange, Tick startup) {
  adapter_.start(exchange.handle(), now() + startup);
  // Every wait of an exchange is bounded, so this ends; the bound on the loop itself only
  // guards against an exchange that would never be resumed.
  const Tick give_up = now() + startup + 64 * adapter_.timing().bound;
  while (!exchange.done() && now() < give_up) {
    const Tick next = std::min(adapter_.next_event_tick(), now() + kRunSliceTicks);
    drive_->run_until(std::max(next, now() + 1));
  }
  if (!exchange.done()) {
    adapter_.release_all();
    return std::nullopt;
  }
  return exchange.result();
}

// --- driver ---

int Rig::driver_open(const char* adapter_name) {
  // The adapter name is "name[:port]"; null or empty means the configured default, and the
  // rig's adapter answers to its own name too.
  const bool known = adapter_name == nullptr || adapter_name[0] == '\0' ||
                     std::strncmp(adapter_name, "rig", 3) == 0;
  if (!options_.adapter_present || !known) return -1;
  open_ = true;
  return 0;
}

void Rig::driver_close() { open_ = false; }

int Rig::reset() {
  begin_call("cbm_reset");
  adapter_.release_all();
  sleep(adapter_.timing().call_startup);
  if (options_.drive_present) drive_->reset();
  addressed_ = Addressed::kNone;
  sleep(kResetRecoveryTicks);
  return 0;
}

// --- DOS transactions on the standard serial protocol ---

void Rig::dos_transfer_time(std::size_t bytes) {
  sleep(adapter_.timing().call_startup + bytes * adapter_.timing().dos_byte);
}

bool Rig::drive_answers(std::uint8_t dev) const {
  return options_.drive_present && dev == options_.device && drive_->dos().serving();
}

int Rig::exec_command(std::uint8_t dev, std::span<const std::uint8_t> cmd) {
  begin_call("cbm_exec_command");
  // LISTEN, the command bytes, UNLISTEN.
  dos_transfer_time(cmd.size() + 2);
  if (!drive_answers(dev)) return -1;
  drive_->dos().command(cmd);
  return 0;
}

int Rig::upload(std::uint8_t dev, int address, std::span<const std::uint8_t> program) {
  begin_call("cbm_upload");
  int written = 0;
  for (std::size_t pos = 0; pos < program.size(); pos += kUploadChunk) {
    const std::size_t n = std::min(kUploadChunk, program.size() - pos);
    const int at = address + static_cast<int>(pos);
    std::vector<std::uint8_t> cmd = {'M', '-', 'W', static_cast<std::uint8_t>(at & 0xFF),
                                     static_cast<std::uint8_t>((at >> 8) & 0xFF),
                                     static_cast<std::uint8_t>(n)};
    cmd.insert(cmd.end(), program.begin() + static_cast<std::ptrdiff_t>(pos),
               program.begin() + static_cast<std::ptrdiff_t>(pos + n));
    dos_transfer_time(cmd.size() + 2);
    if (!drive_answers(dev)) return -1;
    drive_->dos().command(cmd);
    written += static_cast<int>(n);
  }
  return written;
}

int Rig::device_status(std::uint8_t dev, char* buf, std::size_t size) {
  begin_call("cbm_device_status");
  if (size == 0) return 99;
  std::string text;
  int result = 99;
  // TALK and the secondary address first: code that "M-E" started has that long to return.
  dos_transfer_time(2);
  if (drive_answers(dev)) {
    const std::vector<std::uint8_t> bytes =
        drive_->dos().talk().value_or(std::vector<std::uint8_t>{});
    sleep(bytes.size() * adapter_.timing().dos_byte);
    for (std::uint8_t b : bytes) {
      if (b == '\r') break;
      text.push_back(static_cast<char>(b));
    }
    result = (text.size() >= 2 && text[0] >= '0' && text[0] <= '9' && text[1] >= '0' &&
              text[1] <= '9')
                 ? (text[0] - '0') * 10 + (text[1] - '0')
                 : 99;
  } else {
    text = "99, DRIVER ERROR,00,00";
  }
  const std::size_t n = std::min(text.size(), size - 1);
  std::memcpy(buf, text.data(), n);
  buf[n] = '\0';
  return result;
}

int Rig::listen(std::uint8_t dev, std::uint8_t secondary) {
  begin_call("cbm_listen");
  dos_transfer_time(2);
  if (!drive_answers(dev) || (secondary & 0x0F) != kCommandChannel) return -1;
  addressed_ = Addressed::kListen;
  listen_bytes_.clear();
  return 0;
}

int Rig::talk(std::uint8_t dev, std::uint8_t secondary) {
  begin_call("cbm_talk");
  dos_transfer_time(2);
  if (!drive_answers(dev) || (secondary & 0x0F) != kCommandChannel) return -1;
  addressed_ = Addressed::kTalk;
  talk_eoi_ = false;
  return 0;
}

int Rig::raw_write(std::span<const std::uint8_t> bytes) {
  begin_call("cbm_raw_write");
  dos_transfer_time(bytes.size());
  if (addressed_ != Addressed::kListen || !drive_->dos().serving()) return -1;
  listen_bytes_.insert(listen_bytes_.end(), bytes.begin(), bytes.end());
  return static_cast<int>(bytes.size());
}

int Rig::raw_read(std::span<std::uint8_t> bytes) {
  begin_call("cbm_raw_read");
  if (addressed_ != Addressed::kTalk) {
    dos_transfer_time(0);
    return -1;
  }
  // The DOS sends until the byte with EOI; a read ends short there, and the talker sends
  // nothing more until it is addressed again. What is left unread of a reply waits for the
  // next TALK.
  std::vector<std::uint8_t> got;
  if (!talk_eoi_) {
    got = drive_->dos().talk(bytes.size(), &talk_eoi_).value_or(std::vector<std::uint8_t>{});
  }
  std::copy(got.begin(), got.end(), bytes.begin());
  dos_transfer_time(got.size());
  return static_cast<int>(got.size());
}

int Rig::unlisten() {
  begin_call("cbm_unlisten");
  dos_transfer_time(1);
  if (addressed_ == Addressed::kListen && drive_->dos().serving() && !listen_bytes_.empty()) {
    drive_->dos().command(listen_bytes_);
  }
  listen_bytes_.clear();
  addressed_ = Addressed::kNone;
  return 0;
}

int Rig::untalk() {
  begin_call("cbm_untalk");
  dos_transfer_time(1);
  addressed_ = Addressed::kNone;
  return 0;
}

// --- SRQ fast serial ---

std::uint8_t Rig::srq_read(const char* function) {
  const int n = begin_call(function);
  const int byte = run(srq::receive_byte(adapter_)).value_or(-1);
  if (byte < 0) return 0;
  const std::uint8_t b = apply_link_faults(function, n, 0, static_cast<std::uint8_t>(byte));
  trace_.push_back({now(), false, false, b});
  return b;
}

void Rig::srq_write(std::uint8_t byte, const char* function) {
  const int n = begin_call(function);
  const std::uint8_t b = apply_link_faults(function, n, 0, byte);
  trace_.push_back({now(), true, false, b});
  run(srq::send_byte(adapter_, b));
}

// The library moves the bytes of an _n call one by one with its single-byte function.
int Rig::srq_read_n(std::span<std::uint8_t> out) {
  const int n = begin_call("cbm_srq_burst_read_n");
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = apply_link_faults("cbm_srq_burst_read_n", n, i, srq_read());
  }
  return static_cast<int>(out.size());
}

int Rig::srq_write_n(std::span<const std::uint8_t> bytes) {
  const int n = begin_call("cbm_srq_burst_write_n");
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    srq_write(apply_link_faults("cbm_srq_burst_write_n", n, i, bytes[i]));
  }
  return static_cast<int>(bytes.size());
}

int Rig::srq_read_track(std::span<std::uint8_t> out) {
  const int n = begin_call("cbm_srq_burst_read_track");
  std::vector<std::uint8_t> got(out.size());
  const int ack = run(srq::read_stream(adapter_, got)).value_or(-1);
  if (ack < 0) return 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = apply_link_faults("cbm_srq_burst_read_track", n, i, got[i]);
    trace_.push_back({now(), false, true, out[i]});
  }
  trace_.push_back({now(), false, false, static_cast<std::uint8_t>(ack)});
  return static_cast<int>(out.size());
}

int Rig::srq_write_track(std::span<const std::uint8_t> bytes) {
  const int n = begin_call("cbm_srq_burst_write_track");
  std::vector<std::uint8_t> sent(bytes.begin(), bytes.end());
  for (std::size_t i = 0; i < sent.size(); ++i) {
    sent[i] = apply_link_faults("cbm_srq_burst_write_track", n, i, sent[i]);
    trace_.push_back({now(), true, true, sent[i]});
  }
  const int ack = run(srq::write_stream(adapter_, sent, write_spacing_)).value_or(-1);
  if (ack < 0) return 0;
  trace_.push_back({now(), false, false, static_cast<std::uint8_t>(ack)});
  return static_cast<int>(sent.size());
}

// --- parallel cable ---

std::uint8_t Rig::parallel_read() {
  const char* fn = "cbm_parallel_burst_read";
  const int n = begin_call(fn);
  if (!options_.parallel_cable) {
    sleep(parallel_startup());
    return 0;
  }
  const int byte = run(parallel::receive_byte(adapter_, cable_), parallel_startup()).value_or(-1);
  if (byte < 0) return 0;
  const std::uint8_t b = apply_link_faults(fn, n, 0, static_cast<std::uint8_t>(byte));
  trace_.push_back({now(), false, false, b});
  return b;
}

void Rig::parallel_write(std::uint8_t byte) {
  const char* fn = "cbm_parallel_burst_write";
  const int n = begin_call(fn);
  if (!options_.parallel_cable) {
    sleep(parallel_startup());
    return;
  }
  const std::uint8_t b = apply_link_faults(fn, n, 0, byte);
  trace_.push_back({now(), true, false, b});
  run(parallel::send_byte(adapter_, cable_, b), parallel_startup());
}

int Rig::parallel_read_n(std::span<std::uint8_t> out) {
  const char* fn = "cbm_parallel_burst_read_n";
  const int n = begin_call(fn);
  if (!options_.parallel_cable) return -1;
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = apply_link_faults(fn, n, i, parallel_read());
  return static_cast<int>(out.size());
}

int Rig::parallel_write_n(std::span<const std::uint8_t> bytes) {
  const char* fn = "cbm_parallel_burst_write_n";
  const int n = begin_call(fn);
  if (!options_.parallel_cable) return -1;
  for (std::size_t i = 0; i < bytes.size(); ++i) parallel_write(apply_link_faults(fn, n, i, bytes[i]));
  return static_cast<int>(bytes.size());
}

int Rig::parallel_read_track(std::span<std::uint8_t> out) {
  const char* fn = "cbm_parallel_burst_read_track";
  const int n = begin_call(fn);
  if (!options_.parallel_cable) return -1;
  std::vector<std::uint8_t> got(out.size());
  const int ack = run(parallel::read_stream(adapter_, cable_, got), parallel_startup()).value_or(-1);
  if (ack < 0) return 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = apply_link_faults(fn, n, i, got[i]);
    trace_.push_back({now(), false, true, out[i]});
  }
  trace_.push_back({now(), false, false, static_cast<std::uint8_t>(ack)});
  return static_cast<int>(out.size());
}

int Rig::parallel_write_track(std::span<const std::uint8_t> bytes) {
  const char* fn = "cbm_parallel_burst_write_track";
  const int n = begin_call(fn);
  if (!options_.parallel_cable) return -1;
  std::vector<std::uint8_t> sent(bytes.begin(), bytes.end());
  for (std::size_t i = 0; i < sent.size(); ++i) {
    sent[i] = apply_link_faults(fn, n, i, sent[i]);
    trace_.push_back({now(), true, true, sent[i]});
  }
  const int ack = run(parallel::write_stream(adapter_, cable_, sent), parallel_startup()).value_or(-1);
  if (ack < 0) return 0;
  trace_.push_back({now(), false, false, static_cast<std::uint8_t>(ack)});
  return static_cast<int>(sent.size());
}

}  // namespace emu
