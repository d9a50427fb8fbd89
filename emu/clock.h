// The rig's master clock: one integer tick is 1/16 µs (16 MHz, the drive's crystal).
#pragma once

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

// Bit cell length by density 0..3: 4, 3.75, 3.5, 3.25 µs (16 MHz divided by 16 - density, then by 4).
inline constexpr Tick kCellTicks[4] = {64, 60, 56, 52};

// One revolution at 300 rpm: 200 ms.
inline constexpr Tick kTicksPerRevolution = 200 * kTicksPerMillisecond;

}  // namespace emu
