/*
 * Turns disk image bytes into a Disk and back. load_image_file reads the file and picks a loader
 * by its first bytes: load_g64 copies stored cells after checking offsets and lengths against the
 * file, while load_d64 has no cells to copy and builds each track from its sectors. save_g64
 * writes the cells out again in equal-sized slots. blank_disk needs no encoder of its own, since
 * it makes a sector dump and loads it.
 */
#include "emu/disk/image.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "emu/disk/gcr.h"
#include "emu/io/input_file.h"

namespace emu {
namespace {

std::string hex(std::uint64_t v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%llX", static_cast<unsigned long long>(v));
  return buf;
}

// Half-track 2 is track 1 and 3 is track 1.5, so 36 is named "track 18".
std::string track_name(int halftrack) {
  return "track " + std::to_string(halftrack / 2) + (halftrack % 2 ? ".5" : "");
}

// Neither reader checks bounds: the caller must know that the two or four bytes from `at` lie in
// the file.
std::uint32_t le16(std::span<const std::uint8_t> f, std::size_t at) {
  return static_cast<std::uint32_t>(f[at] | f[at + 1] << 8);
}
std::uint32_t le32(std::span<const std::uint8_t> f, std::size_t at) {
  // Each byte is widened before its shift, since a top byte of $80 or more shifted by 24 would not
  // fit a signed int.
  return static_cast<std::uint32_t>(f[at]) | static_cast<std::uint32_t>(f[at + 1]) << 8 |
         static_cast<std::uint32_t>(f[at + 2]) << 16 | static_cast<std::uint32_t>(f[at + 3]) << 24;
}
void put_le16(std::vector<std::uint8_t>& f, std::size_t at, std::uint32_t v) {
  f[at] = static_cast<std::uint8_t>(v);
  f[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void put_le32(std::vector<std::uint8_t>& f, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i)
    f[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

constexpr char kG64Signature[] = "GCR-1541";
// Eight signature bytes, the version, the entry count and the two-byte maximum track length.
constexpr std::size_t kG64HeaderFixed = 12;

// 17 tracks of 21 sectors, 7 of 19, 6 of 18 and 5 of 17 make 683; five more tracks of 17 make 768.
constexpr std::size_t kD64Sizes35 = 683 * 256;
constexpr std::size_t kD64Sizes40 = 768 * 256;

}  // namespace

Disk load_g64(std::span<const std::uint8_t> f) {
  const std::size_t size = f.size();
  if (size < kG64HeaderFixed) {
    throw DiskImageError("G64: file too short for the header (size " + hex(size) + ")");
  }
  // Tested ahead of the general signature check so that this kind of image gets a message of its
  // own.
  if (std::memcmp(f.data(), "GCR-1571", 8) == 0) {
    throw DiskImageError("G64: double-sided GCR-1571 images are not supported");
  }
  if (std::memcmp(f.data(), kG64Signature, 8) != 0) {
    throw DiskImageError("G64: bad signature (expected \"GCR-1541\")");
  }
  if (f[8] != 0) throw DiskImageError("G64: unsupported version " + hex(f[8]) + " (expected 0x0)");
  const std::size_t entries = f[9];
  if (entries == 0 || entries > kG64Entries) {
    throw DiskImageError("G64: " + std::to_string(entries) +
                         " half-track entries (expected 1 to 84)");
  }
  const std::uint32_t max_size = le16(f, 10);
  // One four-byte track offset and one four-byte speed value per entry: 84 entries end at 12 + 672
  // = 684.
  const std::size_t tables_end = kG64HeaderFixed + 8 * entries;
  if (size < tables_end) {
    throw DiskImageError("G64: file too short for the track and speed tables (size " + hex(size) +
                         ", tables end at " + hex(tables_end) + ")");
  }
  Disk disk;
  for (std::size_t i = 0; i < entries; ++i) {
    const int halftrack = static_cast<int>(i) + 2;
    const std::string where = "G64: " + track_name(halftrack);
    // Held in 64 bits so that the sums in the range checks below cannot wrap, even for an offset
    // of $FFFFFFFF.
    const std::uint64_t offset = le32(f, kG64HeaderFixed + 4 * i);
    const std::uint64_t speed = le32(f, kG64HeaderFixed + 4 * entries + 4 * i);
    // Offset 0 means the half-track is not recorded; its speed value is not looked at.
    if (offset == 0) continue;
    if (offset < tables_end) {
      throw DiskImageError(where + " offset " + hex(offset) + " inside the header (ends at " +
                           hex(tables_end) + ")");
    }
    // Makes sure of the two length bytes before le16 reads them; the data itself is checked once
    // the length is known.
    if (offset + 2 > size) {
      throw DiskImageError(where + " offset " + hex(offset) + " beyond end of file (size " +
                           hex(size) + ")");
    }
    const std::uint32_t length = le16(f, offset);
    if (length > max_size) {
      throw DiskImageError(where + " length " + std::to_string(length) + " above the maximum " +
                           std::to_string(max_size) + " of the header");
    }
    if (offset + 2 + length > size) {
      throw DiskImageError(where + " data at " + hex(offset + 2) + " (" + std::to_string(length) +
                           " bytes) beyond end of file (size " + hex(size) + ")");
    }
    int density = 0;
    // Values 0 to 3 are the zone itself and larger ones a file offset. An offset from 4 up to the
    // end of the tables is neither, and is refused below.
    if (speed <= 3) {
      density = static_cast<int>(speed);
    } else {
      // A speed map: one byte per 4 track bytes, their zones 2 bits each, the first in bits
      // 7-6. The rig records one density per track: a map that keeps one zone throughout is
      // that zone; a map that changes zone within the track is refused rather than flattened.
      const std::uint64_t map_bytes = (length + 3) / 4;
      if (speed < tables_end) {
        throw DiskImageError(where + " speed map offset " + hex(speed) +
                             " inside the header (ends at " + hex(tables_end) + ")");
      }
      if (speed + map_bytes > size) {
        throw DiskImageError(where + " speed map at " + hex(speed) + " (" +
                             std::to_string(map_bytes) + " bytes) beyond end of file (size " +
                             hex(size) + ")");
      }
      for (std::uint32_t i = 0; i < length; ++i) {
        // The shift binds tighter than the mask. A map byte of $E4 gives zones 3, 2, 1, 0 for its
        // four track bytes; track byte 5 is in the second map byte, bits 5-4.
        const int zone = f[speed + i / 4] >> (6 - 2 * (i % 4)) & 3;
        // The first byte sets the density, so only later bytes can fail the comparison.
        if (i == 0) density = zone;
        if (zone != density) {
          throw DiskImageError(where + " speed map at " + hex(speed) + " changes from zone " +
                               std::to_string(density) + " to zone " + std::to_string(zone) +
                               " at track byte " + std::to_string(i) +
                               " (the rig holds one density per track)");
        }
      }
    }
    // Comes after the checks, so a faulty entry is reported even when its track has no bytes.
    if (length == 0) continue;
    std::vector<std::uint8_t> raw(f.begin() + static_cast<std::ptrdiff_t>(offset + 2),
                                  f.begin() + static_cast<std::ptrdiff_t>(offset + 2 + length));
    disk.track(halftrack) = Track::from_bytes(std::move(raw), density);
  }
  return disk;
}

std::vector<std::uint8_t> save_g64(const Disk& disk) {
  std::uint32_t max_size = kG64DefaultMaxTrackBytes;
  for (int h = Disk::kFirstHalftrack; h <= Disk::kLastHalftrack; ++h) {
    // Cells are counted in bits, so a partly filled last byte counts as a whole one.
    max_size = std::max(max_size, (disk.track(h).bit_count + 7) / 8);
  }
  // The maximum and each track's length are stored in 16-bit fields, which a larger value would
  // silently overflow.
  if (max_size > 0xFFFF) throw DiskImageError("G64: a track is longer than 65535 bytes");
  const std::size_t header = kG64HeaderFixed + 8 * kG64Entries;
  // Starts zeroed, so a half-track skipped below keeps offset 0, which load_g64 reads as not
  // recorded.
  std::vector<std::uint8_t> f(header);
  std::memcpy(f.data(), kG64Signature, 8);
  f[8] = 0;
  f[9] = kG64Entries;
  put_le16(f, 10, max_size);
  for (int i = 0; i < kG64Entries; ++i) {
    const Track& t = disk.track(i + 2);
    const auto idx = static_cast<std::size_t>(i);
    put_le32(f, kG64HeaderFixed + 4 * kG64Entries + 4 * idx, static_cast<std::uint32_t>(t.density));
    if (t.empty()) continue;
    const std::uint32_t length = (t.bit_count + 7) / 8;
    // The block starts at the present end of the file, so this must be taken before the resize.
    // With the default maximum the first blocks lie at 684 and 684 + 7930 = 8614.
    put_le32(f, kG64HeaderFixed + 4 * idx, static_cast<std::uint32_t>(f.size()));
    const std::size_t at = f.size();
    // Every slot takes the maximum size, padded with zeros; the length field tells how much of it
    // is track.
    f.resize(at + 2 + max_size, 0);
    put_le16(f, at, length);
    std::copy_n(t.bytes.begin(), length, f.begin() + static_cast<std::ptrdiff_t>(at + 2));
  }
  return f;
}

long d64_offset(int track, int sector) {
  if (track < 1 || track > 40 || sector < 0 || sector >= sectors_of_track(track)) return -1;
  long before = 0;
  // Counts the sectors on the tracks before this one, which is why each zone's first track still
  // falls in the branch above: track 18 has only 21-sector tracks before it. Sector (18, 0) is
  // number 357, at offset 91392.
  if (track <= 18)
    before = 21L * (track - 1);
  else if (track <= 25)
    before = 357 + 19L * (track - 18);
  else if (track <= 31)
    before = 490 + 18L * (track - 25);
  else
    before = 598 + 17L * (track - 31);
  return 256 * (before + sector);
}

Disk load_d64(std::span<const std::uint8_t> f) {
  int tracks = 0;
  bool errors = false;
  // The dump has no signature, so its exact size decides both the track count and whether error
  // bytes follow.
  switch (f.size()) {
    case kD64Sizes35: tracks = 35; break;
    case kD64Sizes35 + 683:
      tracks = 35;
      errors = true;
      break;
    case kD64Sizes40: tracks = 40; break;
    case kD64Sizes40 + 768:
      tracks = 40;
      errors = true;
      break;
    default:
      throw DiskImageError("D64: unexpected size " + std::to_string(f.size()) +
                           " bytes (expected 174848, 175531, 196608 or 197376)");
  }
  const std::size_t sectors_total = tracks == 35 ? 683 : 768;
  const std::size_t bam = static_cast<std::size_t>(d64_offset(18, 0));
  // The dump holds no sector headers, so the ID written into all of them is taken from the BAM
  // sector.
  const std::uint8_t id1 = f[bam + 0xA2];
  const std::uint8_t id2 = f[bam + 0xA3];
  Disk disk;
  for (int t = 1; t <= tracks; ++t) {
    std::vector<SectorSpec> sectors(static_cast<std::size_t>(sectors_of_track(t)));
    for (std::size_t s = 0; s < sectors.size(); ++s) {
      const auto off = static_cast<std::size_t>(d64_offset(t, static_cast<int>(s)));
      std::copy_n(f.begin() + static_cast<std::ptrdiff_t>(off), 256, sectors[s].data.begin());
      if (errors) {
        // The error bytes follow all the sectors in the same order, so off / 256 is the index:
        // (18, 0) of a 35-track image has its code at 174848 + 357 = 175205.
        const std::uint8_t code = f[sectors_total * 256 + off / 256];
        const std::optional<SectorFault> fault = d64_error_fault(code);
        if (!fault) {
          throw DiskImageError("D64: track " + std::to_string(t) + " sector " + std::to_string(s) +
                               " error byte " + hex(code) + " is no error code of the format");
        }
        sectors[s].fault = *fault;
      }
    }
    // Whole track t is half-track 2t; the odd half-tracks are left as the new Disk has them.
    disk.track(2 * t) = build_standard_track(t, id1, id2, sectors);
  }
  return disk;
}

std::optional<SectorFault> d64_error_fault(std::uint8_t code) {
  switch (code) {
    case 0x00:
    case 0x01: return SectorFault::kNone;
    case 0x02: return SectorFault::kHeaderMissing;  // 20
    case 0x03: return SectorFault::kNoSync;         // 21
    case 0x04: return SectorFault::kDataMissing;    // 22
    case 0x05:
      return SectorFault::kDataChecksum;  // 23
    // 24: what failed to verify is a block that does not decode; a read finds no valid GCR.
    case 0x06: return SectorFault::kDataGcrInvalid;
    // 25 (write verify) and 28 (long data block) happened while the sector was written: the
    // surface holds a block that reads back whole, and the image holds what was read.
    case 0x07:
    case 0x0A: return SectorFault::kNone;
    // 26 (write protect on) and 74 (drive not ready) tell of the drive, not of the sector.
    case 0x08:
    case 0x0F: return SectorFault::kNone;
    case 0x09: return SectorFault::kHeaderChecksum;  // 27
    case 0x0B: return SectorFault::kIdMismatch;      // 29
    // Reached by $0C to $0E and everything from $10 up; load_d64 turns the empty result into an
    // error.
    default: return std::nullopt;
  }
}

std::vector<std::uint8_t> blank_d64(const std::string& name, std::uint8_t id1, std::uint8_t id2) {
  std::vector<std::uint8_t> f(kD64Sizes35, 0);
  const auto bam = static_cast<std::size_t>(d64_offset(18, 0));
  // Track and sector of the first directory sector, 18/1, which is filled in at the end.
  f[bam + 0] = 18;
  f[bam + 1] = 1;
  f[bam + 2] = 0x41;  // format 'A'
  for (int t = 1; t <= 35; ++t) {
    const int n = sectors_of_track(t);
    // One bit per sector, set while it is free: 21 sectors give $1FFFFF. Track 18 loses its lowest
    // two bits, leaving $7FFFC and a count of 17.
    std::uint32_t free_map = (1u << n) - 1;
    if (t == 18) free_map &= ~3u;  // BAM and the first directory sector
    // Entries of four bytes, a count and a 24-bit map, follow the four bytes at the sector's
    // start, so track 1 is at 4 and track 35 at 140.
    const std::size_t e = bam + 4 * static_cast<std::size_t>(t);
    f[e] = static_cast<std::uint8_t>(std::popcount(free_map));
    f[e + 1] = static_cast<std::uint8_t>(free_map);
    f[e + 2] = static_cast<std::uint8_t>(free_map >> 8);
    f[e + 3] = static_cast<std::uint8_t>(free_map >> 16);
  }
  // Pads the whole name and ID area first; the name, ID and "2A" then overwrite their places, so
  // this must run before them. A name shorter than 16 bytes keeps the padding, a longer one is
  // cut.
  std::fill_n(f.begin() + static_cast<std::ptrdiff_t>(bam + 0x90), 27, 0xA0);
  for (std::size_t i = 0; i < name.size() && i < 16; ++i)
    f[bam + 0x90 + i] = static_cast<std::uint8_t>(name[i]);
  f[bam + 0xA2] = id1;
  f[bam + 0xA3] = id2;
  f[bam + 0xA5] = '2';
  f[bam + 0xA6] = 'A';
  const auto dir = static_cast<std::size_t>(d64_offset(18, 1));
  // The link track stays 0, which marks the last directory sector; the second byte then gives its
  // last used position.
  f[dir + 1] = 0xFF;
  return f;
}

Disk blank_disk(const std::string& name, std::uint8_t id1, std::uint8_t id2) {
  return load_d64(blank_d64(name, id1, id2));
}

Disk load_image_file(const std::filesystem::path& path) {
  std::vector<std::uint8_t> bytes;
  try {
    bytes = read_input_file(path, kMaxImageFileBytes, "disk image");
  } catch (const InputFileError& e) {
    // Callers then have a single exception type to catch, whether reading or parsing failed.
    throw DiskImageError(e.what());
  }
  // Four bytes are enough to choose, so another GCR variant gets load_g64's precise message, not a
  // complaint about D64 size.
  if (bytes.size() >= 8 && std::memcmp(bytes.data(), "GCR-", 4) == 0) return load_g64(bytes);
  return load_d64(bytes);
}

void save_g64_file(const Disk& disk, const std::filesystem::path& path) {
  // Built before the file is opened, so a track too long to store throws without touching an
  // existing file.
  const auto bytes = save_g64(disk);
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // A stream that failed to open stays failed through the write, so this test reports that case
  // too.
  if (!out) throw DiskImageError("cannot write disk image " + path.string());
}

}  // namespace emu
