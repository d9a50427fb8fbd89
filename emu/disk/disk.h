// The medium: a single-sided 5.25" disk as the drive's head sees it, one ring of bit cells per
// half-track. A cell holding 1 is a flux reversal; 0 is none. A half-track that was never
// written has no cells at all and carries no flux.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "emu/clock.h"

namespace emu {

// Track placement. Cells are laid from the index angle on at the cell time of the density they
// were recorded at, so that a track read back at its own density comes out at exactly that
// cell time. A ring whose cells at that rate would not fit one revolution (long G64 tracks) is
// laid with proportionally shorter cells so that it fills exactly one revolution. A ring that
// is shorter than a revolution leaves an unrecorded stretch before the index angle (the
// write splice), which carries no flux.
struct Track {
  std::vector<std::uint8_t> bytes;  // cells, MSB first; bit_count cells are used
  std::uint32_t bit_count = 0;      // 0 = unformatted, no flux
  int density = 0;                  // 0..3, the density the track was recorded at

  bool empty() const { return bit_count == 0; }
  bool bit(std::uint32_t i) const { return (bytes[i >> 3] >> (7 - (i & 7))) & 1; }
  void set_bit(std::uint32_t i, bool v) {
    const auto mask = static_cast<std::uint8_t>(0x80 >> (i & 7));
    bytes[i >> 3] = v ? (bytes[i >> 3] | mask) : (bytes[i >> 3] & ~mask);
  }
  // Length of one cell in 1/65536 ticks.
  std::uint64_t cell_step() const;
  // Tick, from the index angle, at which cell i begins.
  Tick cell_start(std::uint32_t i) const { return (i * cell_step()) >> 16; }

  // A track of the given raw bytes at a density.
  static Track from_bytes(std::vector<std::uint8_t> raw, int density);
  friend bool operator==(const Track&, const Track&) = default;
};

// Raw GCR bytes a track of each density holds in one revolution at 300 rpm: the whole byte
// times of 8 cells that fit 200 ms (7692/7142/6666/6250).
inline constexpr std::uint32_t kStandardTrackBytes[4] = {6250, 6666, 7142, 7692};

// The spindle speeds a drive of the rig can be set to.
inline constexpr double kMinRpm = 250.0;
inline constexpr double kMaxRpm = 350.0;

class Disk {
 public:
  static constexpr int kFirstHalftrack = 2;  // track 1.0
  static constexpr int kLastHalftrack = 85;  // track 42.5
  static constexpr int kHalftracks = kLastHalftrack - kFirstHalftrack + 1;

  // halftrack 2..85; anything else is a programming error and throws std::out_of_range.
  Track& track(int halftrack);
  const Track& track(int halftrack) const;

  bool write_protected() const { return write_protected_; }
  void set_write_protected(bool wp) { write_protected_ = wp; }

  // Bytes held by the cell data of all tracks plus this object (what a loaded image costs).
  std::size_t memory_footprint() const;

  friend bool operator==(const Disk&, const Disk&) = default;

 private:
  std::array<Track, kHalftracks> tracks_{};
  bool write_protected_ = false;
};

}  // namespace emu
