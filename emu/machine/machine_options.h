// The choices a drive is built with: the device jumpers, and where the hardware varies, which
// variant the rig models.
#pragma once

#include "emu/chips/cia6526.h"

namespace emu {

// How the 1571's VIA1 PA7 (byte ready, 0 = ready) behaves at 1 MHz. At 2 MHz the gate array
// always holds it low from the byte-ready edge until the next VIA2 access.
enum class ByteReadyLevel {
  kPulse,                // low for half a bit cell after the edge (the electronics' own pulse)
  kHeldUntilVia2Access,  // as at 2 MHz
};

struct MachineOptions {
  int device = 8;  // 8..11, set by the jumpers read on VIA1 PB5-6
  ByteReadyLevel byte_ready_at_1mhz = ByteReadyLevel::kPulse;
  CiaIrTiming cia_ir_timing = CiaIrTiming::k6526A;
};

}  // namespace emu
