// From the stream of a track read to one revolution of the track, and what a revolution
// holds: its SYNC marks, its sectors and their checksum faults.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <vector>

#include "emu/disk/disk.h"
#include "emu/disk/gcr.h"

namespace lab {

// One revolution cut from a stream of 8,192 track bytes. A SYNC mark shows in the stream as
// a run of filler bytes; the cut starts at the SYNC mark before a sector header and ends
// where that mark comes round again, so the ring begins with a whole SYNC mark and a header.
// A stream without a header that comes round again is cut at the nominal length of its
// density (`by_header` false).
struct Revolution {
  std::vector<std::uint8_t> bytes;
  bool by_header = false;
};
Revolution one_revolution(std::span<const std::uint8_t> stream, int density);

struct TrackReport {
  std::size_t bytes = 0;
  int syncs = 0;
  int sectors = 0;        // header and data block with good checksums
  int header_faults = 0;  // a header whose checksum (or code) is bad
  int data_faults = 0;    // a good header whose data block is missing or bad
  bool faults() const { return header_faults != 0 || data_faults != 0; }
};
TrackReport analyse(const emu::Track& track);

// The sectors of a track with good checksums, by sector number.
std::map<int, emu::SectorData> good_sectors(const emu::Track& track);

// Fits a ring to the `capacity` bytes one revolution of the drive holds: a longer ring loses
// $55 gap bytes from its end (never anything else, and one is kept), a shorter one gets more
// of them, so that the write ends where it began and leaves nothing of the old track. Returns the
// bytes the ring is still too long by after its gap is spent (0 when it fits).
std::size_t fit_to_revolution(std::vector<std::uint8_t>& ring, std::size_t capacity);

}  // namespace lab
