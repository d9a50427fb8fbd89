// The rig's time. Two kinds, distinct types so that one cannot be passed for the other:
//  - Tick: the master clock, one tick is 1/16 µs (16 MHz, the drive's crystal). Everything on
//    the rig is scheduled in ticks: the bus lines, the adapter, the disk, the WD1770.
//  - Cycle: a count of the drive's CPU (phi2) cycles, the time of the CPU and of the VIAs and
//    the CIA. A cycle is 16 ticks at 1 MHz and 8 in the 1571's 2 MHz mode, so the mapping
//    between the two depends on when the speed changed: CpuClock (emu/cpu_clock.h) is the one
//    place that converts.
#pragma once

#include <compare>
#include <cstdint>
#include <limits>

namespace emu {

using Tick = std::uint64_t;

inline constexpr Tick kNever = std::numeric_limits<Tick>::max();

inline constexpr Tick kTicksPerMicrosecond = 16;
inline constexpr Tick kTicksPerMillisecond = 16'000;
inline constexpr Tick kTicksPerSecond = 16'000'000;

// One CPU cycle at 1 MHz and in the 1571's 2 MHz mode.
inline constexpr Tick kTicksPerCycle1MHz = 16;
inline constexpr Tick kTicksPerCycle2MHz = 8;

// Bit cell length by density 0..3: 4, 3.75, 3.5, 3.25 µs (16 MHz divided by 16 - density, then by
// 4).
inline constexpr Tick kCellTicks[4] = {64, 60, 56, 52};

// One revolution at 300 rpm: 200 ms.
inline constexpr Tick kTicksPerRevolution = 200 * kTicksPerMillisecond;

// A CPU cycle: its index counted from the machine's start. Adding a number of cycles gives a
// later cycle, two cycles differ by a number of cycles; nothing converts from or to a Tick.
class Cycle {
 public:
  constexpr Cycle() = default;
  constexpr explicit Cycle(std::uint64_t index) : index_(index) {}
  constexpr std::uint64_t index() const { return index_; }

  friend constexpr auto operator<=>(Cycle, Cycle) = default;
  constexpr Cycle& operator++() {
    ++index_;
    return *this;
  }
  constexpr Cycle& operator+=(std::uint64_t n) {
    index_ += n;
    return *this;
  }
  friend constexpr Cycle operator+(Cycle c, std::uint64_t n) { return Cycle(c.index_ + n); }
  friend constexpr std::uint64_t operator-(Cycle a, Cycle b) { return a.index_ - b.index_; }

 private:
  std::uint64_t index_ = 0;
};

// No cycle: a chip with no event to come.
inline constexpr Cycle kNeverCycle{std::numeric_limits<std::uint64_t>::max()};

}  // namespace emu
