#include "emu/disk/disk_mechanism.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "emu/disk/gcr.h"
#include "emu/disk/image.h"
#include "tests/emu/disk/drive_reader.h"

namespace emu {
namespace {

using test::record;

constexpr Tick kRev = kTicksPerRevolution;

DiskMechanism spinning_drive(Disk disk, int halftrack, int density) {
  DiskMechanism d;
  d.insert(std::move(disk));
  d.set_halftrack(halftrack);
  d.set_density(density);
  d.set_motor(true);
  return d;
}

bool spans_index(Tick a, Tick b, const test::Recording& r) {
  for (auto [t, level] : r.index_edges) {
    if (level && t > a && t <= b) return true;
  }
  return false;
}

// A formatted track read at its own density: byte-ready exactly every 8 cells of that
// density, never while SYNC is active, and the header/data blocks come back.
TEST(DiskMechanismRead, FormattedTrackGivesByteReadyEveryEightCells) {
  struct Case {
    int track;
    int density;
    Tick byte_ticks;  // 26/28/30/32 µs
    int sectors;
  };
  const Case cases[] = {{1, 3, 416, 21}, {18, 2, 448, 19}, {25, 1, 480, 18}, {35, 0, 512, 17}};
  const Disk disk = blank_disk();
  for (const Case& c : cases) {
    SCOPED_TRACE("track " + std::to_string(c.track));
    DiskMechanism d = spinning_drive(disk, 2 * c.track, c.density);
    const auto r = record(d, 2 * kRev + 1000);
    ASSERT_GT(r.bytes.size(), 10000u);

    int checked = 0;
    for (std::size_t i = 1; i < r.bytes.size(); ++i) {
      const Tick a = r.bytes[i - 1].tick, b = r.bytes[i].tick;
      bool sync_between = false;
      for (auto [t, level] : r.sync_edges) sync_between |= (t > a && t < b);
      if (sync_between || spans_index(a, b, r)) continue;
      ASSERT_EQ(b - a, c.byte_ticks) << "byte " << i;
      ++checked;
    }
    EXPECT_GT(checked, 10000);

    // No byte-ready from the tick SYNC rises to the tick it falls.
    ASSERT_GE(r.sync_edges.size(), 4u * c.sectors);
    for (std::size_t i = 0; i + 1 < r.sync_edges.size(); ++i) {
      if (!r.sync_edges[i].second) continue;
      const Tick on = r.sync_edges[i].first, off = r.sync_edges[i + 1].first;
      for (const auto& br : r.bytes) ASSERT_FALSE(br.tick >= on && br.tick <= off);
      // Five $FF bytes = 40 one cells (41 after a $55 gap byte, which ends in a 1); SYNC holds
      // from the tenth one to the first zero. (The very first mark is cut by the start.)
      if (on > 1000) {
        EXPECT_TRUE(off - on == 31 * kCellTicks[c.density] ||
                    off - on == 32 * kCellTicks[c.density])
            << off - on;
      }
    }
    EXPECT_EQ(test::decode_blocks(r.blocks).size(), static_cast<std::size_t>(c.sectors));
  }
}

// One revolution is 200 ms; a zone-3 track of the zone table's 7692 bytes fills it: a track
// without SYNC marks yields 7692 byte-ready signals between two index pulses, plus at most one
// more from the unrecorded 128 ticks before the index angle.
TEST(DiskMechanismRead, RevolutionHoldsTheZoneTableBytes) {
  Disk disk;
  disk.track(2) = Track::from_bytes(std::vector<std::uint8_t>(7692, 0x55), 3);
  DiskMechanism d = spinning_drive(disk, 2, 3);
  const auto r = record(d, 3 * kRev + 10);
  std::vector<Tick> rises;
  for (auto [t, level] : r.index_edges)
    if (level) rises.push_back(t);
  ASSERT_GE(rises.size(), 3u);
  EXPECT_EQ(rises[1] - rises[0], kRev);
  EXPECT_EQ(rises[2] - rises[1], kRev);
  std::size_t n = 0;
  for (const auto& b : r.bytes) n += (b.tick >= rises[1] && b.tick < rises[2]);
  EXPECT_GE(n, 7692u);
  EXPECT_LE(n, 7693u);
  for (const auto& b : r.bytes) {
    if (b.tick > rises[0] + 2000 && b.tick < rises[1] - 2000) {
      ASSERT_TRUE(b.data == 0x55 || b.data == 0xAA);
    }
  }
}

std::string bits_of(const std::vector<test::ByteReady>& bytes, std::size_t from, std::size_t n) {
  std::string s;
  for (std::size_t i = from; i < from + n; ++i) {
    for (int b = 7; b >= 0; --b) s += ((bytes[i].data >> b) & 1) ? '1' : '0';
  }
  return s;
}

// A track read at another density than it was written at gives what the data separator makes
// of it: re-synchronised on each reversal, a forced 1 after three 0 cells.
TEST(DiskMechanismRead, WrongDensityGivesSeparatorBits) {
  struct Case {
    std::uint8_t fill;
    int written;
    int read;
    std::string period;  // the bit pattern that repeats
  };
  const Case cases[] = {
      // Reversals 104 ticks apart read with 64-tick cells: 1 (32 after), 0 (96), then resync.
      {0x55, 3, 0, "10"},
      // Reversals 208 apart, 64-tick cells: 1, 0, 0, and the next reversal comes before the
      // fourth cell is decided.
      {0x88, 3, 0, "100"},
      // Reversals 256 apart, 52-tick cells: 1, 0, 0, 0, a forced 1 at 234, then the next
      // reversal at 256 re-synchronises.
      {0x88, 0, 3, "10001"},
      // Same density: the cells as written.
      {0x88, 0, 0, "1000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.fill) + " " + std::to_string(c.written) + "->" +
                 std::to_string(c.read));
    Disk disk;
    disk.track(2) = Track::from_bytes(
        std::vector<std::uint8_t>(kStandardTrackBytes[c.written], c.fill), c.written);
    DiskMechanism d = spinning_drive(disk, 2, c.read);
    const auto r = record(d, kRev / 2);
    ASSERT_GT(r.bytes.size(), 200u);
    EXPECT_TRUE(r.sync_edges.empty());
    const std::string bits = bits_of(r.bytes, 20, 100);
    const std::size_t p = c.period.size();
    const std::string first = bits.substr(0, p);
    std::string doubled = c.period + c.period;
    EXPECT_NE(doubled.find(first), std::string::npos) << bits.substr(0, 48);
    for (std::size_t i = p; i < bits.size(); ++i) ASSERT_EQ(bits[i], bits[i - p]) << i;
  }
}

// Write mode, then read mode a revolution later: the track gives back what was written, on a
// track of the same density, of another density, and on one that had no flux.
TEST(DiskMechanismWrite, WrittenBytesReadBackBitForBit) {
  struct Case {
    int halftrack;
    int density;
  };
  const Case cases[] = {{2, 3}, {36, 2}, {50, 1}, {70, 0}, {2, 0}, {3, 2}};
  std::mt19937 rng(7);
  for (const Case& c : cases) {
    SCOPED_TRACE("halftrack " + std::to_string(c.halftrack) + " density " +
                 std::to_string(c.density));
    std::vector<std::uint8_t> plain(4000);
    for (auto& b : plain) b = static_cast<std::uint8_t>(rng());
    plain[0] = 0x07;  // GCR of a data block marker begins with a 0 cell, which ends the SYNC
    std::vector<std::uint8_t> payload = gcr_encode_block(plain);     // 5000 bytes
    std::vector<std::uint8_t> stream(5 + payload.size() + 1, 0xFF);  // SYNC, payload, $55
    std::copy(payload.begin(), payload.end(), stream.begin() + 5);
    stream.back() = 0x55;

    DiskMechanism d = spinning_drive(blank_disk(), c.halftrack, c.density);
    d.advance_to(12345);
    std::size_t next = 0;
    d.set_write_data(stream[next++]);
    d.set_write_mode(true);
    // Each byte-ready says the byte was taken: give the next one.
    record(d, kRev, [&](DiskMechanism& dd) {
      if (next < stream.size()) {
        dd.set_write_data(stream[next++]);
      } else {
        dd.set_write_mode(false);
      }
    });
    ASSERT_FALSE(d.sync());
    ASSERT_EQ(next, stream.size());
    d.set_write_mode(false);
    d.advance_to(kRev + kRev / 2);
    const auto r = record(d, 3 * kRev);
    bool found = false;
    for (const auto& block : r.blocks) {
      if (block.size() >= payload.size() &&
          std::equal(payload.begin(), payload.end(), block.begin())) {
        found = true;
      }
    }
    EXPECT_TRUE(found);
    EXPECT_EQ(d.disk()->track(c.halftrack).density, c.density);
  }
}

// A write that runs on past the index angle, at the standard speed and off it: the payload
// comes back whole (no cell lost or doubled where the ring closes), the index comes once a
// revolution of that speed, and the track written holds that revolution's bytes.
TEST(DiskMechanismWrite, WriteAcrossTheIndexReadsBackWholeAtEverySpeed) {
  struct Case {
    double rpm;
    int density;
  };
  const Case cases[] = {{300, 3}, {300, 2}, {297, 3}, {297, 1}, {303, 0}, {303, 2}};
  std::mt19937 rng(9);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rpm) + " rpm, density " + std::to_string(c.density));
    std::vector<std::uint8_t> plain(2000);
    for (auto& b : plain) b = static_cast<std::uint8_t>(rng());
    plain[0] = 0x07;
    const std::vector<std::uint8_t> payload = gcr_encode_block(plain);  // 2500 bytes
    std::vector<std::uint8_t> stream(5 + payload.size() + 1, 0xFF);
    std::copy(payload.begin(), payload.end(), stream.begin() + 5);
    stream.back() = 0x55;

