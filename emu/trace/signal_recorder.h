// Records the rig's signals as a VCD (vcd_writer.h), each at its tick:
//   iec    ATN CLK DATA SRQ RESET as the bus sees them (1 = released, 0 = low);
//   host   the same five lines as the adapter drives them (0 = held low);
//   drive  CLK DATA SRQ as the drive drives them (DATA with its ATN-acknowledge gate);
//   cable  the parallel cable's eight data lines, whether the host drives them, and the drive
//          port's output bits (the cable's handshake runs on the iec lines ATN, CLK and DATA);
//   disk   byte ready (a low pulse of half a bit cell at each byte-ready edge), SYNC (0 while
//          a SYNC mark is under the head, as VIA2 PB7 reads it), write gate, SOE, motor,
//          stepper phase, density, index pulse, the index-hole sensor's line, half-track;
//   1571   VIA1 PA5 (the 2 MHz switch) and PA1 (the fast-serial driver's direction, 1 = out).
// attach() starts recording on a rig, finish() (or the destructor) completes the file.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>

#include "emu/machine/machine_observer.h"
#include "emu/rig.h"
#include "emu/rig_signals.h"
#include "emu/trace/vcd_writer.h"

namespace emu::trace {

class SignalRecorder final : public RigSignalProbe, public MachineObserver {
 public:
  // Declares the signals for the rig's model; the rig must outlive the recorder.
  SignalRecorder(Rig& rig, std::ostream& out);
  ~SignalRecorder();
  SignalRecorder(const SignalRecorder&) = delete;
  SignalRecorder& operator=(const SignalRecorder&) = delete;

  // Writes the header and the present state, and makes the rig tell the recorder. The
  // MachineObserver side (the 1571's pins) is to be set on the drive by the caller, alone or
  // with other observers (trace::ObserverList).
  void begin();
  // Stops recording (the rig's probe is removed) and completes the file.
  void finish();
  const VcdWriter& writer() const { return vcd_; }

  // RigSignalProbe
  void on_bus_lines(Tick t, std::uint8_t low) override;
  void on_holds(Tick t, std::uint8_t host, std::uint8_t drive) override;
  void on_cable(Tick t, std::uint8_t levels, bool host_driving, std::uint8_t drive_mask) override;
  void on_disk(Tick t, const DiskSignals& s) override;

  // MachineObserver: only the writes to VIA1 matter here. A write is told before it is made,
  // so VIA1's pins are read at the next thing the drive does (its next access, event or
  // skipped run), when the write has been made, and recorded at the write's tick.
  void on_access(Tick t, Access kind, std::uint16_t addr, std::uint8_t) override;
  void on_event(Tick, int) override { pins_after_write(); }
  void on_idle_skip(Tick, Tick) override { pins_after_write(); }

 private:
  void lines(Tick t, int first, std::uint8_t low, int count);
  void via1_pins(Tick t);
  void pins_after_write();

  Rig& rig_;
  VcdWriter vcd_;
  bool has_1571_pins_;
  bool recording_ = false;
  // Handles: bus lines (5), host (5), drive (3), cable, disk, 1571.
  int bus_ = 0, host_ = 0, drive_ = 0;
  int cable_data_ = 0, cable_host_ = 0, cable_ddr_ = 0;
  int byte_ready_ = 0, sync_ = 0, write_gate_ = 0, soe_ = 0, motor_ = 0, stepper_ = 0, density_ = 0,
      index_ = 0, index_sensor_ = 0, halftrack_ = 0;
  int two_mhz_ = 0, fast_out_ = 0;
  std::uint64_t byte_readies_seen_ = 0;
  Tick via1_written_ = kNever;  // a VIA1 write whose effect on the pins is yet to be read
};

}  // namespace emu::trace
