// What the DOS stand-in needs of the drive it runs in: the CPU's view of memory (I/O with its
// side effects, as the DOS's own loads and stores would have), the CPU's registers, and the
// head. The machine implements it; the stand-in knows nothing else of the machine.
#pragma once

#include <cstdint>

#include "emu/cpu/cpu6502.h"

namespace emu {

class DosBoardPort {
 public:
  // One load or store of the DOS, made at the machine's present tick; it takes no drive time.
  virtual std::uint8_t dos_read(std::uint16_t addr) = 0;
  virtual void dos_write(std::uint16_t addr, std::uint8_t value) = 0;
  virtual CpuRegisters& dos_cpu() = 0;
  // Puts the head on a half-track (2 = track 1) and the stepper phase bits of VIA2 port B to
  // match, as the DOS leaves them after stepping there.
  virtual void dos_place_head(int halftrack) = 0;
  virtual bool dos_disk_inserted() const = 0;

 protected:
  ~DosBoardPort() = default;
};

}  // namespace emu
