// What a recorder of the rig's signals is told (Rig::set_signal_probe): every change of the
// bus lines, every setting of each side's holds, of the parallel cable, and of the disk's
// signals, each at its tick. Off by default; the rig then does nothing more than without it.
#pragma once

#include <cstdint>

#include "emu/clock.h"

namespace emu {

// The disk's side of VIA2 as the drive's disk seam shows it.
struct DiskSignals {
  bool motor = false;
  int stepper = 0;                // phase 0..3
  int density = 0;                // bit cell length 0..3
  bool write_gate = false;        // write mode (CB2 low)
  bool soe = false;               // byte ready enabled (CA2 high)
  bool sync = false;              // a SYNC mark under the head
  bool index = false;             // the index pulse (the WD1770's input)
  bool index_sensor_line = true;  // the index-hole sensor's line: low while the hole passes
  int halftrack = 0;
  std::uint64_t byte_readies = 0;  // byte-ready edges so far
  Tick last_byte_ready = 0;        // the tick of the last one
};

class RigSignalProbe {
 public:
  // The bus lines' levels changed (1 bits = lines low, as IecLine).
  virtual void on_bus_lines(Tick t, std::uint8_t low) = 0;
  // A side set its holds (1 bits = held low); the drive's include the acknowledge gate.
  virtual void on_holds(Tick t, std::uint8_t host, std::uint8_t drive) = 0;
  // The cable was set: its levels, whether the host drives, the drive port's output bits.
  virtual void on_cable(Tick t, std::uint8_t levels, bool host_driving,
                        std::uint8_t drive_mask) = 0;
  // The disk seam was set or advanced.
  virtual void on_disk(Tick t, const DiskSignals& s) = 0;

 protected:
  ~RigSignalProbe() = default;
};

}  // namespace emu
