// Timing of the index-hole programs on a scripted seam: where read_track_from_index polls
// for the first byte-ready after the index edge and when it enters its read loop, the same
// stream as floppycode1541's read loop for the same byte-ready signals, and the density codes
// of map_track_density for byte periods of 20 to 37 cycles.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "drive_models.h"
#include "ihs_host.h"
#include "index_seam.h"

namespace {

using emu::DriveModel;
using emu::Tick;
using ihs_host::IndexSeam;

constexpr Tick kCycle = emu::kTicksPerCycle1MHz;
constexpr Tick kMs = emu::kTicksPerMillisecond;

class IhsTiming : public ::testing::TestWithParam<DriveModel> {
 public:
  void TearDown() override {
    if (rig_) testsupport::close_current_rig(rig_);
  }
  // A rig whose disk is an IndexSeam, with the program of `ihs` (else floppycode1541/1571).
  void start(bool ihs) {
    if (rig_) testsupport::close_current_rig(rig_);
    emu::RigOptions o;
    o.model = GetParam();
    o.disk_port = [this] {
      auto d = std::make_unique<IndexSeam>();
      seam_ = d.get();
      return d;
    };
    rig_ = ihs ? ihs_host::start_program(std::move(o)) : testsupport::start_program(std::move(o));
  }
  std::unique_ptr<emu::Rig> rig_;
  IndexSeam* seam_ = nullptr;
};

// The read that found the index edge, from the seam's report of every VIA2 read: the first
// one to see the line at 0 after one saw it at 1. Its BIT began three cycles before the
// cycle that reads the port, and the port is sampled 2 ticks before that cycle ends.
struct EdgeRead {
  bool seen_high = false;
  std::optional<Tick> bit_start;
  Tick sample = 0;
  void see(Tick at, bool line) {
    if (line) seen_high = true;
    if (!line && seen_high && !bit_start) {
      sample = at;
      bit_start = at - (kCycle - 2) - 3 * kCycle;
    }
  }
};

// read_track_from_index with one byte-ready `d` cycles after the start of the read that found the
// edge, SYNC under the head or not. The tick of the handshake write that sends that byte, in cycles
// from the same read; nullopt when the byte was not sent.
std::optional<int> first_byte_after_edge(IhsTiming& fx, bool sync, int d) {
  IndexSeam& seam = *fx.seam_;
  EdgeRead edge;
  seam.set_line(false);
  seam.set_sync(sync);
  send_vesk_cmd(fd, CMD_READ_TRACK_FROM_INDEX, nullptr, 0);
  EXPECT_EQ(burst_read(fd), 0x31);
  const Tick now = fx.rig_->now();
  const Tick fall = now + 2 * kMs;
  seam.toggle_line_at(now + 1 * kMs);  // 0 -> 1
  seam.toggle_line_at(fall);           // 1 -> 0: the index edge
  seam.on_read = [&](Tick sample, bool line) {
    const bool before = edge.bit_start.has_value();
    edge.see(sample, line);
    if (!before && edge.bit_start) seam.edge_at(*edge.bit_start + static_cast<Tick>(d) * kCycle);
  };
  fx.rig_->record_lines(true);
  std::vector<std::uint8_t> bytes(track_host::kStreamBytes);
  const int moved = burst_read_track(fd, bytes.data(), static_cast<unsigned>(bytes.size()));
  fx.rig_->record_lines(false);
  seam.on_read = {};
  EXPECT_EQ(moved, static_cast<int>(track_host::kStreamBytes));
  EXPECT_TRUE(edge.bit_start.has_value());
  // The edge is found by the first test that reads the port after the line fell: within the
  // 7 cycles of one test, whatever passes of the wait the rig ran at once.
  EXPECT_GE(edge.sample, fall);
  EXPECT_LT(edge.sample - fall, 7 * kCycle);
  const std::vector<Tick> clk = ihs_host::clk_changes(*fx.rig_);
  const auto at = std::find(bytes.begin(), bytes.end(), track_host::ScriptedDisk::byte_of(0));
  if (at == bytes.end() || !edge.bit_start) return std::nullopt;
  return static_cast<int>((clk.at(static_cast<std::size_t>(at - bytes.begin())) - *edge.bit_start) /
                          kCycle);
}

// The poll moments, from the measurements: a byte-ready at d is taken by the first poll that
// begins at or after it, so the handshake time steps up right after each poll's moment.
std::vector<int> poll_moments(const std::map<int, std::optional<int>>& h) {
  std::vector<int> polls;
  for (auto it = h.begin(); std::next(it) != h.end(); ++it) {
    if (it->second && std::next(it)->second != it->second) polls.push_back(it->first);
  }
  return polls;
}

TEST_P(IhsTiming, ReadTrackFromIndexPollsAndEntersItsLoopAtFixedCyclesFromTheEdge) {
  for (const bool sync : {false, true}) {
    SCOPED_TRACE(sync ? "SYNC under the head" : "no SYNC");
    std::map<int, std::optional<int>> h;
    for (int d = 8; d <= 34; ++d) {
      start(true);
      ASSERT_EQ(ihs_host::command(CMD_ENABLE_INDEX_SENSOR), 0);
      h[d] = first_byte_after_edge(*this, sync, d);
    }
    const std::vector<int> polls = poll_moments(h);
    std::printf("%s: byte-ready first taken from cycle %d; polls at", sync ? "SYNC" : "no SYNC",
                std::find_if(h.begin(), h.end(), [](const auto& e) {
                  return e.second.has_value();
                })->first);
    for (int p : polls) std::printf(" %d", p);
    std::printf("; handshake %d cycles after the poll\n",
                polls.empty() ? -1 : *h[polls[0]] - polls[0]);
    ASSERT_GE(polls.size(), 4u);
    if (sync) {
      // The loop entered at 20: its polls 1, 2, 3 at 20, 22, 24.
      EXPECT_EQ(std::vector<int>(polls.begin(), polls.begin() + 3), (std::vector<int>{20, 22, 24}));
    } else {
      // The four start polls at 17, 19, 21, 23, the loop's poll 1 at 28, poll 2 at 30.
      EXPECT_EQ(std::vector<int>(polls.begin(), polls.begin() + 6),
                (std::vector<int>{17, 19, 21, 23, 28, 30}));
    }
    // Start polls and loop polls lead to the same data path: the same time to the write.
    for (int p : polls) EXPECT_EQ(*h[p] - p, *h[polls[0]] - polls[0]) << p;
    // A byte-ready before the flag is cleared is dropped with the byte in the latch.
    EXPECT_FALSE(h.begin()->second.has_value());
  }
}

// The stream of a read loop for byte-ready edges at `offsets` (cycles) after the moment the
// poll that takes the first of them begins: each stream byte with its handshake write, in
// cycles from that moment. `first_poll` finds that moment from the reads the seam reports;
// the first edge comes `first_edge_shift` cycles from it (earlier when a wait sees it before
// the poll).
struct Timed {
  std::uint8_t byte;
  int at;
  bool operator==(const Timed&) const = default;
};

std::vector<Timed> timed_stream(IhsTiming& fx, unsigned char cmd, const std::vector<int>& offsets,
                                int first_edge_shift,
                                const std::function<std::optional<Tick>(Tick, bool)>& first_poll) {
  IndexSeam& seam = *fx.seam_;
  std::optional<Tick> origin;
  seam.on_read = [&](Tick sample, bool line) {
    if (origin) return;
    origin = first_poll(sample, line);
    if (!origin) return;
    for (int off : offsets)
      seam.edge_at(*origin + static_cast<Tick>(off == 0 ? first_edge_shift : off) * kCycle);
  };
  send_vesk_cmd(fd, cmd, nullptr, 0);
  burst_read(fd);
  const Tick now = fx.rig_->now();
  seam.toggle_line_at(now + 1 * kMs);
  seam.toggle_line_at(now + 2 * kMs);
  fx.rig_->record_lines(true);
  std::vector<std::uint8_t> bytes(track_host::kStreamBytes);
  burst_read_track(fd, bytes.data(), static_cast<unsigned>(bytes.size()));
  fx.rig_->record_lines(false);
  seam.on_read = {};
  std::vector<Timed> out;
  const std::vector<Tick> clk = ihs_host::clk_changes(*fx.rig_);
  if (!origin || clk.size() < bytes.size()) return out;
  for (std::size_t i = 0; i < 600; ++i) {
    out.push_back({bytes[i], static_cast<int>((static_cast<std::int64_t>(clk[i]) -
                                               static_cast<std::int64_t>(*origin)) /
                                              static_cast<std::int64_t>(kCycle))});
  }
  return out;
}

TEST_P(IhsTiming, ReadLoopSendsTheSameBytesAtTheSameMomentsAsFloppycode1541s) {
  // Edges at the byte time of density 2, then pauses of 33 to 60 cycles (filler bytes), and
  // after a run the last byte of a page followed by a pause.
  std::vector<int> offsets{0};
  for (int i = 1; i < 400; ++i)
    offsets.push_back(offsets.back() + (i % 9 == 0 ? 33 + (i * 7) % 28 : 28));
  for (const bool after_select : {false, true}) {
    SCOPED_TRACE(after_select ? "after select_density 2" : "as uploaded");
    // floppycode1541's read_track_sync over a SYNC mark: its stream start reads $1C01, clears
    // V and waits with a 3-cycle BVC from 6 cycles after the read's start; an edge placed
    // where a BVC begins is seen there, and poll 1 takes it 2 cycles later.
    start(false);
    motor_on(fd);
    if (after_select) set_density(fd, 2);
    seam_->set_sync(true);
    int reads = 0;
    const std::vector<Timed> plain =
        timed_stream(*this, 4, offsets, -2, [&](Tick sample, bool) -> std::optional<Tick> {
          if (++reads < 2) return std::nullopt;  // the SYNC test, then the read of $1C01
          return sample - (kCycle - 2) - 3 * kCycle + (6 + 3 * 5) * kCycle + 2 * kCycle;
        });
    // read_track_from_index with SYNC under the head at the edge: poll 1 at 20 cycles; after
    // select_density 2 the SYNC start enters at X := $FF and poll 8 comes at 22. Either
    // poll takes the first edge into the data path, as poll 1 does in floppycode1541.
    start(true);
    motor_on(fd);
    if (after_select) set_density(fd, 2);
    ASSERT_EQ(ihs_host::command(CMD_ENABLE_INDEX_SENSOR), 0);
    seam_->set_line(false);
    seam_->set_sync(true);
    EdgeRead edge;
    const std::vector<Timed> ihs =
        timed_stream(*this, CMD_READ_TRACK_FROM_INDEX, offsets, 0,
                     [&](Tick sample, bool line) -> std::optional<Tick> {
                       edge.see(sample, line);
                       if (!edge.bit_start) return std::nullopt;
                       return *edge.bit_start + (after_select ? 22 : 20) * kCycle;
                     });
    ASSERT_EQ(plain.size(), 600u);
    ASSERT_EQ(ihs.size(), 600u);
    // From the first byte's handshake on, with the first edge taken at poll 1 in both.
    const auto first = [](const std::vector<Timed>& s) {
      return std::find_if(s.begin(), s.end(), [](const Timed& t) { return t.byte == 0; });
    };
    const auto p0 = first(plain), i0 = first(ihs);
    ASSERT_NE(p0, plain.end());
    ASSERT_NE(i0, ihs.end());
    const std::vector<Timed> a(p0, p0 + 500), b(i0, i0 + 500);
    int fillers = 0;
    for (std::size_t k = 0; k < a.size(); ++k) {
      ASSERT_EQ(a[k], b[k]) << "stream byte " << k << " after the first: " << int(a[k].byte)
                            << " at " << a[k].at << " against " << int(b[k].byte) << " at "
                            << b[k].at;
      fillers += a[k].byte == track_host::kFiller;
    }
    std::printf("%s: 500 bytes equal in value and moment, %d of them filler bytes\n",
                after_select ? "density 2" : "as uploaded", fillers);
    EXPECT_GT(fillers, 10);
  }
}

// map_track_density on a scripted revolution: one SYNC mark counted between two index
// edges, a SYNC mark, then byte-ready edges every `period` cycles: the codes it sends.
std::vector<std::uint8_t> codes_for_period(IhsTiming& fx, int period, int edges) {
  IndexSeam& seam = *fx.seam_;
  seam.set_line(false);
  seam.set_sync(false);
  const ihs_host::MapResult m = [&] {
    const Tick now = fx.rig_->now() + 20 * kMs;  // after the start byte's handshake
    seam.toggle_line_at(now + 1 * kMs);          // 0 -> 1
    seam.toggle_line_at(now + 2 * kMs);          // the edge: the count begins
    seam.toggle_sync_at(now + 4 * kMs);          // the one SYNC mark of the revolution
    seam.toggle_sync_at(now + 5 * kMs);
    seam.toggle_line_at(now + 6 * kMs);
    seam.toggle_line_at(now + 10 * kMs);  // the next edge: the count ends
    seam.toggle_line_at(now + 11 * kMs);
    seam.toggle_sync_at(now + 12 * kMs);  // the SYNC mark the measurement starts from
    seam.toggle_sync_at(now + 13 * kMs);
    for (int i = 0; i < edges; ++i)
      seam.edge_at(now + 13 * kMs + static_cast<Tick>(40 + i * period) * kCycle);
    return ihs_host::map_track_density(*fx.rig_, 40 * kMs);
  }();
  EXPECT_EQ(m.start, 0x1F);
  EXPECT_EQ(m.ack, 0);
  EXPECT_EQ(ihs_host::peek(0x00CC), 0);
  return m.stream;
}

TEST_P(IhsTiming, DensityCodesFollowTheBytePeriodInStepsOfTwoCycles) {
  // 24 or less: 5; 26: 4; 28: 3; 30: 2; 32: 1; 34: 0; later: no code, the block ends.
  const auto code_of_even = [](int p) { return p <= 24 ? 5 : p <= 34 ? 5 - (p - 24) / 2 : -1; };
  constexpr int kEdges = 30;
  // Below 24 cycles a byte-ready can come while the code of the one before goes out and is
  // taken together with the next: only 20 and 22 of those, to show they still give 5.
  for (int period : {20, 22, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37}) {
    SCOPED_TRACE(period);
    start(true);
    ASSERT_EQ(ihs_host::command(CMD_ENABLE_INDEX_SENSOR), 0);
    const std::vector<std::uint8_t> s = codes_for_period(*this, period, kEdges);
    ASSERT_GE(s.size(), 2u);
    EXPECT_EQ(s[s.size() - 2], 0xFF) << "the gap after the last byte";
    EXPECT_EQ(s.back(), 0x55);
    const std::vector<std::uint8_t> codes(s.begin(), s.end() - 2);
    std::set<int> seen(codes.begin(), codes.end());
    std::printf("period %d:", period);
    for (int c : seen)
      std::printf(" %d x%ld", c, static_cast<long>(std::count(codes.begin(), codes.end(), c)));
    std::printf("%s\n", codes.empty() ? " none" : "");
    if (period % 2 == 0) {
      // The first code is timed from the reference's 3-cycle wait rather than a 2-cycle
      // poll: it may come one step higher (at 36, a 0 before the gap).
      const int want = code_of_even(period);
      if (want < 0) {
        EXPECT_LE(codes.size(), 1u);
        if (!codes.empty()) {
          EXPECT_EQ(codes[0], 0);
        }
        continue;
      }
      ASSERT_FALSE(codes.empty());
      if (period >= 24) {
        ASSERT_EQ(codes.size(), static_cast<std::size_t>(kEdges - 1));
      }
      EXPECT_TRUE(codes[0] == want || codes[0] == want + 1) << int(codes[0]);
      for (std::size_t i = 1; i < codes.size(); ++i) EXPECT_EQ(codes[i], want) << i;
    } else {
      const int lo = code_of_even(period + 1), hi = code_of_even(period - 1);
      for (std::size_t i = 1; i < codes.size(); ++i) {
        EXPECT_TRUE(codes[i] == hi || codes[i] == lo) << i << ": " << int(codes[i]);
      }
      if (lo >= 0) {
        EXPECT_EQ(codes.size(), static_cast<std::size_t>(kEdges - 1));
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(BothDrives, IhsTiming, testsupport::both_models(),
                         testsupport::ModelName());

}  // namespace
