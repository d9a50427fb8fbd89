// The choices a drive is built with: the device jumpers, and where the hardware varies, which
// variant the rig models.
#pragma once

#include "emu/chips/cia6526.h"

namespace emu {

// How the 1571's VIA1 PA7 (byte ready, 0 = ready) behaves at 1 MHz. At 2 MHz the gate array
// always holds it.
enum class ByteReadyLevel {
  kHeldUntilPortAccess,  // low from the byte-ready edge until an access of VIA2 port A or B
                         // ($1C00, $1C01, $1C0F), as at 2 MHz (measured against the ROMs)
  kPulse,                // low for half a bit cell after the edge, whatever is accessed
};

struct MachineOptions {
  int device = 8;  // 8..11, set by the jumpers read on VIA1 PB5-6
  ByteReadyLevel byte_ready_at_1mhz = ByteReadyLevel::kHeldUntilPortAccess;
  CiaIrTiming cia_ir_timing = CiaIrTiming::k6526A;
};

}  // namespace emu
