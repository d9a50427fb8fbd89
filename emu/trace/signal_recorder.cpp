/*
 * Turns the rig's reports into timed changes in a VCD. The constructor declares the signals,
 * begin() writes the starting state and attaches the probe, and the callbacks then pass each
 * report to the VCD writer until finish() detaches it. Bus, cable and disk reports carry their
 * values with them. The 1571's VIA1 pins do not: a write is noted when announced, and the pins are
 * read at the drive's next report, once it has taken effect.
 */
#include "emu/trace/signal_recorder.h"

#include "emu/iec/iec_bus.h"
#include "emu/machine/board_pins.h"

namespace emu::trace {

namespace {

// The five bus lines in the order their masks go (IecLine).
constexpr const char* kLineNames[5] = {"atn", "clk", "data", "srq", "reset"};

}  // namespace

SignalRecorder::SignalRecorder(Rig& rig, std::ostream& out)
    : rig_(rig), vcd_(out), has_1571_pins_(rig.options().model == DriveModel::k1571) {
  bus_ = vcd_.add("iec", kLineNames[0], 1);
  // Handles are consecutive, so line i is bus_ + i; lines() and on_holds() rely on this order of
  // declaration.
  for (int i = 1; i < 5; ++i) vcd_.add("iec", kLineNames[i], 1);
  host_ = vcd_.add("host", kLineNames[0], 1);
  for (int i = 1; i < 5; ++i) vcd_.add("host", kLineNames[i], 1);
  drive_ = vcd_.add("drive", "clk", 1);
  vcd_.add("drive", "data", 1);
  vcd_.add("drive", "srq", 1);
  cable_data_ = vcd_.add("cable", "data", 8);
  cable_host_ = vcd_.add("cable", "host_drives", 1);
  cable_ddr_ = vcd_.add("cable", "drive_outputs", 8);
  byte_ready_ = vcd_.add("disk", "byte_ready", 1);
  sync_ = vcd_.add("disk", "sync", 1);
  write_gate_ = vcd_.add("disk", "write_gate", 1);
  soe_ = vcd_.add("disk", "soe", 1);
  motor_ = vcd_.add("disk", "motor", 1);
  stepper_ = vcd_.add("disk", "stepper", 2);
  density_ = vcd_.add("disk", "density", 2);
  index_ = vcd_.add("disk", "index", 1);
  index_sensor_ = vcd_.add("disk", "index_sensor", 1);
  halftrack_ = vcd_.add("disk", "halftrack", 7);
  // On other models these two handles stay 0, which is the handle of the iec atn line, so
  // via1_pins() must run only on a 1571.
  if (has_1571_pins_) {
    two_mhz_ = vcd_.add("1571", "two_mhz", 1);
    fast_out_ = vcd_.add("1571", "fast_serial_out", 1);
  }
}

SignalRecorder::~SignalRecorder() { finish(); }

void SignalRecorder::begin() {
  const Tick t = rig_.now();
  IecBus& bus = rig_.bus();
  // The initial values, as the rig stands now; the disk's are known from its next report.
  on_bus_lines(t, bus.low());
  on_holds(t, bus.host_holds(), bus.drive_holds());
  vcd_.change(t, cable_data_, rig_.cable().levels());
  vcd_.change(t, cable_host_, rig_.cable().host_driving() ? 1 : 0);
  vcd_.change(t, byte_ready_, 1);
  // Byte-ready edges from before the recording must not show as a pulse in the first disk report.
  byte_readies_seen_ = rig_.mechanism().byte_ready_count();
  if (has_1571_pins_) via1_pins(t);
  // Changes made up to here become the initial values in the dump.
  vcd_.begin(t);
  recording_ = true;
  rig_.set_signal_probe(this);
}

void SignalRecorder::finish() {
  if (!recording_) return;
  // Has to come while recording_ is still true, or a last VIA1 write would be dropped.
  pins_after_write();
  recording_ = false;
  rig_.set_signal_probe(nullptr);
  vcd_.finish();
}

// Lines given as a mask of lows (IecLine order), shown as levels.
void SignalRecorder::lines(Tick t, int first, std::uint8_t low, int count) {
  for (int i = 0; i < count; ++i) vcd_.change(t, first + i, (low >> i) & 1 ? 0 : 1);
}

void SignalRecorder::on_bus_lines(Tick t, std::uint8_t low) { lines(t, bus_, low, 5); }

void SignalRecorder::on_holds(Tick t, std::uint8_t host, std::uint8_t drive) {
  lines(t, host_, host, 5);
  vcd_.change(t, drive_, (drive & kIecClk) ? 0 : 1);
  vcd_.change(t, drive_ + 1, (drive & kIecData) ? 0 : 1);
  vcd_.change(t, drive_ + 2, (drive & kIecSrq) ? 0 : 1);
}

void SignalRecorder::on_cable(Tick t, std::uint8_t levels, bool host_driving,
                              std::uint8_t drive_mask) {
  vcd_.change(t, cable_data_, levels);
  vcd_.change(t, cable_host_, host_driving ? 1 : 0);
  vcd_.change(t, cable_ddr_, drive_mask);
}

void SignalRecorder::on_disk(Tick t, const DiskSignals& s) {
  if (s.byte_readies != byte_readies_seen_) {
    byte_readies_seen_ = s.byte_readies;
    // The pulse is stamped with the edge's own tick, not the report's; the writer sorts pending
    // changes by tick.
    const Tick edge = s.last_byte_ready;
    vcd_.change(edge, byte_ready_, 0);
    vcd_.change(edge + kCellTicks[s.density & 3] / 2, byte_ready_, 1);
  }
  vcd_.change(t, sync_, s.sync ? 0 : 1);
  vcd_.change(t, write_gate_, s.write_gate ? 1 : 0);
  vcd_.change(t, soe_, s.soe ? 1 : 0);
  vcd_.change(t, motor_, s.motor ? 1 : 0);
  vcd_.change(t, stepper_, s.stepper & 3);
  vcd_.change(t, density_, s.density & 3);
  vcd_.change(t, index_, s.index ? 1 : 0);
  vcd_.change(t, index_sensor_, s.index_sensor_line ? 1 : 0);
  vcd_.change(t, halftrack_, s.halftrack & 0x7F);
}

void SignalRecorder::via1_pins(Tick t) {
  namespace pa1 = pins::via1_pa;
  // Input pins float high through their pull-ups, as port_a_output() shows them.
  const std::uint8_t pa = rig_.drive().via1().port_a_output();
  vcd_.change(t, two_mhz_, (pa & pa1::kTwoMhz) ? 1 : 0);
  vcd_.change(t, fast_out_, (pa & pa1::kFastSerialOut) ? 1 : 0);
}

void SignalRecorder::pins_after_write() {
  if (via1_written_ == kNever) return;
  const Tick t = via1_written_;
  // Cleared so that later reports do not record the same write again.
  via1_written_ = kNever;
  if (recording_) via1_pins(t);
}

void SignalRecorder::on_access(Tick t, Access kind, std::uint16_t addr, std::uint8_t) {
  // Settles the previous write before a new one replaces via1_written_, so two writes in a row are
  // both recorded.
  pins_after_write();
  if (!has_1571_pins_ || (kind != Access::kCpuWrite && kind != Access::kDosWrite)) return;
  if (addr >= pins::kVia1Base && addr < pins::kVia2Base) via1_written_ = t;
}

}  // namespace emu::trace
