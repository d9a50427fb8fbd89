// The read loop's timing on the rig, measured from the drive's handshake writes (each change
// of CLK is one stream byte): the filler byte period for each density's branch value and as
// uploaded, a stream at its density's byte time without filler bytes, and the dump of the
// rewritten return branches.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <vector>

#include "emu/disk/disk.h"
#include "scripted_disk.h"
#include "drive_models.h"
#include "track_host.h"

namespace {

using emu::DriveModel;

// CLK changes as the drive makes them (1: held), from a recording of the lines.
class ClkChanges {
 public:
  explicit ClkChanges(const emu::Rig& rig) : rig_(rig) {}
  // Changes seen so far; the recording begins with CLK held (the start byte's $0F).
  const std::vector<emu::Tick>& update() {
    const std::vector<emu::LineChange>& c = rig_.line_changes();
    for (; seen_ < c.size(); ++seen_) {
      const std::uint8_t clk = c[seen_].low & emu::kIecClk;
      if (clk != clk_) {
        clk_ = clk;
        ticks_.push_back(c[seen_].tick);
      }
    }
    return ticks_;
  }

 private:
  const emu::Rig& rig_;
  std::size_t seen_ = 0;
  std::uint8_t clk_ = emu::kIecClk;
  std::vector<emu::Tick> ticks_;
};

class TrackTiming : public track_host::ProgramOnModel {
 public:
  void start(emu::RigOptions o = {}) { start_with_motor_on(std::move(o)); }
  // The program on a scripted disk whose SYNC is on: read_track_sync finds its SYNC mark at
  // once and waits for the first byte-ready edge.
  track_host::ScriptedDisk* start_on_scripted_disk() {
    track_host::ScriptedDisk* disk = nullptr;
    emu::RigOptions o;
    o.disk_port = [&disk] {
      auto d = std::make_unique<track_host::ScriptedDisk>();
      d->set_sync(true);
      disk = d.get();
      return d;
    };
    start(std::move(o));
    return disk;
  }
  // Sends command `cmd`, takes its start byte, calls `before_stream` (the drive is then at
  // the start of its stream or in the wait before it), and takes the stream and the
  // acknowledge byte. The ticks of the stream's handshake writes: the 8,192 bytes', then the
  // final release, which is not a byte (the acknowledge byte's handshake is left out).
  std::vector<emu::Tick> toggles_of(unsigned char cmd, track_host::TrackRead& r,
                                    const std::function<void(ClkChanges&)>& before_stream) {
    return stream_toggles(cmd, r, before_stream);
  }
  std::vector<emu::Tick> stream_toggles(
      unsigned char cmd, track_host::TrackRead& r,
      const std::function<void(ClkChanges&)>& before_stream = {}) {
    send_vesk_cmd(fd, cmd, nullptr, 0);
    r.start = burst_read(fd);
    rig_->record_lines(true);
    ClkChanges clk(*rig_);
    if (before_stream) before_stream(clk);
    r.bytes.assign(track_host::kStreamBytes, 0);
    const int moved = burst_read_track(fd, r.bytes.data(), track_host::kStreamBytes);
    rig_->record_lines(false);
    r.ack =
        moved == static_cast<int>(track_host::kStreamBytes) ? rig_->link_trace().back().byte : -1;
    std::vector<emu::Tick> ticks = clk.update();
    if (ticks.size() > track_host::kStreamBytes + 1) ticks.resize(track_host::kStreamBytes + 1);
    return ticks;
  }
};

int cycles(emu::Tick ticks) { return static_cast<int>(ticks / emu::kTicksPerCycle1MHz); }

struct FillerCase {
  int density;     // -1: the program as uploaded
  int period;      // cycles, from the table of the read loop
  int after_page;  // the same after a filler byte that completed a page
};

TEST_P(TrackTiming, WithoutByteReadyEveryByteIsAFillerAtTheTablesPeriod) {
  // A filler byte that completes a page costs 9 more cycles of counting (the same-page
  // return not taken, the page decrement, its test, the V test); the host's values send the
  // new-page return one poll further than the same-page one, which takes back 2. As uploaded
  // both return to poll 1, so nothing is taken back.
  for (const FillerCase c :
       {FillerCase{-1, 38, 38 + 9}, FillerCase{0, 34, 34 + 7}, FillerCase{1, 30, 30 + 7},
        FillerCase{2, 28, 28 + 7}, FillerCase{3, 26, 26 + 7}}) {
    SCOPED_TRACE(c.density);
    start();
    if (c.density >= 0) set_density(fd, static_cast<unsigned char>(c.density));
    rig_->mechanism().set_read_electronics_dead(true);
    track_host::TrackRead r;
    const std::vector<emu::Tick> t = stream_toggles(CMD_READ_TRACK_NOWAIT, r);
    ASSERT_EQ(r.ack, 0);
    for (std::size_t i = 0; i < r.bytes.size(); ++i) ASSERT_EQ(r.bytes[i], 0xFF) << i;
    ASSERT_EQ(t.size(), track_host::kStreamBytes + 1);
    // Periods between filler bytes, the one after a completed page apart.
    std::map<int, int> normal, after_page;
    for (std::size_t i = 1; i < track_host::kStreamBytes; ++i) {
      (i % 256 == 0 ? after_page : normal)[cycles(t[i] - t[i - 1])]++;
    }
    EXPECT_EQ(normal, (std::map<int, int>{{c.period, 8192 - 32}}));
    EXPECT_EQ(after_page, (std::map<int, int>{{c.after_page, 31}}));
    testsupport::close_current_rig(rig_);
  }
}

TEST_P(TrackTiming, StreamAtItsDensitysByteTimeHasNoFillerByte) {
  // One revolution of $55 bytes at density 3: a byte-ready every 26 cycles.
  emu::Disk disk;
  disk.track(36) = emu::Track::from_bytes(std::vector<std::uint8_t>(7692, 0x55), 3);
  emu::RigOptions o;
  o.disk = disk;
  start(std::move(o));
  set_density(fd, 3);
  track_host::TrackRead r;
  const std::vector<emu::Tick> t = stream_toggles(CMD_READ_TRACK_NOWAIT, r);
  ASSERT_EQ(r.ack, 0);
  ASSERT_EQ(t.size(), track_host::kStreamBytes + 1);
  // Without a SYNC mark the bytes are framed where the read began ($55 or $AA), and again
  // where the ring's end meets its start; never $FF.
  for (std::size_t i = 0; i < r.bytes.size(); ++i) ASSERT_NE(r.bytes[i], track_host::kFiller) << i;
  // Handshake writes of the bytes (the final release is none) 24 cycles apart at the least.
  for (std::size_t i = 1; i < track_host::kStreamBytes; ++i) {
    ASSERT_GE(t[i] - t[i - 1], 24 * emu::kTicksPerCycle1MHz) << i;
  }
}

// Where a pause falls: after a byte in the middle of a page, or after the last byte of a page
// (0) and the next three (1 to 3), while the loop catches up on the page count.
constexpr int kMidPage = 4;

// Filler bytes a scripted stream gave for each pause (class, cycles): one entry per pause.
using PauseResults = std::map<std::pair<int, int>, std::vector<int>>;

// Which edge each byte of a scripted stream came from (the stream position of edge k is
// out[k]); filler bytes between. Every edge's byte comes once, in order.
void edge_positions(const std::vector<std::uint8_t>& bytes, std::vector<std::size_t>& out) {
  for (std::size_t p = 0; p < bytes.size(); ++p) {
    if (bytes[p] == track_host::kFiller) continue;
    ASSERT_EQ(bytes[p], track_host::ScriptedDisk::byte_of(out.size())) << "byte " << p;
    out.push_back(p);
  }
}

// Feeds read_track_sync a stream of byte-ready edges at `byte_time` cycles, with pauses of
// `byte_time` + 4 to + 31 cycles (and 5 byte times) at bytes chosen in the middle of pages and at
// page ends, and adds what each pause gave to `out`. Checks on the way that every edge's byte is
// sent once, in order, each on the cable at least 4 cycles before its handshake write.
void run_paused_stream(TrackTiming& fx, emu::Rig& rig, track_host::ScriptedDisk& disk,
                       int byte_time, int seed, PauseResults& out, int& min_hold) {
  const emu::Tick bt = static_cast<emu::Tick>(byte_time) * emu::kTicksPerCycle1MHz;
  std::map<std::uint64_t, int> pause_after;  // edge index -> pause in cycles
  std::vector<std::pair<emu::Tick, std::uint8_t>> levels;
  rig.cable().set_host_listener([&](emu::Tick t, std::uint8_t v) { levels.push_back({t, v}); });
  track_host::TrackRead r;
  const std::vector<emu::Tick> t = fx.toggles_of(CMD_READ_TRACK_SYNC, r, [&](ClkChanges& clk) {
    std::uint64_t last = 0;
    int trials = seed * 7, page_trials = seed * 31, moves = seed;
    disk.start(rig.now() + 40 * emu::kTicksPerMicrosecond, [&, last, trials, page_trials, moves](
                                                               std::uint64_t i, emu::Tick) mutable {
      const std::size_t pos = clk.update().size() % 256;  // this edge's byte, in its page
      emu::Tick gap = bt;
      // Once after each pause the byte-ready moves by a few ticks against the 2-cycle polls.
      if (i == last + 1) gap += static_cast<emu::Tick>((moves++ * 5) % 32);
      const bool settled = i >= last + 8;
      int pause = 0;
      if (settled && pos == static_cast<std::size_t>((255 + page_trials % 4) % 256)) {
        pause = byte_time + 4 + (page_trials / 4) % 27;
        ++page_trials;
      } else if (i >= last + 12 && pos >= 8 && pos <= 240) {
        // Now and then five byte times.
        pause = trials % 29 == 28 ? 5 * byte_time : byte_time + 4 + trials % 29;
        ++trials;
      }
      if (pause == 0) return gap;
      last = i;
      pause_after[i] = pause;
      return static_cast<emu::Tick>(pause) * emu::kTicksPerCycle1MHz;
    });
  });
  disk.stop();
  rig.cable().set_host_listener({});
  ASSERT_EQ(r.ack, 0);
  ASSERT_EQ(t.size(), track_host::kStreamBytes + 1);
  std::vector<std::size_t> pos_of_edge;
  edge_positions(r.bytes, pos_of_edge);
  if (::testing::Test::HasFatalFailure()) return;
  for (const auto& [edge, pause] : pause_after) {
    if (edge + 1 >= static_cast<std::uint64_t>(pos_of_edge.size())) break;
    const std::size_t p = pos_of_edge[edge] % 256;
    const int at = p == 255 ? 0 : p < 3 ? static_cast<int>(p) + 1 : p >= 8 ? kMidPage : -1;
    if (at < 0) continue;
    out[{at, pause}].push_back(static_cast<int>(pos_of_edge[edge + 1] - pos_of_edge[edge] - 1));
  }
  // The cable against the handshake writes: the byte on the lines at its write, put there
  // 4 cycles before it at the least, and how long it stays.
  std::size_t l = 0;
  for (std::size_t k = 0; k < track_host::kStreamBytes; ++k) {
    while (l + 1 < levels.size() && levels[l + 1].first <= t[k]) ++l;
    ASSERT_EQ(levels[l].second, r.bytes[k]) << k;
    ASSERT_GE(t[k] - levels[l].first, 4 * emu::kTicksPerCycle1MHz) << k;
    if (l + 1 < levels.size()) min_hold = std::min(min_hold, cycles(levels[l + 1].first - t[k]));
  }
}

struct PauseRow {
  int density;  // -1: as uploaded
  int byte_time;
  // The polls the first data path's same-page and new-page returns enter at.
  int entry, new_page_entry;
};

// The pause that gives a filler byte, counted on the read loop's layout: the first data path
// takes 24 cycles from the poll that sees a byte-ready to the poll its return enters at;
// poll 10 begins 2 cycles a poll later for polls `entry` to 7, plus the filler steps before
// it (X := $FF, poll 8, A := A XOR $FF, poll 9, the data register store: 12 cycles). A
// byte-ready seen by poll 10 is no filler: one a cycle later is at some positions of the
// previous byte-ready against its poll, two cycles later at all. After the last byte of a
// page the count of the page costs 7 cycles more (the same-page branch not taken, the page
// decrement, the taken new-page branch), from the new-page return's entry.
std::pair<int, int> pause_from_layout(int entry, int page_cost = 0) {
  const int poll10 = 24 + 2 * (8 - entry) + 12 + page_cost;
  return {poll10 + 1, poll10 + 2};
}

// Lowest pause with a filler byte at any position, and lowest from which every pause gave one.
std::pair<int, int> thresholds(const PauseResults& res, int at) {
  int lo = 0, hi = 0;
  for (const auto& [key, fillers] : res) {
    if (key.first != at) continue;
    const bool any = std::any_of(fillers.begin(), fillers.end(), [](int f) { return f > 0; });
    const bool all = std::all_of(fillers.begin(), fillers.end(), [](int f) { return f > 0; });
    if (any && lo == 0) lo = key.second;
    if (!all) {
      hi = 0;
    } else if (hi == 0) {
      hi = key.second;
    }
  }
  return {lo, hi};
}

TEST_P(TrackTiming, PauseThatGivesTheFirstFillerByteMatchesTheLoopsLayout) {
  for (const PauseRow row : {PauseRow{-1, 32, 1, 1}, PauseRow{0, 32, 1, 2}, PauseRow{1, 30, 3, 4},
                             PauseRow{2, 28, 4, 5}, PauseRow{3, 26, 5, 6}}) {
    SCOPED_TRACE(row.density);
    track_host::ScriptedDisk* disk = start_on_scripted_disk();
    if (row.density >= 0) set_density(fd, static_cast<unsigned char>(row.density));
    PauseResults res;
    int min_hold = 1 << 30;
    for (int seed = 0; seed < 16; ++seed) {
      run_paused_stream(*this, *rig_, *disk, row.byte_time, seed, res, min_hold);
      if (HasFatalFailure()) return;
    }
    // Every class has each pause several times, the shortest never giving a filler byte.
    for (int at : {0, 1, 2, 3, kMidPage}) {
      for (int p = row.byte_time + 4; p <= row.byte_time + 30; ++p) {
        EXPECT_GE((res[{at, p}].size()), 2u) << at << " " << p;
      }
      EXPECT_EQ(thresholds(res, at).first > row.byte_time + 4, true) << at;
    }
    const auto mid = thresholds(res, kMidPage);
    const auto page = thresholds(res, 0);
    std::printf(
        "v %d: mid-page %d to %d, after a page's last byte %d to %d, then %d to %d, %d to "
        "%d, %d to %d; data held %d cycles at least after its handshake\n",
        row.density, mid.first, mid.second, page.first, page.second, thresholds(res, 1).first,
        thresholds(res, 1).second, thresholds(res, 2).first, thresholds(res, 2).second,
        thresholds(res, 3).first, thresholds(res, 3).second, min_hold);
    EXPECT_EQ(mid, pause_from_layout(row.entry)) << "mid-page";
    EXPECT_EQ(page, pause_from_layout(row.new_page_entry, 7)) << "after a page";
    // Five byte times at density 3 without a byte-ready: four filler bytes.
    if (row.density == 3) {
      const std::vector<int>& five = res[std::make_pair(kMidPage, 130)];
      EXPECT_FALSE(five.empty());
      EXPECT_EQ(five, std::vector<int>(five.size(), 4));
    }
    testsupport::close_current_rig(rig_);
  }
}

// A byte-ready that comes while the loop is at poll 9 or 10 is taken by the second data path,
// which leaves out the first path's EOR: 22 cycles from the poll to the entry poll instead of
// 24. The pause after such a byte that gives a filler byte is therefore 2 cycles shorter.
std::pair<int, int> pause_after_second_path(int entry) {
  const auto first = pause_from_layout(entry);
  return {first.first - 2, first.second - 2};
}

// How the byte before a pause came: at the stream's byte time (taken by the first data path
// at one of polls 1 to 7), or late by a pause that puts its byte-ready at the start of poll 9
// or of poll 10 (6 cycles apart), where no filler byte is due yet.
enum class Lead { kByteTime, kPoll9, kPoll10 };

// Filler bytes a stream gave after each pause, by how the byte before the pause came.
using LeadResults = std::map<Lead, PauseResults>;

// Feeds command 4 a stream of byte-ready edges at `byte_time` cycles in which, now and then in
// the middle of a page, one byte comes by a lead of the three kinds and the next after a pause
// of `byte_time` + 4 to + 30 cycles; records the filler bytes of each such pause, and checks
// that no lead gave a filler byte of its own.
void run_led_pauses(TrackTiming& fx, emu::Rig& rig, track_host::ScriptedDisk& disk, int byte_time,
                    int entry, int seed, LeadResults& out) {
  const emu::Tick bt = static_cast<emu::Tick>(byte_time) * emu::kTicksPerCycle1MHz;
  const int poll10 = pause_from_layout(entry).first - 1;
  const auto lead_cycles = [&](Lead l) {
    return l == Lead::kByteTime ? byte_time : l == Lead::kPoll9 ? poll10 - 6 : poll10;
  };
  struct Pair {
    Lead lead;
    int pause;
  };
  std::map<std::uint64_t, Pair> pairs;  // index of the edge the lead ends at
  track_host::TrackRead r;
  fx.toggles_of(4, r, [&](ClkChanges& clk) {
    std::uint64_t last = 0;
    int trial = seed * 11, moves = seed;
    disk.start(rig.now() + 40 * emu::kTicksPerMicrosecond,
               [&, last, trial, moves](std::uint64_t i, emu::Tick) mutable {
                 const std::size_t pos = clk.update().size() % 256;
                 if (i == last + 1 && last != 0) {  // the lead has ended at edge i: now the pause
                   return static_cast<emu::Tick>(pairs[i].pause) * emu::kTicksPerCycle1MHz;
                 }
                 emu::Tick gap = bt;
                 // After each pair the byte-ready moves by a few ticks against the 2-cycle polls.
                 if (i == last + 2 && last != 0) gap += static_cast<emu::Tick>((moves++ * 5) % 32);
                 if (i < last + 12 || pos < 8 || pos > 236) return gap;
                 const Lead lead = static_cast<Lead>(trial % 3);
                 const int pause = byte_time + 4 + (trial / 3) % 27;
                 ++trial;
                 last = i;
                 pairs[i + 1] = {lead, pause};
                 return static_cast<emu::Tick>(lead_cycles(lead)) * emu::kTicksPerCycle1MHz;
               });
  });
  disk.stop();
  ASSERT_EQ(r.ack, 0);
  std::vector<std::size_t> pos_of_edge;
  edge_positions(r.bytes, pos_of_edge);
  if (::testing::Test::HasFatalFailure()) return;
  for (const auto& [edge, pair] : pairs) {
    if (edge + 1 >= pos_of_edge.size()) break;
    ASSERT_EQ(pos_of_edge[edge], pos_of_edge[edge - 1] + 1) << "a lead gave a filler byte";
    out[pair.lead][{kMidPage, pair.pause}].push_back(
        static_cast<int>(pos_of_edge[edge + 1] - pos_of_edge[edge] - 1));
  }
}

TEST_P(TrackTiming, PauseAfterAByteOfTheSecondDataPathIsTwoCyclesShorter) {
  for (const PauseRow row : {PauseRow{-1, 32, 1, 1}, PauseRow{3, 26, 5, 6}}) {
    SCOPED_TRACE(row.density);
    track_host::ScriptedDisk* disk = start_on_scripted_disk();
    if (row.density >= 0) set_density(fd, static_cast<unsigned char>(row.density));
    LeadResults res;
    for (int seed = 0; seed < 6; ++seed) {
      run_led_pauses(*this, *rig_, *disk, row.byte_time, row.entry, seed, res);
      if (HasFatalFailure()) return;
    }
    for (const Lead lead : {Lead::kByteTime, Lead::kPoll9, Lead::kPoll10}) {
      for (int p = row.byte_time + 4; p <= row.byte_time + 30; ++p) {
        EXPECT_GE((res[lead][{kMidPage, p}].size()), 2u) << static_cast<int>(lead) << " " << p;
      }
    }
    const auto first = thresholds(res[Lead::kByteTime], kMidPage);
    const auto poll9 = thresholds(res[Lead::kPoll9], kMidPage);
    const auto poll10 = thresholds(res[Lead::kPoll10], kMidPage);
    std::printf(
        "v %d: after a byte of the first data path %d to %d, of the second (poll 9) %d "
        "to %d, (poll 10) %d to %d\n",
        row.density, first.first, first.second, poll9.first, poll9.second, poll10.first,
        poll10.second);
    EXPECT_EQ(first, pause_from_layout(row.entry));
    EXPECT_EQ(poll9, pause_after_second_path(row.entry));
    EXPECT_EQ(poll10, pause_after_second_path(row.entry));
    testsupport::close_current_rig(rig_);
  }
}

TEST_P(TrackTiming, SelectDensityRewritesTheSixReturnDisplacements) {
  start();
  set_density(fd, 3);  // $B9
  send_vesk_cmd(fd, CMD_DUMP_MEMORY, nullptr, 0);
  std::vector<unsigned char> dump(1281);
  burst_read_n(fd, dump.data(), static_cast<unsigned>(dump.size()));
  // The read loop: the program's one run of seven "BVS" polls (opcode $70).
  std::size_t loop = 0;
  for (std::size_t i = 0; i + 14 < 1280 && loop == 0; ++i) {
    bool polls = true;
    for (int k = 0; k < 7; ++k) polls = polls && dump[i + 2 * k] == 0x70;
    if (polls) loop = i;
  }
  ASSERT_NE(loop, 0u);
  const std::pair<int, int> want[] = {{32, 0xEB}, {38, 0xE7}, {53, 0xD2},
                                      {57, 0xD0}, {72, 0xBF}, {76, 0xBD}};
  for (const auto& [offset, value] : want) EXPECT_EQ(dump[loop + offset], value) << offset;
}

INSTANTIATE_TEST_SUITE_P(BothDrives, TrackTiming, testsupport::both_models(),
                         testsupport::ModelName());

}  // namespace