    DiskMechanism d = spinning_drive(blank_disk(), 36, c.density);
    d.set_rpm(c.rpm);
    const auto rev = static_cast<Tick>(kRev * 300.0 / c.rpm + 0.5);
    // The fitted sensor's line falls once a revolution of that speed too.
    d.set_index_sensor_fitted(true);
    std::vector<Tick> falls;
    for (bool line = d.index_sensor_line(); falls.size() < 3;) {
      d.advance_to(d.next_event_tick());
      if (line && !d.index_sensor_line()) falls.push_back(d.now());
      line = d.index_sensor_line();
    }
    EXPECT_EQ(falls[2] - falls[1], rev);
    EXPECT_EQ(falls[1] - falls[0], rev);
    // Start 1,000 byte times before the index: the payload spans it.
    const auto index_edges = record(d, d.now() + 2 * rev).index_edges;
    ASSERT_GE(index_edges.size(), 3u);
    const Tick index = index_edges[index_edges.size() - 2].first;
    EXPECT_EQ(index_edges.back().first - index_edges[index_edges.size() - 3].first, rev);
    d.advance_to(index + rev - 1000 * 8 * kCellTicks[c.density]);
    std::size_t next = 0;
    d.set_write_data(stream[next++]);
    d.set_write_mode(true);
    record(d, d.now() + rev, [&](DiskMechanism& dd) {
      if (next < stream.size()) {
        dd.set_write_data(stream[next++]);
      } else {
        dd.set_write_mode(false);
      }
    });
    ASSERT_EQ(next, stream.size());
    d.set_write_mode(false);
    const Track& t = d.disk()->track(36);
    const Tick byte = 8 * kCellTicks[c.density];
    EXPECT_EQ(t.bit_count, (rev + byte - 1) / byte * 8);
    const auto r = record(d, d.now() + 2 * rev);
    bool found = false;
    for (const auto& block : r.blocks) {
      found = found || (block.size() >= payload.size() &&
                        std::equal(payload.begin(), payload.end(), block.begin()));
    }
    EXPECT_TRUE(found);
  }
}

