// The disk behind VIA2 on both machines: a drive program waits for a SYNC, then for 256
// byte-ready signals (the V flag through SO, or on the 1571 VIA1 PA7), keeping the byte on
// VIA2 port A and the low byte of VIA1 timer 2 at each. The bytes are the track's own bytes
// after that SYNC, and the spacing the CPU sees is one byte time at the density.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "emu/disk/disk_mechanism.h"
#include "emu/disk/gcr.h"
#include "emu/disk/image.h"
#include "emu/iec/iec_bus.h"
#include "emu/disk/disk_port.h"
#include "emu/machine/machine.h"
#include "emu/memory_commands.h"
#include "test_programs.h"
#include "tests/emu/machine/drive_fixture.h"

namespace emu {
namespace {

enum class Wait { kOverflow, kPa7 };

struct WiringCase {
  const char* name;
  DriveModel model;
  const char* mode;  // DOS command that sets the clock, or "" (the 1541)
  Wait wait;
  ByteReadyLevel level_at_1mhz;
  int track;
};

constexpr std::uint16_t kBytes = 0x0500;

// The program at $0300 for a density (0..3) and a way of waiting (tests/programs/disk_reader.s):
// it stores the first 256 bytes of a data block after a SYNC mark at kBytes and pushes the low
// byte of VIA1 timer 2 at each.
std::vector<std::uint8_t> reader_program(int density, Wait wait) {
  const bool overflow = wait == Wait::kOverflow;
  return test_programs::with_byte(
      overflow ? test_programs::disk_reader_overflow : test_programs::disk_reader_pa7,
      overflow ? test_programs::disk_reader_overflow_motor_density
               : test_programs::disk_reader_pa7_motor_density,
      static_cast<std::uint8_t>(0x04 | (density << 5)));
}

void command(Machine& m, std::vector<std::uint8_t> bytes) { ASSERT_TRUE(m.dos().command(bytes)); }

void upload(Machine& m, std::uint16_t addr, const std::vector<std::uint8_t>& code) {
  for (const std::vector<std::uint8_t>& c : memory_write_commands(addr, code)) command(m, c);
}

class DiskWiring : public ::testing::TestWithParam<WiringCase> {};

TEST_P(DiskWiring, BytesAfterSyncAreTheTracksAndComeOneByteTimeApart) {
  const WiringCase& c = GetParam();
  const int density = zone_of_track(c.track);  // the density the track was written at
  const Disk disk = blank_disk("WIRING", 'W', '1');
  const Track& track = disk.track(2 * c.track);

  DiskMechanism drive;
  drive.insert(disk);
  IecBus bus;
  Machine m(c.model, bus, MachineOptions{.byte_ready_at_1mhz = c.level_at_1mhz}, &drive);
  drive.set_halftrack(2 * c.track);  // after the power-on step
  if (*c.mode) command(m, std::vector<std::uint8_t>(c.mode, c.mode + std::string(c.mode).size()));
  const bool fast = m.fast();
  upload(m, 0x0300, reader_program(density, c.wait));
  command(m, memory_execute_command(0x0300));
  m.run_until(m.now() + 60 * kTicksPerMillisecond);

  ASSERT_FALSE(m.stopped()) << m.stopped()->message;
  ASSERT_EQ(m.fast(), fast);
  ASSERT_EQ(drive.halftrack(), 2 * c.track);
  ASSERT_EQ(m.cpu_registers().x, 0) << "the program did not see 256 bytes";
  std::vector<std::uint8_t> got(256);
  for (int i = 0; i < 256; ++i) got[i] = m.peek(static_cast<std::uint16_t>(kBytes + i));

  // The bytes are those after one of the track's SYNC marks.
  bool found = false;
  for (const auto& after : bytes_after_syncs(track, 256)) found = found || after == got;
  EXPECT_TRUE(found) << "the stored bytes follow none of the track's SYNC marks";
  // And they decode to a data block: the marker, then the sector's bytes (all valid GCR).
  for (std::size_t g = 0; g + 5 <= got.size(); g += 5) {
    const auto plain = gcr_decode(std::span<const std::uint8_t, 5>(got.data() + g, 5));
    ASSERT_TRUE(plain.has_value()) << "group " << g / 5;
    if (g == 0) {
      EXPECT_EQ((*plain)[0], 0x07);
    }
  }

  // Timer 2 counts down once per cycle; the cycles between two reads of it are one byte time
  // (8 cells) at the density, give or take the wait loop's own length. The first byte's
  // read comes later after its wake-up than the loop's: spacings from the second byte on.
  const std::uint64_t byte_cycles = 8 * kCellTicks[density] / (fast ? 8 : 16);
  const std::uint64_t slack = c.wait == Wait::kOverflow ? 3 : 7;
  const std::uint8_t s0 = m.cpu_registers().s;  // 256 pushes: S is back where it began
  auto timer = [&](int i) {
    return m.peek(static_cast<std::uint16_t>(0x0100 + ((s0 - i) & 0xFF)));
  };
  std::uint64_t total = 0;
  for (int i = 2; i < 256; ++i) {
    const auto before = timer(i - 1);
    const auto now = timer(i);
    const std::uint64_t spacing = static_cast<std::uint8_t>(before - now);
    ASSERT_GE(spacing + slack, byte_cycles) << "byte " << i;
    ASSERT_LE(spacing, byte_cycles + slack) << "byte " << i;
    total += spacing;
  }
  EXPECT_NEAR(static_cast<double>(total), 254.0 * static_cast<double>(byte_cycles),
              static_cast<double>(slack));
}

constexpr WiringCase kCases[] = {
    {"D1541Track1", DriveModel::k1541, "", Wait::kOverflow, ByteReadyLevel::kPulse, 1},
    {"D1541Track18", DriveModel::k1541, "", Wait::kOverflow, ByteReadyLevel::kPulse, 18},
    {"D1541Track25", DriveModel::k1541, "", Wait::kOverflow, ByteReadyLevel::kPulse, 25},
    {"D1541Track31", DriveModel::k1541, "", Wait::kOverflow, ByteReadyLevel::kPulse, 31},
    {"D1571At1MHzTrack1", DriveModel::k1571, "U0>M0", Wait::kOverflow, ByteReadyLevel::kPulse, 1},
    {"D1571At1MHzTrack31", DriveModel::k1571, "U0>M0", Wait::kOverflow, ByteReadyLevel::kPulse, 31},
    {"D1571At2MHzTrack1", DriveModel::k1571, "U0>M1", Wait::kOverflow, ByteReadyLevel::kPulse, 1},
    {"D1571At2MHzTrack18", DriveModel::k1571, "U0>M1", Wait::kOverflow, ByteReadyLevel::kPulse, 18},
    {"D1571At2MHzTrack25", DriveModel::k1571, "U0>M1", Wait::kOverflow, ByteReadyLevel::kPulse, 25},
    {"D1571At2MHzTrack31", DriveModel::k1571, "U0>M1", Wait::kOverflow, ByteReadyLevel::kPulse, 31},
    {"D1571Pa7At2MHzTrack1", DriveModel::k1571, "U0>M1", Wait::kPa7, ByteReadyLevel::kPulse, 1},
    {"D1571Pa7At2MHzTrack18", DriveModel::k1571, "U0>M1", Wait::kPa7, ByteReadyLevel::kPulse, 18},
    {"D1571Pa7At2MHzTrack31", DriveModel::k1571, "U0>M1", Wait::kPa7, ByteReadyLevel::kPulse, 31},
    // At 1 MHz the PA7 loop's 27 cycles fit zones 0-2 only (zone 3: 26 cycles a byte).
    {"D1571Pa7At1MHzTrack25", DriveModel::k1571, "U0>M0", Wait::kPa7,
     MachineOptions{}.byte_ready_at_1mhz, 25},
    {"D1571Pa7At1MHzTrack18", DriveModel::k1571, "U0>M0", Wait::kPa7,
     MachineOptions{}.byte_ready_at_1mhz, 18},
    {"D1571Pa7At1MHzTrack31", DriveModel::k1571, "U0>M0", Wait::kPa7,
     MachineOptions{}.byte_ready_at_1mhz, 31},
};

INSTANTIATE_TEST_SUITE_P(Machines, DiskWiring, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The 1571's PA7 after byte ready and one kind of VIA2 access (tests/programs/
// byte_ready_release.s, $180F kept at $10-$14): held low until an access of port A or B, at
// 1 MHz as at 2 MHz; with the pulse option at 1 MHz over by the time of the read, whatever
// was accessed.
TEST(ByteReadyOnPa7, HeldUntilAPortAccessOfVia2) {
  struct Case {
    const char* name;
    const char* mode;
    ByteReadyLevel level;
    bool held[5];  // IFR read and PCR store; port B read; port A read; $1C0F read; port A store
  };
  const Case cases[] = {
      {"1 MHz", "U0>M0", MachineOptions{}.byte_ready_at_1mhz, {true, false, false, false, false}},
      {"1 MHz, pulse", "U0>M0", ByteReadyLevel::kPulse, {false, false, false, false, false}},
      {"2 MHz", "U0>M1", ByteReadyLevel::kPulse, {true, false, false, false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DiskMechanism drive;
    drive.insert(blank_disk("WIRING", 'W', '1'));
    IecBus bus;
    Machine m(DriveModel::k1571, bus, MachineOptions{.byte_ready_at_1mhz = c.level}, &drive);
    drive.set_halftrack(36);
    command(m, std::vector<std::uint8_t>(c.mode, c.mode + 5));
    upload(m, 0x0300, test_programs::byte_ready_release);
    for (std::uint16_t a = 0x10; a < 0x15; ++a) m.poke(a, 0x55);
    command(m, memory_execute_command(0x0300));
    m.run_until(m.now() + 5 * kTicksPerMillisecond);
    ASSERT_FALSE(m.stopped()) << m.stopped()->message;
    ASSERT_EQ(m.cpu_registers().pc & 0xFF00, 0x0300);
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ(m.peek(static_cast<std::uint16_t>(0x10 + i)) & 0x80, c.held[i] ? 0x00 : 0x80)
          << "$" << std::hex << 0x10 + i;
    }
  }
}

// Byte ready with VIA2's CA1 interrupt enabled pulls IRQ at the byte: a program that touches no
// chip is interrupted byte after byte (the DOS's service clears the flag each time), the same
// to the cycle whether the machine runs its instructions on, the byte ready carried out at the
// boundary after it, or steps them one by one with every event through the general loop (an
// observer watching).
TEST(ByteReadyIrq, InterruptsAProgramThatTouchesNoChipAsWhenObserved) {
  struct Run {
    std::uint8_t counter;
    std::uint16_t pushed;
    std::uint64_t cycles;
    CpuRegisters regs;
    bool operator==(const Run&) const = default;
  };
  for (const DriveModel model : {DriveModel::k1541, DriveModel::k1571}) {
    SCOPED_TRACE(model == DriveModel::k1541 ? "1541" : "1571");
    auto run = [model](bool observed) {
      DiskMechanism drive;
      drive.insert(blank_disk("WIRING", 'W', '1'));
      IecBus bus;
      Machine m(model, bus, MachineOptions{}, &drive);
      drive.set_halftrack(2);  // track 1, at the density the DOS leaves set (3)
      testing::CountingObserver observer;
      if (observed) m.set_observer(&observer);
      upload(m, 0x0300, test_programs::byte_ready_irq);
      command(m, memory_execute_command(0x0300));
      m.run_until(m.now() + 20 * kTicksPerMillisecond);
      EXPECT_FALSE(m.stopped()) << m.stopped()->message;
      m.set_observer(nullptr);
      return Run{m.peek(0x80), testing::pushed_return(m), m.cycles(), m.cpu_registers()};
    };
    const Run ran = run(false);
    EXPECT_GE(ran.pushed, test_programs::byte_ready_irq_loop) << "no interrupt in the loop";
    EXPECT_LE(ran.pushed, test_programs::byte_ready_irq_loop + 3);
    const Run stepped = run(true);
    EXPECT_TRUE(ran == stepped) << "counter " << int{ran.counter} << " / " << int{stepped.counter}
                                << ", cycles " << ran.cycles << " / " << stepped.cycles;
  }
}

// Skipping the passes of a loop that polls $180F keeps every cycle: the held level changes
// only at a byte-ready edge (an event) and at a port access, which the loop does not make.
// The same reads, once in the idle loop's form and once in a form the machine runs pass by
// pass (LDA $180F,X: the same bus cycles), give the same bytes and end in the same cycle.
TEST(ByteReadyOnPa7, SkippedPollingPassesKeepEveryCycle) {
  struct Skips final : MachineObserver {
    Tick skipped = 0;
    void on_access(Tick, Access, std::uint16_t, std::uint8_t) override {}
    void on_event(Tick, int) override {}
    void on_idle_skip(Tick from, Tick to) override { skipped += to - from; }
  };
  struct Run {
    std::vector<std::uint8_t> bytes;
    std::uint8_t timer;
    Tick skipped;
  };
  auto run = [](const char* mode, int track, const std::vector<std::uint8_t>& program) {
    DiskMechanism drive;
    drive.insert(blank_disk("WIRING", 'W', '1'));
    IecBus bus;
    Machine m(DriveModel::k1571, bus, MachineOptions{}, &drive);
    drive.set_halftrack(2 * track);
    command(m, std::vector<std::uint8_t>(mode, mode + 5));
    upload(m, 0x0300, program);
    command(m, memory_execute_command(0x0300));
    Skips skips;
    m.set_observer(&skips);
    m.run_until(m.now() + 30 * kTicksPerMillisecond);
    m.set_observer(nullptr);
    EXPECT_FALSE(m.stopped());
    Run r{{}, m.peek(0x0600), skips.skipped};
    for (int i = 0; i < 256; ++i) r.bytes.push_back(m.peek(static_cast<std::uint16_t>(0x0500 + i)));
    return r;
  };
  for (const char* mode : {"U0>M0", "U0>M1"}) {
    for (const int track : {18, 31}) {
      SCOPED_TRACE(::testing::Message() << mode << " track " << track);
      const Run skipped = run(mode, track, test_programs::pa7_poll);
      const Run stepped = run(mode, track, test_programs::pa7_poll_indexed);
      EXPECT_GT(skipped.skipped, 0u) << "no pass was skipped";
      EXPECT_EQ(stepped.skipped, 0u);
      EXPECT_EQ(skipped.bytes, stepped.bytes);
      EXPECT_EQ(skipped.timer, stepped.timer);
    }
  }
}

}  // namespace
}  // namespace emu
