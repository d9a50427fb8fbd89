// The SRQ test program's loopback commands on the rig, driven through the host drive module:
// the pacing of loopback_store (11) measured with streams at a fixed spacing, the spacing of
// loopback_send (4) measured on the lines, and the buffer's edge cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>

#include "session.h"

namespace {

using rigtest::Bytes;
using rigtest::Session;

constexpr emu::Tick kCycle = emu::kTicksPerCycle2MHz;

// How much of a stream the drive took: k when the buffer holds the first k bytes sent and its
// old contents behind them (the command ended after k bytes); -1 for any other contents
// (bytes lost or taken twice).
int taken(const Bytes& old, const Bytes& sent, const Bytes& got) {
  size_t k = 0;
  while (k < got.size() && k < sent.size() && got[k] == sent[k]) k++;
  for (size_t i = k; i < got.size(); i++)
    if (got[i] != old[i]) return -1;
  return (int)k;
}

// Stores streams at a fixed spacing and reads the buffer back with loopback_send.
class Pacing {
 public:
  explicit Pacing(unsigned density) {
    EXPECT_TRUE(s.started);
    EXPECT_EQ(set_bitrate(fd, (unsigned char)density), (int)density);
    buffer = s.fetch().bytes;
  }

  // One stream of 256 bytes, each unlike the byte it replaces, `spacing` cycles of the
  // 2 MHz clock from one byte's start to the next, its start delayed by `delay` ticks.
  int trial(int spacing, emu::Tick delay) {
    Bytes data(256);
    for (size_t i = 0; i < data.size(); i++) {
      data[i] = (unsigned char)rng();
      if (data[i] == buffer[i]) data[i] ^= 0xA5;
    }
    s.rig.set_write_stream_spacing((emu::Tick)spacing * kCycle);
    const int written = s.store(data, delay);
    s.rig.set_write_stream_spacing(0);
    rigtest::LoopbackBack back = s.fetch();
    // Whatever the stream did, the program must be back in its command loop.
    EXPECT_NE(written, 0) << "spacing " << spacing << " delay " << delay;
    EXPECT_EQ(back.first, 0x31);
    EXPECT_EQ(back.result, 256);
    EXPECT_FALSE(s.rig.drive_error());
    const int k = taken(buffer, data, back.bytes);
    buffer = back.bytes;
    return k;
  }