TEST(DiskMechanismWrite, ProtectedDiskKeepsItsTracksButTakesBytes) {
  Disk disk = blank_disk();
  disk.set_write_protected(true);
  const Disk before = disk;
  DiskMechanism d = spinning_drive(disk, 2, 3);
  EXPECT_TRUE(d.write_protected());
  d.set_write_data(0x00);
  d.set_write_mode(true);
  const auto r = record(d, kRev / 4);
  EXPECT_NEAR(static_cast<double>(r.bytes.size()), kRev / 4.0 / 416, 2);
  EXPECT_TRUE(*d.disk() == before);
}

TEST(DiskMechanismIndex, PulseOncePerRevolutionAndSensorLine) {
  DiskMechanism d = spinning_drive(blank_disk(), 36, 2);
  d.set_index_sensor_fitted(true);
  bool line = d.index_sensor_line();
  std::vector<Tick> rises, falls, line_falls;
  while (d.now() < 5 * kRev) {
    d.advance_to(d.next_event_tick());
    if (d.index_sensor_line() != line) {
      line = d.index_sensor_line();
      if (!line) line_falls.push_back(d.now());
    }
  }
  const auto r = record(d, 10 * kRev);
  for (auto [t, level] : r.index_edges) (level ? rises : falls).push_back(t);
  ASSERT_EQ(rises.size(), 5u);
  ASSERT_EQ(falls.size(), 5u);
  for (std::size_t i = 1; i < rises.size(); ++i) EXPECT_EQ(rises[i] - rises[i - 1], kRev);
  for (const Tick rise : rises) {
    const auto fall = std::upper_bound(falls.begin(), falls.end(), rise);
    if (fall != falls.end()) {
      EXPECT_EQ(*fall - rise, 2 * kTicksPerMillisecond);
    }
  }
  ASSERT_EQ(line_falls.size(), 5u);
  for (std::size_t i = 1; i < line_falls.size(); ++i) {
    EXPECT_EQ(line_falls[i] - line_falls[i - 1], kRev);
  }

  // Without the sensor the line stays high; a shorter pulse is an option.
  DiskMechanism plain = spinning_drive(blank_disk(), 36, 2);
  plain.set_index_pulse_ticks(8000);
  Tick rise = 0;
  while (plain.now() < 2 * kRev) {
    const bool was = plain.index();
    plain.advance_to(plain.next_event_tick());
    EXPECT_TRUE(plain.index_sensor_line());
    if (!was && plain.index()) {
      rise = plain.now();
    } else if (was && !plain.index() && rise) {
      EXPECT_EQ(plain.now() - rise, 8000u);
    }
  }
}

