#include "track_ring.h"

#include <algorithm>
#include <array>
#include <optional>

namespace lab {
namespace {

constexpr std::uint8_t kFiller = 0xFF;
constexpr std::uint8_t kGapByte = 0x55;
// A SYNC mark of the DOS (five bytes of ones) passes the read loop as three to five fillers;
// two in a row are never GCR data, which holds at most eight ones in a row.
constexpr std::size_t kSyncFillers = 2;
// One revolution holds 6,250 (density 0) to 7,692 (density 3) bytes at 300 rpm; the bounds
// take in spindles 10 % off.
constexpr std::size_t kMinRevolution = 5600;
constexpr std::size_t kMaxRevolution = 8500;
constexpr std::size_t kHeaderBytes = 10;  // 8 bytes in GCR
constexpr std::size_t kWriteSlack = 4;

struct HeaderKey {
  std::array<std::uint8_t, 4> id;  // sector, track, second and first ID byte
  friend bool operator==(const HeaderKey&, const HeaderKey&) = default;
};

// The header that begins at `at`, when the bytes there are one with a good checksum.
std::optional<HeaderKey> header_at(std::span<const std::uint8_t> s, std::size_t at) {
  if (at + kHeaderBytes > s.size()) return std::nullopt;
  const auto a = emu::gcr_decode(s.subspan(at).first<5>());
  const auto b = emu::gcr_decode(s.subspan(at + 5).first<5>());
  if (!a || !b || (*a)[0] != 0x08) return std::nullopt;
  if ((*a)[1] != ((*a)[2] ^ (*a)[3] ^ (*b)[0] ^ (*b)[1])) return std::nullopt;
  return HeaderKey{{(*a)[2], (*a)[3], (*b)[0], (*b)[1]}};
}

std::size_t fillers_before(std::span<const std::uint8_t> s, std::size_t at) {
  std::size_t n = 0;
  while (n < at && s[at - 1 - n] == kFiller) ++n;
  return n;
}

}  // namespace

Revolution one_revolution(std::span<const std::uint8_t> s, int density) {
  // Where blocks begin: behind a SYNC mark's fillers, and at the stream's start (a stream
  // may begin right after a mark).
  std::vector<std::size_t> starts{0};
  for (std::size_t p = kSyncFillers; p < s.size(); ++p) {
    if (s[p] != kFiller && fillers_before(s, p) >= kSyncFillers) starts.push_back(p);
  }
  for (std::size_t i = 0; i < starts.size(); ++i) {
    const auto key = header_at(s, starts[i]);
    if (!key) continue;
    for (std::size_t j = i + 1; j < starts.size(); ++j) {
      const std::size_t distance = starts[j] - starts[i];
      if (distance < kMinRevolution) continue;
      if (distance > kMaxRevolution) break;
      if (header_at(s, starts[j]) != key) continue;
      // The mark before the repeated header, then the revolution from the header on.
      const std::size_t end = starts[j] - fillers_before(s, starts[j]);
      Revolution r;
      r.by_header = true;
      r.bytes.assign(s.begin() + static_cast<std::ptrdiff_t>(end),
                     s.begin() + static_cast<std::ptrdiff_t>(starts[j]));
      r.bytes.insert(r.bytes.end(), s.begin() + static_cast<std::ptrdiff_t>(starts[i]),
                     s.begin() + static_cast<std::ptrdiff_t>(end));
      return r;
    }
  }
  Revolution r;
  const std::size_t n = std::min<std::size_t>(s.size(), emu::kStandardTrackBytes[density & 3]);
  r.bytes.assign(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(n));
  return r;
}

TrackReport analyse(const emu::Track& track) {
  TrackReport r;
  r.bytes = track.bit_count / 8;
  r.syncs = static_cast<int>(emu::bytes_after_syncs(track, 1).size());
  for (const emu::DecodedSector& d : emu::decode_track(track)) {
    if (!d.header_checksum_ok) {
      ++r.header_faults;
    } else if (!d.has_data || !d.data_checksum_ok || !d.gcr_ok) {
      ++r.data_faults;
    } else {
      ++r.sectors;
    }
  }
  return r;
}

std::map<int, emu::SectorData> good_sectors(const emu::Track& track) {
  std::map<int, emu::SectorData> out;
  for (const emu::DecodedSector& d : emu::decode_track(track)) {
    if (d.header_checksum_ok && d.has_data && d.data_checksum_ok && d.gcr_ok)
      out.emplace(d.sector, d.data);
  }
  return out;
}

std::size_t fit_to_revolution(std::vector<std::uint8_t>& ring, std::size_t capacity) {
  // measure_capacity counts the 5 byte times of its SYNC mark and the time the electronics
  // take to see the mark come back: a byte or two above the revolution. The write puts one
  // byte of what the port held before the stream's first, and the stream's last byte is cut
  // when the drive leaves write mode. Four bytes are left to these.
  const std::size_t want = capacity > kWriteSlack ? capacity - kWriteSlack : 0;
  if (ring.size() < want) {
    ring.resize(want, kGapByte);
    return 0;
  }
  std::size_t tail = 0;
  while (tail < ring.size() && ring[ring.size() - 1 - tail] == kGapByte) ++tail;
  const std::size_t trim = std::min(ring.size() - want, tail > 0 ? tail - 1 : 0);
  ring.resize(ring.size() - trim);
  return ring.size() - want;
}

}  // namespace lab
