// A rig: the host's adapter, the IEC bus and one emulated drive, on one clock, with the
// operations of the bus library carried out on it. The cbm_* functions act on the current
// rig (emu/cbm/); tests build their own rig with the faults and probes they need.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "emu/adapter/adapter.h"
#include "emu/adapter/exchange.h"
#include "emu/clock.h"
#include "emu/disk/disk.h"
#include "emu/iec/iec_bus.h"
#include "emu/iec/parallel_cable.h"
#include "emu/disk/disk_mechanism.h"
#include "emu/disk/disk_port.h"
#include "emu/drive_model.h"
#include "emu/machine/machine.h"
#include "emu/rig_signals.h"

namespace emu {

struct RigOptions {
  DriveModel model = DriveModel::k1571;
  int device = 8;
  bool adapter_present = true;  // false: opening the driver fails as with no adapter found
  bool drive_present = true;    // false: nothing answers at the drive's address
  bool parallel_cable = true;   // the cable between the adapter and the drive's port
  // The adapter plugin's transfer families. false: the plugin lacks that family's entry
  // points, and the cbm_* calls of the family act as the library's do then.
  bool plugin_srq = true;
  bool plugin_parallel = true;
  bool write_protected = false;  // the disk's write-protect notch is covered
  // The disk in the drive; without one, a blank formatted disk.
  std::optional<Disk> disk;
  // An index-hole sensor on the LED line (VIA2 PB3), on either model; see IndexSensorOptions
  // for the width of the hole and the level that means it.
  bool index_sensor_fitted = false;
  Tick index_hole_ticks = IndexSensorOptions{}.hole_ticks;
  HoleLevel index_hole_level = HoleLevel::kLow;
  double rpm = 300.0;  // the spindle's speed (kMinRpm to kMaxRpm)
  // The 1571's CIA: the 6526A, or the old 6526, whose ICR bit 7 rises a cycle after the flag.
  CiaIrTiming cia = CiaIrTiming::k6526A;
  AdapterTiming timing{};
  // When set, the drive's disk seam is the port this makes (a scripted disk) instead of the
  // rig's disk mechanism, which then stands idle; the stepper changes are not recorded.
  std::function<std::unique_ptr<DiskPort>()> disk_port{};
};

// Flips bits of one byte of one library call's transfer, as a cable with a bad line would.
struct LinkFault {
  std::string function;  // the library function, e.g. "cbm_srq_burst_read_n"
  int occurrence = 0;    // which call of that function, counted from 0
  std::size_t byte = 0;  // which byte of the call's transfer
  std::uint8_t flip = 0x01;
};

// From the start of a chosen call on, the cable holds these lines low: the drive can no
// longer answer (or be heard). With ATN, CLK or DATA held the DOS calls fail as with a drive
// that does not answer; the fast links fail at their first wait on a held line. Cleared with
// clear_stuck_lines().
struct StuckLineFault {
  std::string function;
  int occurrence = 0;
  std::uint8_t lines = 0;
};

// One byte that crossed the fast link, as the adapter moved it.
struct LinkTraceEntry {
  Tick tick;
  bool to_drive;
  bool stream;  // part of a stream rather than a handshaked byte
  std::uint8_t byte;
};

// A change of the drive's stepper phase (VIA2 port B bits 0-1) with its tick.
struct StepperChange {
  Tick tick;
  int phase;
};

// The two fast links between the adapter and the drive: the 1571's fast serial line (bits on
// DATA clocked on SRQ) and the parallel cable.
enum class Link { kSrq, kParallel };

// A change of the bus lines with its tick (1 bits = lines low).
struct LineChange {
  Tick tick;
  std::uint8_t low;
};

class Rig {
 public:
  explicit Rig(RigOptions options = {});
  ~Rig();
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;

  const RigOptions& options() const { return options_; }
  IecBus& bus() { return bus_; }
  ParallelCable& cable() { return cable_; }
  Adapter& adapter() { return adapter_; }
  Machine& drive() { return *drive_; }
  DiskMechanism& mechanism() { return disk_; }
  Tick now() const;

  // Time passes on the rig (the host's sleep).
  void sleep(Tick ticks);

  // Faults and probes.
  void add_fault(LinkFault fault) { link_faults_.push_back(std::move(fault)); }
  void add_fault(StuckLineFault fault) { stuck_faults_.push_back(std::move(fault)); }
  void clear_stuck_lines();
  // A stream to the drive on the SRQ link sent at a fixed spacing (ticks between byte starts)
  // instead of paced by the drive's CLK toggles; 0 restores pacing.
  void set_write_stream_spacing(Tick spacing) { write_spacing_ = spacing; }
  void record_lines(bool on);
  const std::vector<LineChange>& line_changes() const { return line_changes_; }
  // A recorder of every signal (bus lines, each side's holds, the cable, the disk seam);
  // null ends it. It must outlive the rig or be removed first. The disk's signals are seen
  // only on the rig's own disk drive (not on a scripted disk port).
  void set_signal_probe(RigSignalProbe* probe);
  const std::vector<LinkTraceEntry>& link_trace() const { return trace_; }
  // Every change of the stepper phase the drive has made, with its tick.
  const std::vector<StepperChange>& stepper_changes() const { return stepper_changes_; }
  void clear_trace() { trace_.clear(); }
  // Why the drive stopped, when its CPU met something it cannot run.
  std::optional<std::string> drive_error() const;

