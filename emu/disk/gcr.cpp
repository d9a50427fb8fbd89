/*
 * Translates between plain bytes and the drive's 4-to-5 group code, builds whole tracks from
 * sector contents, and reads sectors back out of a track's cells. The encode table is inverted at
 * compile time, so both directions rest on one table. Building goes byte by byte into a raw buffer
 * that becomes a Track at the end; reading frames the ring at its SYNC marks first and then
 * decodes each frame in groups of five bytes. No state is kept between calls.
 */
#include "emu/disk/gcr.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace emu {
namespace {

constexpr std::uint8_t kEncode[16] = {0x0A, 0x0B, 0x12, 0x13, 0x0E, 0x0F, 0x16, 0x17,
                                      0x09, 0x19, 0x1A, 0x1B, 0x0D, 0x1D, 0x1E, 0x15};

// Inverts kEncode. The 16 of 32 codes that stand for no nibble keep -1, which gcr_decode takes as
// invalid; hence the signed element type.
constexpr std::array<std::int8_t, 32> make_decode() {
  std::array<std::int8_t, 32> d{};
  for (auto& v : d) v = -1;
  for (int n = 0; n < 16; ++n) d[kEncode[n]] = static_cast<std::int8_t>(n);
  return d;
}
constexpr auto kDecode = make_decode();

// Gap 2 after each data block, per zone 0..3 (the nominal values a DOS format leaves).
constexpr int kGap2[4] = {9, 12, 17, 8};
constexpr int kGap1 = 9;
constexpr int kSyncBytes = 5;

}  // namespace

std::array<std::uint8_t, 5> gcr_encode(std::span<const std::uint8_t, 4> in) {
  std::uint64_t bits = 0;
  // Each byte adds ten bits, high nibble first, so four bytes fill exactly 40. A leading $08 gives
  // 01010 01001, and the first byte out is 01010010 = $52.
  for (std::uint8_t b : in) bits = (bits << 10) | (kEncode[b >> 4] << 5) | kEncode[b & 15];
  std::array<std::uint8_t, 5> out{};
  for (int i = 0; i < 5; ++i)
    out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(bits >> (32 - 8 * i));
  return out;
}

