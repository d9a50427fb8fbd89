// The drive's 4-to-5 group code and the sector layout the DOS format routine writes.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "emu/disk/disk.h"

namespace emu {

// 4 bytes, high nibble first, to 40 bits = 5 GCR bytes.
std::array<std::uint8_t, 5> gcr_encode(std::span<const std::uint8_t, 4> in);
// The reverse; nullopt when any of the eight 5-bit groups is not a valid code.
std::optional<std::array<std::uint8_t, 4>> gcr_decode(std::span<const std::uint8_t, 5> in);
// Encodes a multiple of 4 bytes.
std::vector<std::uint8_t> gcr_encode_block(std::span<const std::uint8_t> in);

// Zone of a whole track 1..42 in the DOS layout (3 for 1-17 ... 0 for 31 and up).
int zone_of_track(int track);
int sectors_of_track(int track);  // 21/19/18/17

using SectorData = std::array<std::uint8_t, 256>;

// Per-sector faults the D64 error bytes describe, written into the track as the DOS would find
// them: the DOS error number it would report.
enum class SectorFault : std::uint8_t {
  kNone = 1,
  kHeaderMissing = 20,  // header block marker not $08
  kNoSync = 21,         // the sector's SYNC marks are left out
  kDataMissing = 22,    // data block marker not $07
  kDataChecksum = 23,
  kDataGcrInvalid = 24,  // the data block holds a 5-bit group that is no GCR code
  kHeaderChecksum = 27,
  kIdMismatch = 29,
};

struct SectorSpec {
  SectorData data{};
  SectorFault fault = SectorFault::kNone;
};

// A standard track: per sector header SYNC, header, gap 1, data SYNC, data block, gap 2, then
// $55 filler up to the zone's raw length.
Track build_standard_track(int track, std::uint8_t id1, std::uint8_t id2,
                           std::span<const SectorSpec> sectors);

// What the bytes after each SYNC of a track decode to.
struct DecodedSector {
  int track = 0;
  int sector = 0;
  std::uint8_t id1 = 0, id2 = 0;
  bool header_checksum_ok = false;
  bool has_data = false;  // a data block followed the header
  bool data_checksum_ok = false;
  bool gcr_ok = true;  // no invalid 5-bit code in header or data
  SectorData data{};
};

// Bytes framed as the read electronics frame them: for each SYNC mark of the ring (scanning it
// once around, following the ring across its end), the bytes that follow it up to `count`.
std::vector<std::vector<std::uint8_t>> bytes_after_syncs(const Track& track, std::size_t count);
// Headers and their data blocks, in ring order from where the scan begins.
std::vector<DecodedSector> decode_track(const Track& track);

}  // namespace emu
