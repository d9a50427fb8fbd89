// Disk image files: G64 (raw GCR cells per half-track) load and save, D64 (sector dumps) load,
// and a blank formatted disk. Image files are outside input: every fault in one is reported
// as a DiskImageError whose text names what is wrong and where.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "emu/disk/disk.h"

namespace emu {

class DiskImageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Standard G64 layout: 84 half-track entries, 7928 bytes maximum per track.
inline constexpr int kG64Entries = 84;
inline constexpr std::uint16_t kG64DefaultMaxTrackBytes = 7928;

Disk load_g64(std::span<const std::uint8_t> file);
// Every track at its own length; the header's maximum is the larger of 7928 and the longest
// track, so no track block exceeds it.
std::vector<std::uint8_t> save_g64(const Disk& disk);

// 35 or 40 tracks, each with or without the appended error bytes.
Disk load_d64(std::span<const std::uint8_t> file);
// The sector dump of a freshly formatted 35-track disk: BAM and an empty directory on 18.
std::vector<std::uint8_t> blank_d64(const std::string& name, std::uint8_t id1, std::uint8_t id2);
// That dump encoded, as a drive would find a disk after a format.
Disk blank_disk(const std::string& name = "KESTRUM", std::uint8_t id1 = '0',
                std::uint8_t id2 = '1');

// Offset of (track, sector) in a D64 sector dump, or -1 when outside the 40-track layout.
long d64_offset(int track, int sector);

// Chooses the format by the file's contents (G64 signature) or else by its size (D64).
Disk load_image_file(const std::filesystem::path& path);
void save_g64_file(const Disk& disk, const std::filesystem::path& path);

}  // namespace emu