std::optional<std::array<std::uint8_t, 4>> gcr_decode(std::span<const std::uint8_t, 5> in) {
  std::uint64_t bits = 0;
  for (std::uint8_t b : in) bits = (bits << 8) | b;
  std::array<std::uint8_t, 4> out{};
  for (int i = 0; i < 4; ++i) {
    // Byte i's two codes start at bits 35 - 10i and 30 - 10i: 35 and 30 for the first byte, 5 and
    // 0 for the last.
    const int hi = kDecode[(bits >> (35 - 10 * i)) & 31];
    const int lo = kDecode[(bits >> (30 - 10 * i)) & 31];
    if (hi < 0 || lo < 0) return std::nullopt;
    out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return out;
}

std::vector<std::uint8_t> gcr_encode_block(std::span<const std::uint8_t> in) {
  // Checked before the loop because first<4>() requires four bytes to be left at each step.
  if (in.size() % 4 != 0) throw std::invalid_argument("GCR block length not a multiple of 4");
  std::vector<std::uint8_t> out;
  out.reserve(in.size() / 4 * 5);
  for (std::size_t i = 0; i < in.size(); i += 4) {
    const auto g = gcr_encode(in.subspan(i).first<4>());
    out.insert(out.end(), g.begin(), g.end());
  }
  return out;
}

int zone_of_track(int track) {
  if (track < 18) return 3;
  if (track < 25) return 2;
  if (track < 31) return 1;
  return 0;
}

int sectors_of_track(int track) {
  // Indexed by zone, so the outermost tracks come last: track 18 is zone 2 and has 19 sectors.
  constexpr int kSectors[4] = {17, 18, 19, 21};
  return kSectors[zone_of_track(track)];
}

Track build_standard_track(int track, std::uint8_t id1, std::uint8_t id2,
                           std::span<const SectorSpec> sectors) {
  const int zone = zone_of_track(track);
  std::vector<std::uint8_t> raw;
  raw.reserve(kStandardTrackBytes[zone]);
  auto put = [&raw](std::uint8_t v, int n) {
    raw.insert(raw.end(), static_cast<std::size_t>(n), v);
  };
  auto put_gcr = [&raw](std::span<const std::uint8_t> plain) {
    const auto g = gcr_encode_block(plain);
    raw.insert(raw.end(), g.begin(), g.end());
  };
  for (std::size_t s = 0; s < sectors.size(); ++s) {
    const SectorSpec& want = sectors[s];
    // The $55 bytes keep the sector's length unchanged but never hold two ones in a row, so
    // neither block gets a mark.
    const std::uint8_t sync = want.fault == SectorFault::kNoSync ? 0x55 : 0xFF;
    std::uint8_t hid1 = id1, hid2 = id2;
    if (want.fault == SectorFault::kIdMismatch) {
      // Inverting both ID bytes cancels out in the XOR below, so the header checksum stays right
      // and only the ID differs.
      hid1 ^= 0xFF;
      hid2 ^= 0xFF;
    }
    const auto sec = static_cast<std::uint8_t>(s);
    const auto trk = static_cast<std::uint8_t>(track);
    std::uint8_t hsum = sec ^ trk ^ hid2 ^ hid1;
    if (want.fault == SectorFault::kHeaderChecksum) hsum ^= 0xFF;
    const std::uint8_t hmark = want.fault == SectorFault::kHeaderMissing ? 0x00 : 0x08;
    const std::uint8_t header[8] = {hmark, hsum, sec, trk, hid2, hid1, 0x0F, 0x0F};
    put(sync, kSyncBytes);
    put_gcr(header);
    put(0x55, kGap1);

    // Marker, 256 data bytes, checksum and two zero bytes make 260, a multiple of 4 as the encoder
    // requires, and 325 once encoded.
    std::uint8_t block[260];
    block[0] = want.fault == SectorFault::kDataMissing ? 0x00 : 0x07;
    std::uint8_t dsum = 0;
    for (std::size_t i = 0; i < 256; ++i) {
      block[1 + i] = want.data[i];
      dsum ^= want.data[i];
    }
    if (want.fault == SectorFault::kDataChecksum) dsum ^= 0xFF;
    block[257] = dsum;
    block[258] = 0;
    block[259] = 0;
    put(sync, kSyncBytes);
    const std::size_t data_at = raw.size();
    put_gcr(block);
    if (want.fault == SectorFault::kDataGcrInvalid) {
      // The third 5-byte group (data bytes 8-11) becomes codes 01010 01010 01010 10010 11111
      // 01001 01010 01010: 11111 is no GCR code, and no run of ones or zeros in or around the
      // group is longer than valid GCR allows, so the block still reads as one block.
      constexpr std::uint8_t kBadGroup[5] = {0x52, 0x95, 0x2F, 0xA5, 0x4A};
      // Offset 10 skips two whole groups, so the block marker still decodes and the block is
      // recognised as data.
      std::copy_n(kBadGroup, 5, raw.begin() + static_cast<std::ptrdiff_t>(data_at + 10));
    }
    put(0x55, kGap2[zone]);
  }
  // Must come before the filler is sized: the subtraction there is unsigned and would wrap.
  if (raw.size() > kStandardTrackBytes[zone]) {
    throw std::invalid_argument("track " + std::to_string(track) + ": too many sectors");
  }
  put(0x55, static_cast<int>(kStandardTrackBytes[zone] - raw.size()));
  return Track::from_bytes(std::move(raw), zone);
}

std::vector<std::vector<std::uint8_t>> bytes_after_syncs(const Track& track, std::size_t count) {
  std::vector<std::vector<std::uint8_t>> out;
  const std::uint32_t n = track.bit_count;
  if (n == 0) return out;
  // Begin on a 0 cell so that no SYNC mark is cut in two by the start of the scan.
  std::uint32_t start = 0;
  while (start < n && track.bit(start)) ++start;
  // A ring of nothing but ones has no 0 cell to end a mark, so nothing can be framed.
  if (start == n) return out;
  int ones = 0;
  // The last step, k = n, lands on the starting 0 cell again and so closes a mark that runs up to
  // it.
  for (std::uint32_t k = 1; k <= n; ++k) {
    const std::uint32_t pos = (start + k) % n;
    const bool b = track.bit(pos);
    if (b) {
      ++ones;
      continue;
    }
    // The 0 that ends the run is already the first bit of the first byte, so reading starts at
    // pos. The scan itself goes on from the next cell, not from the end of the frame, so a long
    // frame that runs over later marks does not hide them.
    if (ones >= 10) {
      std::vector<std::uint8_t> bytes(count);
      std::uint32_t p = pos;
      for (auto& byte : bytes) {
        for (int i = 0; i < 8; ++i) {
          byte = static_cast<std::uint8_t>(byte << 1 | (track.bit(p) ? 1 : 0));
          p = (p + 1) % n;
        }
      }
      out.push_back(std::move(bytes));
    }
    ones = 0;
  }
  return out;
}

std::vector<DecodedSector> decode_track(const Track& track) {
  // 325 bytes is a whole encoded data block; a header's frame is just as long, but only its first
  // ten bytes count.
  const auto blocks = bytes_after_syncs(track, 325);
  // Plain bytes of all 65 groups; `bad_group` = the first group that is not valid GCR.
  auto decode = [](const std::vector<std::uint8_t>& bytes, std::vector<std::uint8_t>& plain) {
    std::size_t bad_group = 65;
    plain.clear();
    for (std::size_t g = 0; g < bytes.size() / 5; ++g) {
      const auto dec = gcr_decode(std::span<const std::uint8_t>(bytes).subspan(g * 5).first<5>());
      if (!dec) bad_group = std::min(bad_group, g);
      // A bad group still adds four zeros, so the bytes after it keep their offsets.
      plain.insert(plain.end(), 4, 0);
      if (dec) std::copy(dec->begin(), dec->end(), plain.end() - 4);
    }
    return bad_group;
  };
  std::vector<DecodedSector> out;
  std::vector<std::uint8_t> plain;
  // Around the ring twice, so that a header just before the scan's start finds its data.
  const std::size_t m = blocks.size();
  constexpr std::size_t kNone = ~std::size_t{0};
  // The header waiting for its data, held as an index because push_back may move the elements.
  std::size_t open = kNone;
  for (std::size_t i = 0; i < 2 * m; ++i) {
    const std::size_t bad_group = decode(blocks[i % m], plain);
    // Headers are taken only on the first pass, or the second would list them twice.
    if (plain[0] == 0x08 && i < m) {
      DecodedSector s;
      s.gcr_ok = bad_group >= 2;  // the header is the first 10 GCR bytes
      s.sector = plain[2];
      s.track = plain[3];
      s.id2 = plain[4];
      s.id1 = plain[5];
      s.header_checksum_ok = (plain[1] == (plain[2] ^ plain[3] ^ plain[4] ^ plain[5]));
      out.push_back(s);
      open = out.size() - 1;
    } else if (plain[0] == 0x07 && open != kNone) {
      DecodedSector& s = out[open];
      s.has_data = true;
      s.gcr_ok = s.gcr_ok && bad_group >= 65;
      std::uint8_t sum = 0;
      for (std::size_t k = 0; k < 256; ++k) {
        s.data[k] = plain[1 + k];
        sum ^= plain[1 + k];
      }
      s.data_checksum_ok = (sum == plain[257]);
      open = kNone;
    } else {
      open = kNone;
    }
    // On the second pass every branch clears `open`, so it ends after one block: the one that can
    // belong to the last header.
    if (i >= m && open == kNone) break;
  }
  return out;
}

}  // namespace emu