  // --- the bus library's operations ---
  // The driver and the reset (rig.cpp). An open gives a handle that the rig answers to until
  // its close: never 0, and never given out twice in the process, by this rig or another.
  // 0 when the open fails.
  std::intptr_t driver_open(const char* adapter_name);
  void driver_close(std::intptr_t handle);
  bool opened_with(std::intptr_t handle) const;
  int reset();
  // The DOS channel (rig_dos.cpp).
  int exec_command(std::uint8_t dev, std::span<const std::uint8_t> cmd);
  int upload(std::uint8_t dev, int address, std::span<const std::uint8_t> program);
  int device_status(std::uint8_t dev, char* buf, std::size_t size);
  int listen(std::uint8_t dev, std::uint8_t secondary);
  int talk(std::uint8_t dev, std::uint8_t secondary);
  int raw_write(std::span<const std::uint8_t> bytes);
  int raw_read(std::span<std::uint8_t> bytes);
  int unlisten();
  int untalk();

  // The burst functions of the two fast links: one shape of call each, the link chosen by
  // `link`. Without the parallel cable its functions act as the library does with an adapter
  // that lacks them (no byte moved; -1 from the _n and track functions).
  std::uint8_t burst_read(Link link);
  void burst_write(Link link, std::uint8_t byte);
  int burst_read_n(Link link, std::span<std::uint8_t> out);
  int burst_write_n(Link link, std::span<const std::uint8_t> bytes);
  // A track read that times out returns 0 and leaves the bytes taken before it in `out`.
  int burst_read_track(Link link, std::span<std::uint8_t> out);
  int burst_write_track(Link link, std::span<const std::uint8_t> bytes);

 private:
  // Counts a call of `function`, applies the stuck-line faults due at it, and returns its
  // index among the calls of that function.
  int begin_call(const std::string& function);
  // Applies the byte faults set for this byte of the call: none set, the byte as it is.
  std::uint8_t apply_link_faults(const std::string& function, int occurrence, std::size_t index,
                                 std::uint8_t byte) const {
    if (link_faults_.empty()) return byte;
    return apply_set_link_faults(function, occurrence, index, byte);
  }
  std::uint8_t apply_set_link_faults(const std::string& function, int occurrence, std::size_t index,
                                     std::uint8_t byte) const;
  // Runs an exchange on the adapter from `startup` after now (the call's start-up) to its end.
  template <class T>
  std::optional<T> run(Exchange<T> exchange, Tick startup);
  // Time of a DOS transaction of `bytes` bytes on the standard serial protocol.
  void dos_transfer_time(std::size_t bytes);
  bool drive_answers(std::uint8_t dev) const;
  // No line of the standard serial protocol is held by the cable (rig_dos.cpp).
  bool serial_lines_move() const;
  std::unique_ptr<DiskPort> make_scripted_disk(const RigOptions& options);

  // What tells the two fast links apart (rig_links.cpp).
  bool connected(Link link) const;
  Tick call_startup(Link link) const;
  Exchange<bool> send_byte(Link link, std::uint8_t byte);
  Exchange<int> receive_byte(Link link);
  Exchange<int> read_stream(Link link, std::span<std::uint8_t> out);
  Exchange<int> write_stream(Link link, std::span<const std::uint8_t> bytes);

  // The bus's probe: the line record, and the signal probe's bus lines when there is one.
  // On the bus only while either is on (attach_line_probe).
  class LineProbe final : public IecBus::Side {
   public:
    explicit LineProbe(Rig& rig) : rig_(rig) {}
    void on_lines(Tick t, std::uint8_t low) override {
      if (rig_.recording_) rig_.line_changes_.push_back({t, low});
      if (rig_.signal_probe_) rig_.signal_probe_->on_bus_lines(t, low);
    }

   private:
    Rig& rig_;
  };
  void attach_line_probe();

  RigOptions options_;
  IecBus bus_;
  LineProbe line_probe_{*this};
  ParallelCable cable_;
  Adapter adapter_;
  DiskMechanism disk_;
  std::vector<StepperChange> stepper_changes_;  // the disk's stepper listener writes here
  std::unique_ptr<DiskPort> scripted_disk_;     // before drive_, which reads it
  RigSignalProbe* signal_probe_ = nullptr;
  std::unique_ptr<Machine> drive_;
  std::vector<std::intptr_t> handles_;  // of the opens not closed yet

  std::vector<LinkFault> link_faults_;
  std::vector<StuckLineFault> stuck_faults_;
  std::uint8_t stuck_lines_ = 0;  // the lines the cable holds now
  std::map<std::string, int> calls_;
  Tick write_spacing_ = 0;
  bool recording_ = false;
  std::vector<LineChange> line_changes_;
  std::vector<LinkTraceEntry> trace_;

  // The DOS channel of the standard serial protocol: who is addressed and the bytes of the
  // transaction under way (rig_dos.cpp).
  enum class Addressed { kNone, kListen, kTalk };
  Addressed addressed_ = Addressed::kNone;
  std::vector<std::uint8_t> listen_bytes_;
  bool talk_eoi_ = false;  // the DOS has sent the byte with EOI since the TALK
};

// The rig the cbm_* functions act on: one per thread. Each thread makes its own rig current
// and drives it; a rig is current only on the thread that made it so (destroy it there, or
// clear it there first). The driver's open on a thread with no rig current makes that
// thread's default rig (a 1571 at device 8) current: made at its first open, taken up again
// by every later one, kept until the process ends.
Rig* current_rig();
void set_current_rig(Rig* rig);

}  // namespace emu
