// The drive CPU's clock on the rig's master clock: the tick at which the next CPU cycle
// begins, that cycle's index, and the cycle length (16 ticks at 1 MHz, 8 at 2 MHz). The one
// place where ticks and cycles are converted: a speed change starts a new base, and every
// conversion counts from the last base.
#pragma once

#include <algorithm>
#include <cstdint>

#include "emu/clock.h"

namespace emu {

class CpuClock {
 public:
  Tick now() const { return now_; }
  // The cycle is counted from the last base: a step moves the tick alone.
  Cycle cycle() const { return Cycle((now_ - cycle_origin_) >> cycle_shift_); }
  Tick cycle_ticks() const { return cycle_ticks_; }
  bool fast() const { return cycle_ticks_ == kTicksPerCycle2MHz; }

  // The cycle last made (by step()) and the tick it began at.
  Cycle last_cycle() const { return Cycle(cycle().index() - 1); }
  Tick last_cycle_tick() const { return now_ - cycle_ticks_; }

  // One bus cycle has been made.
  [[gnu::always_inline]] void step() { now_ += cycle_ticks_; }
  // A run of instructions keeps the tick in a host register of its own, stepping it by
  // cycle_ticks(), and hands it back here at every I/O access and event and at its end.
  void set_now(Tick now) { now_ = now; }
  // `n` whole cycles pass.
  void run(std::uint64_t n) { now_ += n * cycle_ticks_; }
  // Whole cycles pass up to the first cycle boundary at or after t.
  void run_to(Tick t) {
    if (t > now_) run((t - now_ + cycle_ticks_ - 1) / cycle_ticks_);
  }

  // The first cycle that begins at or after t.
  Cycle cycle_at_or_after(Tick t) const {
    if (t <= base_tick_) return base_cycle_;
    return base_cycle_ + ((t - base_tick_ + cycle_ticks_ - 1) >> cycle_shift_);
  }
  // The cycle a chip is brought to for something that happens at t: the cycle that begins at
  // or after t, but never past the CPU's present cycle.
  Cycle chip_cycle(Tick t) const { return std::min(cycle_at_or_after(t), cycle()); }
  // The tick at which cycle c begins (kNever for kNeverCycle; cycles before the last speed
  // change are taken to begin at its tick).
  Tick tick_of(Cycle c) const {
    if (c == kNeverCycle) return kNever;
    if (c < base_cycle_) return base_tick_;
    return base_tick_ + (c - base_cycle_) * cycle_ticks_;
  }

  // The new cycle length counts from the next cycle.
  void set_speed(bool fast) {
    base_cycle_ = cycle();
    base_tick_ = now_;
    cycle_ticks_ = fast ? kTicksPerCycle2MHz : kTicksPerCycle1MHz;
    cycle_shift_ = fast ? 3 : 4;
    cycle_origin_ = base_tick_ - (base_cycle_.index() << cycle_shift_);
  }

 private:
  static_assert(kTicksPerCycle1MHz == 1u << 4 && kTicksPerCycle2MHz == 1u << 3);

  Tick now_ = 0;  // tick at which the next CPU cycle begins (whole cycles from base_tick_)
  Tick cycle_ticks_ = kTicksPerCycle1MHz;
  unsigned cycle_shift_ = 4;  // cycle_ticks_ == 1 << cycle_shift_
  Tick base_tick_ = 0;        // cycle base_cycle_ began at base_tick_; same length since
  Cycle base_cycle_{0};
  // The tick cycle 0 would have begun at, had every cycle the present length (modulo 2^64:
  // base_tick_ less base_cycle_ cycles), so that cycle() is one subtraction and one shift.
  Tick cycle_origin_ = 0;
};

}  // namespace emu
