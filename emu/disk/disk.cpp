/*
 * Works out cell lengths, wraps raw bytes as tracks and gives range-checked access to a disk's
 * half-tracks.
 */
#include "emu/disk/disk.h"

#include <stdexcept>
#include <string>

namespace emu {

std::uint64_t Track::cell_step() const {
  const std::uint64_t natural = std::uint64_t{kCellTicks[density & 3]} << 16;
  if (bit_count == 0 || std::uint64_t{bit_count} * kCellTicks[density & 3] <= kTicksPerRevolution) {
    return natural;
  }
  // Rounded down, so that even the last cell begins inside the revolution.
  return (std::uint64_t{kTicksPerRevolution} << 16) / bit_count;
}

Track Track::from_bytes(std::vector<std::uint8_t> raw, int density) {
  Track t;
  // Taken before the move below, which leaves raw without its bytes.
  t.bit_count = static_cast<std::uint32_t>(raw.size() * 8);
  t.bytes = std::move(raw);
  t.density = density;
  return t;
}

Track& Disk::track(int halftrack) {
  if (halftrack < kFirstHalftrack || halftrack > kLastHalftrack) {
    throw std::out_of_range("half-track " + std::to_string(halftrack) + " outside 2..85");
  }
  return tracks_[static_cast<std::size_t>(halftrack - kFirstHalftrack)];
}

// The non-const overload only checks the range and indexes, so it modifies nothing here.
const Track& Disk::track(int halftrack) const { return const_cast<Disk*>(this)->track(halftrack); }

std::size_t Disk::memory_footprint() const {
  std::size_t total = sizeof(*this);
  // Capacity rather than size, as reserved but unused bytes take memory too.
  for (const Track& t : tracks_) total += t.bytes.capacity();
  return total;
}

}  // namespace emu
