// A participant on the drive's clock outside the drive itself: the host's adapter, a line
// recorder, a fault injector. The machine runs every peer's actions interleaved with its own
// chips' events in tick order, so that what a peer does at a tick is seen by the drive at
// exactly that tick.
#pragma once

#include "emu/clock.h"

namespace emu {

class BusPeer {
 public:
  virtual ~BusPeer() = default;
  // Tick of the peer's next own action, or kNever when it waits for nothing but line changes.
  virtual Tick next_event_tick() const = 0;
  // Carry out every action due at or before t. Line changes go through the IecBus (or the
  // parallel cable) with their own ticks.
  virtual void run_to(Tick t) = 0;
};

}  // namespace emu
