// Watches everything the drive does on its buses, for whole-run traces: every CPU bus access
// and every access of the DOS stand-in with its tick, every event carried out, every run of
// idle-loop passes skipped. Off by default; with no observer the CPU's accesses take the same
// path as without the hook (the access map only sends them elsewhere while one is set).
#pragma once

#include <cstdint>

#include "emu/clock.h"

namespace emu {

class MachineObserver {
 public:
  enum class Access : std::uint8_t { kCpuRead, kCpuWrite, kDosRead, kDosWrite };
  virtual void on_access(Tick tick, Access kind, std::uint16_t addr, std::uint8_t value) = 0;
  // An event of the drive's own sources (0 VIA1, 1 VIA2, 2 CIA, 3 WD1770, 4 disk, as
  // EventSource numbers them) or of a peer (5), carried out at `tick`.
  virtual void on_event(Tick tick, int source) = 0;
  // Idle-loop passes skipped from `from` to `to`.
  virtual void on_idle_skip(Tick from, Tick to) = 0;

 protected:
  ~MachineObserver() = default;
};

}  // namespace emu