TEST(DiskMechanismMechanics, MotorOffStopsEverything) {
  DiskMechanism d = spinning_drive(blank_disk(), 36, 2);
  d.advance_to(kRev / 3);
  const auto count = d.byte_ready_count();
  d.set_motor(false);
  EXPECT_EQ(d.next_event_tick(), kNever);
  d.advance_to(100 * kRev);
  EXPECT_EQ(d.byte_ready_count(), count);
  EXPECT_FALSE(d.index());
  // The disk resumes where it stopped: the next index comes after the rest of the revolution.
  d.set_motor(true);
  const auto r = record(d, 100 * kRev + kRev);
  ASSERT_FALSE(r.index_edges.empty());
  EXPECT_EQ(r.index_edges.front().first, 100 * kRev + (kRev - kRev / 3));
  // No disk, motor on: no index at all.
  DiskMechanism empty;
  empty.set_motor(true);
  EXPECT_TRUE(record(empty, 2 * kRev).index_edges.empty());
}

TEST(DiskMechanismMechanics, StepperMovesHalfTracksWhileMotorOn) {
  struct Case {
    int start;
    bool motor;
    std::vector<int> phases;
    int end;
  };
  const Case cases[] = {
      // Track 18.0 sits on phase 2.
      {36, true, {3, 0, 1, 2}, 40},  // inward four half-tracks
      {36, true, {1, 0}, 34},        // outward
      {36, true, {0}, 36},           // two phases away: no move
      {36, false, {3, 0, 1}, 36},    // motor off: the head stays
      {3, true, {0, 3, 2}, 2},       // end stop at track 1
      {84, true, {3, 0, 1}, 85},     // end stop at 42.5
  };
  for (const Case& c : cases) {
    DiskMechanism d;
    d.insert(blank_disk());
    d.set_halftrack(c.start);
    d.set_motor(c.motor);
    for (int p : c.phases) d.set_stepper_phase(p);
    EXPECT_EQ(d.halftrack(), c.end) << "from " << c.start;
  }
}

