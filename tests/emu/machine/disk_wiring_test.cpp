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

#include "emu/disk/disk_drive.h"
#include "emu/disk/gcr.h"
#include "emu/disk/image.h"
#include "emu/iec/iec_bus.h"
#include "emu/machine/disk_port.h"
#include "emu/machine/machine.h"
#include "emu/memory_commands.h"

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

// Appends a branch to `target` (an address in the program at $0300).
void branch(std::vector<std::uint8_t>& p, std::uint8_t opcode, std::size_t target) {
  const auto from = static_cast<long>(p.size() + 2);
  p.insert(p.end(), {opcode, static_cast<std::uint8_t>(static_cast<long>(target) - from)});
}

// The program at $0300 for a density (0..3) and a way of waiting. It waits for a SYNC and its
// end and takes the first byte; unless that begins a data block ($55, the GCR of $07 and the
// first nibble) it waits for the next SYNC. Then it stores that byte and 255 more at $0500 and
// pushes the low byte of VIA1 timer 2 for each (256 pushes fill the stack page once round).
// The loop takes 25 cycles (V flag) or 27 (PA7 at 2 MHz): less than a byte time.
std::vector<std::uint8_t> reader_program(int density, Wait wait) {
  std::vector<std::uint8_t> p = {
      0x78,                                                    // SEI
      0xA9, 0xEE, 0x8D, 0x0C, 0x1C,                            // PCR2: SOE on, read mode
      0xAD, 0x00, 0x1C, 0x29, 0x9F,                            // LDA $1C00 / AND #$9F
      0x09, static_cast<std::uint8_t>(0x04 | (density << 5)),  // ORA motor | density
      0x8D, 0x00, 0x1C,                                        // STA $1C00
      0xA9, 0x00, 0x8D, 0x0B, 0x18,                            // ACR1: timer 2 counts cycles
      0xA9, 0xFF, 0x8D, 0x08, 0x18, 0x8D, 0x09, 0x18,          // start timer 2
  };
  auto add_wait = [&] {
    const std::size_t at = p.size();
    if (wait == Wait::kOverflow) {
      branch(p, 0x50, at);  // BVC *
      p.push_back(0xB8);    // CLV
    } else {
      p.insert(p.end(), {0x2C, 0x0F, 0x18});  // BIT $180F
      branch(p, 0x30, at);                     // BMI *-3
    }
  };
  const std::size_t sync = p.size();
  p.insert(p.end(), {0x2C, 0x00, 0x1C});  // BIT $1C00: wait for SYNC
  branch(p, 0x30, sync);
  const std::size_t in_sync = p.size();
  p.insert(p.end(), {0x2C, 0x00, 0x1C});  // BIT $1C00: wait for its end
  branch(p, 0x10, in_sync);
  p.push_back(0xB8);  // CLV
  add_wait();
  p.insert(p.end(), {0xAD, 0x01, 0x1C, 0xC9, 0x55});  // LDA $1C01 / CMP #$55
  branch(p, 0xD0, sync);                              // BNE sync
  p.insert(p.end(), {0x8D, kBytes & 0xFF, kBytes >> 8,  // STA bytes
                     0xAD, 0x08, 0x18, 0x48,            // LDA $1808 / PHA
                     0xA2, 0x01});                      // LDX #1
  const std::size_t loop = p.size();
  add_wait();
  p.insert(p.end(), {0xAD, 0x01, 0x1C,                  // LDA $1C01
                     0x9D, kBytes & 0xFF, kBytes >> 8,  // STA bytes,X
                     0xAD, 0x08, 0x18, 0x48,            // LDA $1808 / PHA
                     0xE8});                            // INX
  branch(p, 0xD0, loop);                                // BNE loop
  const auto end = static_cast<std::uint16_t>(0x0300 + p.size());
  p.insert(p.end(), {0x4C, static_cast<std::uint8_t>(end & 0xFF), static_cast<std::uint8_t>(end >> 8)});
  return p;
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

  DiskDrive drive;
  drive.insert(disk);
  drive.set_halftrack(2 * c.track);
  IecBus bus;
  Machine m(c.model, bus, MachineOptions{.byte_ready_at_1mhz = c.level_at_1mhz},
            std::make_unique<DiskPortFor<DiskDrive>>(drive));
  if (*c.mode) command(m, std::vector<std::uint8_t>(c.mode, c.mode + std::string(c.mode).size()));
  const bool fast = m.fast();
  upload(m, 0x0300, reader_program(density, c.wait));
  command(m, memory_execute_command(0x0300));
  m.run_until(m.now() + 60 * kTicksPerMillisecond);

  ASSERT_FALSE(m.stopped()) << m.stopped()->message;
  ASSERT_EQ(m.fast(), fast);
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
  auto timer = [&](int i) { return m.peek(static_cast<std::uint16_t>(0x0100 + ((s0 - i) & 0xFF))); };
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
    {"D1571Pa7HeldAt1MHzTrack18", DriveModel::k1571, "U0>M0", Wait::kPa7,
     ByteReadyLevel::kHeldUntilVia2Access, 18},
};

INSTANTIATE_TEST_SUITE_P(Machines, DiskWiring, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace emu