  Session s;
  Bytes buffer;
  std::minstd_rand rng{12345};
};

// Start delays of the stream, which move its first byte against the drive's wait for it: a
// 7-cycle loop, 56 ticks. What the drive makes of a stream depends on the 2 MHz cycle (8
// ticks) in which the first byte is complete; steps of 7 ticks over one turn of the loop meet
// every cycle of it.
std::vector<emu::Tick> phases() {
  std::vector<emu::Tick> d;
  for (emu::Tick t = 0; t < 56; t += 7) d.push_back(t);
  return d;
}

struct Window {
  int shortest;
  int longest;
};
// The spacings, in 2 MHz cycles, that the program is designed to take whole per density.
constexpr Window kDesigned[4] = {{34, 63}, {36, 59}, {38, 55}, {34, 51}};

class LoopbackStorePacing : public testing::TestWithParam<unsigned> {};

TEST_P(LoopbackStorePacing, WindowOfSpacingsTakenWhole) {
  const unsigned density = GetParam();
  Pacing p(density);
  ASSERT_TRUE(p.s.started);

  // A spacing is taken whole when it is whole from every start phase. The adapter's bit
  // time makes 32 cycles the closest spacing it can send.
  constexpr int kFrom = 32, kTo = 70;
  std::vector<bool> whole(kTo + 1, false);
  for (int spacing = kFrom; spacing <= kTo; spacing++) {
    bool all = true;
    for (emu::Tick delay : phases()) {
      const int k = p.trial(spacing, delay);
      if (k != 256) {
        all = false;
        // Too long a gap ends the command; what it took stays, the rest keeps its
        // old contents.
        if (spacing > kDesigned[density].longest) {
          EXPECT_GE(k, 1) << "spacing " << spacing << " delay " << delay;
        }
        break;
      }
    }
    whole[spacing] = all;
  }
  int shortest = -1, longest = -1;
  for (int spacing = kFrom; spacing <= kTo; spacing++) {
    if (whole[spacing]) {
      if (shortest < 0) shortest = spacing;
      longest = spacing;
    }
  }
  ASSERT_GE(shortest, 0) << "no spacing taken whole at density " << density;
  ASSERT_GT(shortest, kFrom) << "the adapter cannot send close enough to find the bound";
  for (int spacing = shortest; spacing <= longest; spacing++)
    EXPECT_TRUE(whole[spacing]) << "gap in the window at " << spacing;
  printf("measured: density %u takes %d-%d cycles whole\n", density, shortest, longest);
  EXPECT_EQ(shortest, kDesigned[density].shortest);
  EXPECT_EQ(longest, kDesigned[density].longest);
}

INSTANTIATE_TEST_SUITE_P(Density, LoopbackStorePacing, testing::Values(0u, 1u, 2u, 3u),
                         [](const testing::TestParamInfo<unsigned>& info) {
                           return "Density" + std::to_string(info.param);
                         });

TEST(LoopbackStore, AtDensity3Spacing51IsTakenWholeFromAnyPhaseAnd52IsNot) {
  Pacing p(3);
  ASSERT_TRUE(p.s.started);
  // Every tick of a whole turn of the 7-cycle wait loop.
  int whole52 = 0;
  for (emu::Tick delay = 0; delay < 56; delay++) {
    EXPECT_EQ(p.trial(51, delay), 256) << "51 cycles, start delayed " << delay << " ticks";
    const int k = p.trial(52, delay);
    if (k == 256) {
      whole52++;
    } else {
      // Ended, not garbled: what it took stays, the rest of the buffer is as it was.
      EXPECT_GE(k, 1) << "52 cycles, start delayed " << delay << " ticks";
    }
  }
  printf("measured: 52 cycles taken whole from %d of 56 start ticks\n", whole52);
  EXPECT_LT(whole52, 56) << "52 cycles taken whole from every phase";
}

Bytes random_bytes(size_t n, unsigned seed) {
  std::minstd_rand rng(seed);
  Bytes b(n);
  for (auto& v : b) v = (unsigned char)rng();
  return b;
}

TEST(LoopbackSend, BytesGoOut38CyclesApartBehindA31) {
  Session s;
  ASSERT_TRUE(s.started);
  const Bytes data = random_bytes(256, 7);
  ASSERT_EQ(s.store(data), 256);

  send_vesk_cmd(fd, CMD_LOOPBACK_SEND, nullptr, 0);
  std::uint8_t prev = s.rig.bus().low();
  s.rig.record_lines(true);
  const int first = burst_read(fd);
  Bytes got(256);
  const int result = burst_read_track(fd, got.data(), 256);
  s.rig.record_lines(false);
  EXPECT_EQ(first, 0x31);
  EXPECT_EQ(result, 256);
  EXPECT_EQ(got, data);

  // The start of every byte: the first falling edge of SRQ of each 8.
  std::vector<emu::Tick> falls;
  for (const emu::LineChange& c : s.rig.line_changes()) {
    if (!(prev & emu::kIecSrq) && (c.low & emu::kIecSrq)) falls.push_back(c.tick);
    prev = c.low;
  }
  ASSERT_EQ(falls.size(), 8u * (1 + 256 + 1)) << "$31, the stream, the acknowledge";
  for (size_t k = 1; k < 256; k++)
    EXPECT_EQ(falls[8 * (k + 1)] - falls[8 * k], 38 * kCycle) << "stream byte " << k;
  EXPECT_EQ(falls[8 * 256] - falls[8], 255 * 38 * kCycle);
}

TEST(LoopbackStore, LongStreamWrapsAndShortOneChangesOnlyItsPositions) {
  Session s;
  ASSERT_TRUE(s.started);
  const Bytes first = random_bytes(300, 1);
  ASSERT_EQ(s.store(first), 300);
  EXPECT_EQ(s.rig.drive().peek(0x0600), first[256]) << "byte 257 sits at $0600";
  Bytes wrapped(first.begin(), first.begin() + 256);
  std::copy(first.begin() + 256, first.end(), wrapped.begin());
  rigtest::LoopbackBack back = s.fetch();
  EXPECT_EQ(back.result, 256);
  EXPECT_EQ(back.bytes, wrapped);

  const Bytes shorter = random_bytes(100, 2);
  ASSERT_EQ(s.store(shorter), 100);
  Bytes expected = wrapped;
  std::copy(shorter.begin(), shorter.end(), expected.begin());
  s.rig.clear_trace();
  back = s.fetch();
  EXPECT_EQ(back.first, 0x31);
  EXPECT_EQ(back.result, 256);
  EXPECT_EQ(back.bytes, expected);
  size_t streamed = 0;
  for (const emu::LinkTraceEntry& e : s.rig.link_trace())
    streamed += (!e.to_drive && e.stream) ? 1 : 0;
  EXPECT_EQ(streamed, 256u) << "loopback_send sends the whole buffer";
}

TEST(LoopbackStore, RewritesItsBranchSoTheReadBackDiffersAtOffset175) {
  Session s;
  ASSERT_TRUE(s.started);
  ASSERT_EQ(set_bitrate(fd, 3), 3);
  testing::internal::CaptureStdout();
  const int before = verify_floppy(fd);
  const std::string before_out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(before, 1) << before_out;

  ASSERT_EQ(s.store(random_bytes(256, 3)), 256);
  testing::internal::CaptureStdout();
  const int after = verify_floppy(fd);
  const std::string after_out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(after, 0);
  EXPECT_EQ(after_out, "Testing code upload...diff: 175\ndone.\n");
  EXPECT_EQ(s.rig.drive().peek(0x03AF), 0x0C) << "density 3's entry of the write timing table";
}

}  // namespace