// No flux: noise framed into bytes, never a SYNC, the same on every run.
TEST(DiskMechanismRead, UnformattedTrackGivesRepeatableNoiseWithoutSync) {
  auto run = [] {
    DiskMechanism d = spinning_drive(Disk{}, 40, 1);
    return record(d, 2 * kRev);
  };
  const auto a = run(), b = run();
  EXPECT_TRUE(a.sync_edges.empty());
  ASSERT_GT(a.bytes.size(), 13000u);
  ASSERT_EQ(a.bytes.size(), b.bytes.size());
  int distinct = 0;
  for (std::size_t i = 0; i < a.bytes.size(); ++i) {
    ASSERT_EQ(a.bytes[i].data, b.bytes[i].data);
    ASSERT_EQ(a.bytes[i].tick, b.bytes[i].tick);
    distinct += (i > 0 && a.bytes[i].data != a.bytes[i - 1].data);
  }
  EXPECT_GT(distinct, 1000);
  // The reversals come 1.6 to 4.4 cells apart and each is read as a 1: the cells, byte after
  // byte, are 1s with one to three 0s between them.
  unsigned ones = 0, zeros = 0, last = 1;
  for (const auto& byte : a.bytes) {
    for (int bit = 7; bit >= 0; --bit) {
      const unsigned cell = (byte.data >> bit) & 1;
      ones += cell && last;
      zeros = cell ? 0 : zeros + 1;
      ASSERT_LE(zeros, 3u) << "at tick " << byte.tick;
      last = cell;
    }
  }
  EXPECT_EQ(ones, 0u);
}

TEST(DiskMechanismFaults, DeadReadElectronicsGiveNoByteReadyButSync) {
  DiskMechanism d = spinning_drive(blank_disk(), 36, 2);
  d.set_read_electronics_dead(true);
  const auto r = record(d, kRev);
  EXPECT_TRUE(r.bytes.empty());
  EXPECT_GE(r.sync_edges.size(), 4u * 19);
  // Byte-ready switched off by SOE behaves the same way.
  DiskMechanism s = spinning_drive(blank_disk(), 36, 2);
  s.set_byte_ready_enabled(false);
  EXPECT_TRUE(record(s, kRev / 2).bytes.empty());
}

// The machine may advance in any steps: the outputs do not depend on how often it looks, nor
// on the cells up to a tick between two events being run early (the disk taken out to be
// changed, which runs them). A formatted track at its own density and at another, and the
// noise of an unformatted half-track.
TEST(DiskMechanismRead, CoarseAdvanceMatchesEventStepping) {
  struct Case {
    int halftrack, density;
  };
  for (const Case c : {Case{2, 3}, Case{2, 2}, Case{3, 3}}) {
    SCOPED_TRACE(c.halftrack * 10 + c.density);
    DiskMechanism fine = spinning_drive(blank_disk(), c.halftrack, c.density);
    DiskMechanism coarse = spinning_drive(blank_disk(), c.halftrack, c.density);
    DiskMechanism settled = spinning_drive(blank_disk(), c.halftrack, c.density);
    for (Tick t = 0; t < kRev; t += 99991) {
      while (fine.now() < t) fine.advance_to(std::min(fine.next_event_tick(), t));
      while (settled.now() < t) {
        const Tick next = std::min(settled.next_event_tick(), t);
        settled.advance_to(settled.now() + (next - settled.now()) / 2);
        ASSERT_NE(settled.disk(), nullptr);
        settled.advance_to(next);
      }
      coarse.advance_to(t);
      for (const DiskMechanism* d : {&coarse, &settled}) {
        ASSERT_EQ(fine.byte_ready_count(), d->byte_ready_count());
        ASSERT_EQ(fine.last_byte_ready_tick(), d->last_byte_ready_tick());
        ASSERT_EQ(fine.data(), d->data());
        ASSERT_EQ(fine.sync(), d->sync());
      }
    }
  }
}

