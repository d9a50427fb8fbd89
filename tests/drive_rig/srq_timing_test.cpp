// The full SRQ program's stream loops timed on the rig at 2 MHz, with a scripted byte-ready
// seam: the read loop's filler period and its period when every first poll finds a byte, for
// each row of the read timing; the write loop's pass, where its test for the next byte lies
// after the store, and the host's window per byte, from every start phase.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <vector>

#include "srq_host.h"

namespace {

constexpr emu::Tick kCycle = emu::kTicksPerCycle2MHz;

class SrqTiming : public ::testing::Test {
 protected:
  void TearDown() override {
    if (rig_) testsupport::close_current_rig(rig_);
  }
  void start() {
    rig_ = srq_host::start_program(srq_host::recording_disk(&disk_));
    motor_on(fd);
  }
  std::unique_ptr<emu::Rig> rig_;
  srq_host::RecordingDisk* disk_ = nullptr;
};

// Where each byte of a stream from the drive begins: the first SRQ fall after a pause of the
// shift clock (inside a byte it falls every 4 cycles, between bytes it rests 11 or more).
std::vector<emu::Tick> byte_starts(const std::vector<emu::LineChange>& changes) {
  std::vector<emu::Tick> starts;
  bool low = false;
  emu::Tick last_change = 0;
  for (const emu::LineChange& c : changes) {
    const bool now_low = (c.low & emu::kIecSrq) != 0;
    if (now_low == low) continue;
    if (now_low && (starts.empty() || c.tick - last_change > 6 * kCycle)) starts.push_back(c.tick);
    low = now_low;
    last_change = c.tick;
  }
  return starts;
}

struct ReadRow {
  int density;  // -1: as uploaded
  int filler_period;
  int byte_period;  // every first poll finds a byte
};

// The SDR write starts the shift at the CIA's next timer-A underflow, every 2 cycles: an odd
// period shows as the two even ones around it, in turn; the mean over the stream is exact.
void expect_period(const std::vector<emu::Tick>& starts, int period, const char* what) {
  ASSERT_GE(starts.size(), track_host::kStreamBytes) << what;
  std::map<int, int> seen;
  for (std::size_t i = 1; i < track_host::kStreamBytes; ++i) {
    seen[static_cast<int>((starts[i] - starts[i - 1]) / kCycle)]++;
  }
  const double mean = double(starts[track_host::kStreamBytes - 1] - starts[0]) / kCycle /
                      double(track_host::kStreamBytes - 1);
  std::printf("  %s: mean %.3f cycles, periods", what, mean);
  for (const auto& [p, n] : seen) std::printf(" %d x%d", p, n);
  std::printf("\n");
  EXPECT_NEAR(mean, period, 0.01) << what;
  for (const auto& [p, n] : seen) EXPECT_LE(std::abs(p - period), 1) << what;
}

TEST_F(SrqTiming, ReadLoopPeriodsOfEveryRowOfTheReadTiming) {
  for (const ReadRow row : {ReadRow{-1, 73, 43}, ReadRow{0, 68, 50}, ReadRow{1, 60, 48},
                            ReadRow{2, 56, 50}, ReadRow{3, 52, 46}}) {
    SCOPED_TRACE(row.density);
    start();
    if (row.density >= 0) set_density(fd, static_cast<unsigned char>(row.density));
    std::printf("read timing %d:\n", row.density);
    for (bool bytes : {false, true}) {
      send_vesk_cmd(fd, CMD_READ_TRACK_NOWAIT, nullptr, 0);
      ASSERT_EQ(burst_read(fd), 0x31);
      // A byte-ready every 2 cycles: each read of $1C01 frees the latch, and the next edge
      // sets it again before any poll can come.
      if (bytes)
        disk_->script().start(rig_->now(), [](std::uint64_t, emu::Tick) { return 2 * kCycle; });
      rig_->record_lines(true);
      std::vector<unsigned char> stream(track_host::kStreamBytes);
      const int moved = burst_read_track(fd, stream.data(), track_host::kStreamBytes);
      rig_->record_lines(false);
      disk_->script().stop();
      ASSERT_EQ(moved, static_cast<int>(track_host::kStreamBytes));
      ASSERT_EQ(rig_->link_trace().back().byte, 0);
      const std::size_t fillers =
          static_cast<std::size_t>(std::count(stream.begin(), stream.end(), 0xFF));
      EXPECT_EQ(fillers, bytes ? 0u : track_host::kStreamBytes);
      expect_period(byte_starts(rig_->line_changes()), bytes ? row.byte_period : row.filler_period,
                    bytes ? "every poll finds a byte" : "filler");
    }
    testsupport::close_current_rig(rig_);
  }
}

// Byte-ready edges every `period` ticks from `first` on.
void byte_ready_every(srq_host::RecordingDisk& d, emu::Tick first, emu::Tick period) {
  d.script().start(first, [period](std::uint64_t, emu::Tick) { return period; });
}

// What a write stream of `n` distinct bytes did: the bytes stored into $1C01 (in order, with
// their ticks) and the drive's CLK changes.
struct WriteRun {
  int ack = -1;
  std::vector<srq_host::RecordingDisk::Store> stores;
  std::vector<emu::Tick> toggles;
  std::vector<std::uint8_t> sent;
  // How many of the stream's bytes reached $1C01, in order from the first.
  std::size_t written() const {
    std::size_t k = 0;
    for (const auto& s : stores) {
      if (k < sent.size() && s.byte == sent[k]) ++k;
    }
    return k;
  }
};

WriteRun write_stream(emu::Rig& rig, srq_host::RecordingDisk& disk, std::size_t n, emu::Tick delay,
                      emu::Tick first_ready, emu::Tick ready_period) {
  const unsigned char sel[] = {3, 0x00};  // no index, no SYNC wait
  send_vesk_cmd(fd, CMD_SRQ_WRITE_TRACK, sel, 2);
  WriteRun r;
  for (std::size_t i = 0; i < n; ++i) r.sent.push_back(static_cast<std::uint8_t>(0x11 + 7 * i));
  byte_ready_every(disk, rig.now() + first_ready, ready_period);
  const std::size_t before = disk.stores().size();
  r.ack = srq_host::run_exchange(
              rig, srq_host::delayed_stream(rig.adapter(), r.sent, std::vector<emu::Tick>(n, delay),
                                            r.toggles))
              .value_or(-1);
  disk.script().stop();
  r.stores.assign(disk.stores().begin() + static_cast<long>(before), disk.stores().end());
  return r;
}

struct WriteRow {
  int density;
  int byte_time;  // cycles of the disk's byte at 2 MHz
  int pass;       // a pass of the loop without its wait for byte-ready
  int test;       // the test for the next byte, after the store
  int window;     // the host's window per byte in steady writing
};
// The window, counted on the loop: from the CLK change (the write of STA $1800) to the store
// of the byte taken with it are LDX $400C, the wait's BIT and BMI and the STX (14 cycles), and
// from the store to the test's read of $400D the 42/38/34/30 cycles: the byte time less 8.
// Writing at the byte time the loop waits for byte-ready in every pass, and the passes after
// a short wait leave the host exactly that.
constexpr WriteRow kWriteRows[] = {
    {0, 64, 62, 42, 56}, {1, 60, 58, 38, 52}, {2, 56, 54, 34, 48}, {3, 52, 50, 30, 44}};

// The 8th rising SRQ edge of a byte the host starts `delay` after the drive's CLK change: the
// byte's bits take 2 µs each, the last rises 1 µs into its bit.
constexpr emu::Tick kLastEdge = 15 * emu::kTicksPerMicrosecond;

TEST_F(SrqTiming, WriteLoopPassAndTestAfterTheStore) {
  for (const WriteRow row : kWriteRows) {
    SCOPED_TRACE(row.density);
    start();
    set_density(fd, static_cast<unsigned char>(row.density));
    // Byte-ready every 2 cycles: the loop never waits for it.
    const WriteRun r = write_stream(*rig_, *disk_, 24, 0, 0, 2 * kCycle);
    ASSERT_EQ(r.ack, 0);
    ASSERT_EQ(r.written(), r.sent.size());
    std::map<int, int> passes;
    for (std::size_t i = 2; i < r.sent.size(); ++i) {
      passes[static_cast<int>((r.stores[i].tick - r.stores[i - 1].tick) / kCycle)]++;
    }
    EXPECT_EQ(passes, (std::map<int, int>{{row.pass, static_cast<int>(r.sent.size()) - 2}}));
    // The test's place: the latest delay after a CLK change at which the next byte is still
    // taken, against the store that follows the change. Every delay is a whole number of
    // ticks, so this finds the edge to the tick.
    emu::Tick lo = 0, hi = 40 * emu::kTicksPerMicrosecond;  // lo taken, hi not
    while (hi - lo > 1) {
      const emu::Tick mid = (lo + hi) / 2;
      const WriteRun t = write_stream(*rig_, *disk_, 8, mid, 0, 2 * kCycle);
      ASSERT_EQ(t.ack, 0);
      (t.written() == t.sent.size() ? lo : hi) = mid;
    }
    const WriteRun edge = write_stream(*rig_, *disk_, 8, lo, 0, 2 * kCycle);
    ASSERT_EQ(edge.written(), edge.sent.size());
    // Toggle k (after byte k) comes before the store of byte k; byte k + 1 is tested next.
    const emu::Tick toggle_to_store = edge.stores[3].tick - edge.toggles[2];
    const double test_after_store = double(lo + kLastEdge - toggle_to_store) / kCycle;
    std::printf(
        "density %d: pass %d cycles, toggle to store %.1f, latest byte %.3f cycles after "
        "the toggle, test %.3f cycles after the store\n",
        row.density, passes.begin()->first, double(toggle_to_store) / kCycle,
        double(lo + kLastEdge) / kCycle, test_after_store);
    EXPECT_NEAR(test_after_store, row.test, 0.5);
    testsupport::close_current_rig(rig_);
  }
}

TEST_F(SrqTiming, HostWindowPerByteFromEveryStartPhase) {
  for (const WriteRow row : kWriteRows) {
    SCOPED_TRACE(row.density);
    start();
    set_density(fd, static_cast<unsigned char>(row.density));
    const emu::Tick byte_time = static_cast<emu::Tick>(row.byte_time) * kCycle;
    // The edge for each phase of the disk's byte-ready against the stream, a cycle apart over
    // one byte time: the latest delay at which every byte of a stream is taken.
    emu::Tick worst = ~emu::Tick{0}, best = 0;
    for (emu::Tick phase = 0; phase < byte_time; phase += kCycle) {
      emu::Tick lo = 0, hi = 40 * emu::kTicksPerMicrosecond;
      while (hi - lo > 1) {
        const emu::Tick mid = (lo + hi) / 2;
        const WriteRun t = write_stream(*rig_, *disk_, 16, mid, phase, byte_time);
        ASSERT_EQ(t.ack, 0);
        (t.written() == t.sent.size() ? lo : hi) = mid;
      }
      worst = std::min(worst, lo);
      best = std::max(best, lo);
    }
    const double window = double(worst + kLastEdge) / kCycle;
    std::printf("density %d: window per byte %.3f cycles from every phase (%.3f from the best)\n",
                row.density, window, double(best + kLastEdge) / kCycle);
    EXPECT_NEAR(window, row.window, 0.5);
    // At the edge every byte is written; a few cycles past it the command ends at that byte,
    // which is not written, and the acknowledge byte follows.
    const WriteRun at_edge = write_stream(*rig_, *disk_, 16, worst, 0, byte_time);
    EXPECT_EQ(at_edge.written(), at_edge.sent.size());
    const WriteRun late = write_stream(*rig_, *disk_, 16, worst + 4 * kCycle, 0, byte_time);
    EXPECT_EQ(late.ack, 0);
    EXPECT_LT(late.written(), late.sent.size());
    EXPECT_GE(late.written(), 1u);
    for (const auto& s : late.stores) {
      EXPECT_NE(s.byte, late.sent[late.written()]) << "the late byte reached $1C01";
    }
    EXPECT_FALSE(rig_->drive_error());
    testsupport::close_current_rig(rig_);
  }
}

}  // namespace
