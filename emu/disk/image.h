// Disk image files: G64 (raw GCR cells per half-track) load and save, D64 (sector dumps) load,
// and a blank formatted disk. Image files are outside input: every fault in one is reported
// as a DiskImageError whose text names what is wrong and where.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "emu/disk/disk.h"
#include "emu/disk/gcr.h"

namespace emu {

class DiskImageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Standard G64 layout: 84 half-track entries, 7928 bytes maximum per track.
inline constexpr int kG64Entries = 84;
inline constexpr std::uint16_t kG64DefaultMaxTrackBytes = 7928;

// A track's speed entry is its zone (0-3) or the offset of a map of one zone per 4 track
// bytes: a map that keeps one zone loads as that zone, one that changes zone is refused (a
// track here has one density, and a map reduced to it would be lost on saving).
Disk load_g64(std::span<const std::uint8_t> file);
// Every track at its own length; the header's maximum is the larger of 7928 and the longest
// track, so no track block exceeds it.
std::vector<std::uint8_t> save_g64(const Disk& disk);

// 35 or 40 tracks, each with or without the appended error bytes (codes, one per sector:
// d64_error_fault); a byte that is no code of the format is refused.
Disk load_d64(std::span<const std::uint8_t> file);
// The fault a D64 error byte puts on the surface (kNone for the codes that leave no trace on
// it), or nothing for a value the format does not use.
std::optional<SectorFault> d64_error_fault(std::uint8_t code);
// The sector dump of a freshly formatted 35-track disk: BAM and an empty directory on 18.
std::vector<std::uint8_t> blank_d64(const std::string& name, std::uint8_t id1, std::uint8_t id2);
// That dump encoded, as a drive would find a disk after a format.
Disk blank_disk(const std::string& name = "KESTRUM", std::uint8_t id1 = '0',
                std::uint8_t id2 = '1');

// Offset of (track, sector) in a D64 sector dump, or -1 when outside the 40-track layout.
long d64_offset(int track, int sector);

// The largest image file read: a G64 of 84 half-tracks of 7928 bytes is 666,708 bytes, a D64
// with error bytes at most 197,376.
inline constexpr std::size_t kMaxImageFileBytes = 1024 * 1024;

// Chooses the format by the file's contents (G64 signature) or else by its size (D64). Only a
// regular file of at most kMaxImageFileBytes is read; a file that cannot be opened or read
// gives the system's reason.
Disk load_image_file(const std::filesystem::path& path);
void save_g64_file(const Disk& disk, const std::filesystem::path& path);

}  // namespace emu