// With byte-ready off the electronics repeat their trajectory revolution after revolution,
// and the drive takes the stretches between events from the ones it read before (and an
// advance into one from its start): the events and the outputs at reads between them stay
// those of a drive that runs every cell (a signal probe makes it do so). The track's own
// density, cells read too fast and too slow; reads at ticks that drift against the revolution.
TEST(DiskMechanismRead, RepeatingRevolutionsWithByteReadyOffMatchRunningEveryCell) {
  for (const int density : {2, 3, 1}) {
    SCOPED_TRACE(density);
    DiskMechanism taken = spinning_drive(blank_disk(), 38, density);
    DiskMechanism walked = spinning_drive(blank_disk(), 38, density);
    taken.set_byte_ready_enabled(false);
    walked.set_byte_ready_enabled(false);
    walked.set_signal_listener([](Tick) {});
    std::mt19937 rng(static_cast<unsigned>(density));
    Tick next_read = 5000;
    int events = 0;
    while (taken.now() < 6 * kRev) {
      const Tick e = taken.next_event_tick();
      ASSERT_EQ(e, walked.next_event_tick()) << "at " << taken.now();
      const Tick t = std::min(e, next_read);
      taken.advance_to(t);
      walked.advance_to(t);
      ASSERT_EQ(taken.sync(), walked.sync()) << "at " << t;
      ASSERT_EQ(taken.data(), walked.data()) << "at " << t;
      if (t == e) ++events;
      if (t == next_read) next_read += 2000 + rng() % 250000;
    }
    EXPECT_GT(events, 12);  // SYNC changes and index edges, every revolution
  }
}

// What the read electronics make of a track read in step at its own density, cell by cell:
// each cell reads as its bit, or as a forced 1 after three 0s; ten 1s in a row start SYNC and
// the first 0 ends it; outside SYNC every 8th cell completes a byte. Starting at a SYNC's
// end (where the framing is known), up to the ring's end.
struct ReferenceRead {
  std::vector<test::ByteReady> bytes;  // every framed byte and its tick
  std::vector<std::pair<Tick, bool>> sync_edges;
};

ReferenceRead reference_read(const Track& t, std::uint32_t sync_end_cell, Tick rev_start,
                             Tick cell) {
  ReferenceRead r;
  const auto tick_of = [&](std::uint32_t j) { return rev_start + j * cell + cell / 2; };
  r.sync_edges.emplace_back(tick_of(sync_end_cell), false);
  int zeros = 1, ones = 0, bit_count = 1;
  unsigned shift = 0x3FE;
  bool sync = false;
  for (std::uint32_t j = sync_end_cell + 1; j < t.bit_count; ++j) {
    const bool bit = t.bit(j) || zeros == 3;
    zeros = bit ? 0 : zeros + 1;
    ones = bit ? ones + 1 : 0;
    shift = ((shift << 1) | (bit ? 1u : 0u)) & 0x3FF;
    const bool now_sync = ones >= 10;
    if (now_sync != sync) r.sync_edges.emplace_back(tick_of(j), now_sync);
    sync = now_sync;
    if (sync) {
      bit_count = 0;
    } else if (++bit_count == 8) {
      bit_count = 0;
      r.bytes.push_back({tick_of(j), static_cast<std::uint8_t>(shift)});
    }
  }
  return r;
}

