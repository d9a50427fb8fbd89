// Test helper: runs a DiskMechanism event by event, the way the machine does, and records what
// the read electronics put out.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "emu/disk/disk_mechanism.h"
#include "emu/disk/gcr.h"

namespace emu::test {

struct ByteReady {
  Tick tick;
  std::uint8_t data;
};

struct Recording {
  std::vector<ByteReady> bytes;
  std::vector<std::pair<Tick, bool>> sync_edges;   // tick, new level
  std::vector<std::pair<Tick, bool>> index_edges;  // tick, new level
  // Bytes after each SYNC mark, in the order they came.
  std::vector<std::vector<std::uint8_t>> blocks;
};

// Follows next_event_tick() until `until`; `on_byte` (if given) is called after each byte-ready.
template <typename OnByte>
Recording record(DiskMechanism& d, Tick until, OnByte on_byte) {
  Recording r;
  bool sync = d.sync();
  bool index = d.index();
  bool in_block = false;
  std::uint64_t count = d.byte_ready_count();
  while (d.now() < until) {
    const Tick t = std::min(d.next_event_tick(), until);
    d.advance_to(t);
    if (d.sync() != sync) {
      sync = d.sync();
      r.sync_edges.emplace_back(t, sync);
      if (!sync) {
        r.blocks.emplace_back();
        in_block = true;
      }
    }
    if (d.index() != index) {
      index = d.index();
      r.index_edges.emplace_back(t, index);
    }
    if (d.byte_ready_count() != count) {
      count = d.byte_ready_count();
      r.bytes.push_back({d.last_byte_ready_tick(), d.data()});
      if (in_block) r.blocks.back().push_back(d.data());
      on_byte(d);
    }
  }
  return r;
}

inline Recording record(DiskMechanism& d, Tick until) {
  return record(d, until, [](DiskMechanism&) {});
}

// Sectors decoded from the blocks a reading produced: track*100+sector -> data, for every
// header whose next block is a data block with a good checksum.
inline std::map<int, SectorData> decode_blocks(
    const std::vector<std::vector<std::uint8_t>>& blocks) {
  std::map<int, SectorData> out;
  auto plain = [](const std::vector<std::uint8_t>& b, std::size_t groups) {
    std::vector<std::uint8_t> p;
    for (std::size_t g = 0; g < groups && (g + 1) * 5 <= b.size(); ++g) {
      const auto d = gcr_decode(std::span<const std::uint8_t>(b).subspan(g * 5).first<5>());
      if (!d) return std::vector<std::uint8_t>{};
      p.insert(p.end(), d->begin(), d->end());
    }
    return p;
  };
  int key = -1;
  for (const auto& b : blocks) {
    const auto h = plain(b, 2);
    if (h.size() == 8 && h[0] == 0x08) {
      key = h[3] * 100 + h[2];
      continue;
    }
    const auto p = plain(b, 65);
    if (key >= 0 && p.size() == 260 && p[0] == 0x07) {
      SectorData s;
      std::uint8_t sum = 0;
      for (std::size_t i = 0; i < 256; ++i) sum ^= (s[i] = p[1 + i]);
      if (sum == p[257]) out[key] = s;
    }
    key = -1;
  }
  return out;
}

}  // namespace emu::test