// SYNC marks of every length starting and ending at every cell offset, 0 runs long enough to
// force 1s, and GCR-like data between; read event by event, with a read of the port a few
// cycles after each byte-ready, and with byte-ready off (the data byte still moves on).
TEST(DiskMechanismRead, SyncMarksAtAnyCellAndForcedOnesFollowTheCellRules) {
  std::mt19937 rng(1571);
  constexpr int kDensity = 2;
  const Tick c = kCellTicks[kDensity];
  Track t;
  t.density = kDensity;
  t.bytes.assign(kStandardTrackBytes[kDensity], 0);
  std::uint32_t n = 0;
  const auto put = [&](bool b) { t.set_bit(n++, b); };
  for (int i = 0; i < 24; ++i) put(true);  // a mark at the index angle, cut by the start
  put(false);
  const std::uint32_t first_sync_end = n - 1;
  while (n + 200 < kStandardTrackBytes[kDensity] * 8) {
    const std::uint32_t ones = 8 + rng() % 40;  // 8 and 9 ones start no SYNC
    for (std::uint32_t k = 0; k < ones; ++k) put(true);
    const std::uint32_t data = 1 + rng() % 120;
    for (std::uint32_t k = 0; k < data; ++k) {
      const unsigned r = rng() % 16;
      if (r == 0) {
        for (unsigned z = 0; z < 4 + rng() % 6; ++z) put(false);  // forced 1s
      } else {
        put(r & 1);
      }
    }
    put(false);
  }
  t.bit_count = n;
  Disk disk;
  disk.track(40) = t;
  const ReferenceRead ref = reference_read(t, first_sync_end, kRev, c);
  const Tick from = ref.sync_edges.front().first, to = kRev + (n - 1) * c + c / 2;
  ASSERT_GT(ref.sync_edges.size(), 200u);

  for (int mode = 0; mode < 3; ++mode) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    DiskMechanism d = spinning_drive(disk, 40, kDensity);
    if (mode == 2) d.set_byte_ready_enabled(false);
    std::vector<test::ByteReady> bytes;
    std::vector<std::pair<Tick, bool>> syncs;
    std::vector<std::pair<Tick, std::uint8_t>> reads;
    std::uint64_t count = 0;
    bool sync = d.sync();
    while (d.now() < 2 * kRev) {
      if (mode == 2) {
        // As the machine does: it asks for the next SYNC change, then looks earlier.
        const Tick next = d.next_event_tick();
        d.advance_to(std::min(next, d.now() + 1 + rng() % 300));
        reads.emplace_back(d.now(), d.data());
      } else {
        d.advance_to(std::min(d.next_event_tick(), 2 * kRev));
      }
      if (d.sync() != sync) {
        sync = d.sync();
        syncs.emplace_back(d.now(), sync);
      }
      if (d.byte_ready_count() != count) {
        count = d.byte_ready_count();
        bytes.push_back({d.last_byte_ready_tick(), d.data()});
        if (mode == 1) {
          d.advance_to(d.now() + 5 * kTicksPerCycle2MHz);
          reads.emplace_back(d.now(), d.data());
          ASSERT_EQ(d.data(), bytes.back().data);
        }
      }
    }
    const auto in_window = [&](Tick tick) { return tick >= from && tick <= to; };
    std::vector<std::pair<Tick, bool>> got_syncs;  // at their ticks when stepped by events
    for (auto e : syncs) {
      if (in_window(e.first)) got_syncs.push_back(e);
    }
    if (mode == 2) {
      // The data port holds the last byte framed at or before the tick it is read at.
      std::size_t k = 0;
      int checked = 0;
      for (auto [tick, value] : reads) {
        while (k < ref.bytes.size() && ref.bytes[k].tick <= tick) ++k;
        if (!in_window(tick) || k == 0) continue;
        ASSERT_EQ(value, ref.bytes[k - 1].data) << "at " << tick;
        ++checked;
      }
      EXPECT_GT(checked, 5000);
      EXPECT_EQ(d.byte_ready_count(), 0u);
    } else {
      ASSERT_EQ(got_syncs, ref.sync_edges);
      std::vector<test::ByteReady> got;
      for (auto b : bytes) {
        if (in_window(b.tick)) got.push_back(b);
      }
      ASSERT_EQ(got.size(), ref.bytes.size());
      for (std::size_t i = 0; i < got.size(); ++i) {
        ASSERT_EQ(got[i].tick, ref.bytes[i].tick) << "byte " << i;
        ASSERT_EQ(got[i].data, ref.bytes[i].data) << "byte " << i;
      }
    }
  }
}

}  // namespace
}  // namespace emu
