// Idle-loop skipping of a poll of the CIA's interrupt flags on a 1571 at 2 MHz: timer A as the
// DOS leaves it (latch 6, an underflow every 7 cycles, masked), timer B one-shot and unmasked,
// and the loop waiting for IR (BPL), or every flag masked and the loop waiting for any flag
// (BEQ). LDA $400D / Bxx is skipped; LDA $400D,X / Bxx (X = 0) makes the same bus cycles (the
// read in the fourth, no page crossing) and is never skipped. Both must leave the loop in the
// same cycle with the same flags.
#include <gtest/gtest.h>

#include <vector>

#include "emu/machine/machine.h"
#include "tests/emu/machine/drive_fixture.h"

namespace emu {
namespace {

using testing::Drive;

constexpr std::uint8_t kBpl = 0x10, kBeq = 0xF0;

struct Exit {
  Tick tick = 0;
  std::uint8_t value = 0;
  Tick skipped = 0;
};

// The store after the loop, and the ticks skipped before it.
struct Recorder final : MachineObserver {
  Exit exit;
  Tick skipped = 0;
  void on_access(Tick t, Access kind, std::uint16_t addr, std::uint8_t value) override {
    if (kind == Access::kCpuWrite && addr == 0x0600 && exit.tick == 0) exit = {t, value, skipped};
  }
  void on_event(Tick, int) override {}
  void on_idle_skip(Tick from, Tick to) override { skipped += to - from; }
};

// SEI; timer A latch `ta` restarted continuous; ICR: only timer B unmasked for BPL, none for
// BEQ; timer B `tb` cycles one-shot, force-loaded; the flags cleared; LDX #0;
// loop: LDA $400D (or $400D,X) / `branch` loop; STA $0600; JMP *.
std::vector<std::uint8_t> program(std::uint16_t ta, std::uint16_t tb, std::uint8_t branch,
                                  bool indexed) {
  const bool unmask_b = branch == kBpl;
  const auto lo = [](std::uint16_t v) { return static_cast<std::uint8_t>(v & 0xFF); };
  const auto hi = [](std::uint16_t v) { return static_cast<std::uint8_t>(v >> 8); };
  std::vector<std::uint8_t> p = {
      0x78,                                            // SEI
      0xA9, lo(ta), 0x8D, 0x04, 0x40, 0xA9, hi(ta), 0x8D, 0x05, 0x40,  // timer A latch
      0xA9, 0x11, 0x8D, 0x0E, 0x40,                    // CRA: start, continuous, force load
      0xA9, 0x7F, 0x8D, 0x0D, 0x40, 0xA9, unmask_b ? std::uint8_t{0x82} : std::uint8_t{0x00}, 0x8D, 0x0D, 0x40,  // ICR mask
      0xA9, lo(tb), 0x8D, 0x06, 0x40, 0xA9, hi(tb), 0x8D, 0x07, 0x40,  // timer B latch
      0xA9, 0x19, 0x8D, 0x0F, 0x40,                    // CRB: start, one-shot, force load
      0xAD, 0x0D, 0x40,                                // LDA $400D: the flags so far cleared
      0xA2, 0x00,                                      // LDX #0
  };
  if (indexed) {
    p.insert(p.end(), {0xBD, 0x0D, 0x40});  // LDA $400D,X
  } else {
    p.insert(p.end(), {0xAD, 0x0D, 0x40});  // LDA $400D
  }
  p.insert(p.end(), {branch, 0xFB, 0x8D, 0x00, 0x06});  // Bxx loop; STA $0600
  const auto here = static_cast<std::uint16_t>(0x0300 + p.size());
  p.insert(p.end(), {0x4C, lo(here), hi(here)});  // JMP *
  return p;
}

Exit run(std::uint16_t ta, std::uint16_t tb, std::uint8_t branch, bool indexed) {
  Drive d(DriveModel::k1571);
  d.cmd("U0>M1");
  d.upload(0x0300, program(ta, tb, branch, indexed));
  Recorder rec;
  d.m.set_observer(&rec);
  d.exec(0x0300);
  d.run_for(5 * kTicksPerMillisecond);
  d.m.set_observer(nullptr);
  return rec.exit;
}

TEST(IdleLoops, CiaFlagPollIsSkippedToTheUnderflowThatEndsIt) {
  struct Case {
    std::uint16_t ta;     // timer A's latch: 6 underflows in every 7-cycle pass, 20 does not
    std::uint16_t tb;     // timer B's count, so that its underflow falls at each phase of a pass
    std::uint8_t branch;  // BPL: ends at IR (timer B unmasked); BEQ: at any flag
    std::uint8_t flag;    // the flag that ends it
    bool skips;           // timer A at 20 changes the value read every third pass: not steady
  };
  for (const Case c : {Case{6, 3000, kBpl, 0x02, true}, Case{6, 3001, kBpl, 0x02, true},
                       Case{6, 3003, kBpl, 0x02, true}, Case{6, 3006, kBpl, 0x02, true},
                       Case{20, 3000, kBpl, 0x02, false}, Case{20, 3004, kBpl, 0x02, false},
                       Case{0xFFFF, 3002, kBpl, 0x02, true}, Case{0xFFFF, 3001, kBeq, 0x02, true},
                       Case{0xFFFF, 3004, kBeq, 0x02, true}, Case{2000, 3000, kBeq, 0x01, true},
                       Case{2003, 3000, kBeq, 0x01, true}}) {
    SCOPED_TRACE(::testing::Message() << "timer A " << c.ta << ", timer B " << c.tb);
    const Exit skipped = run(c.ta, c.tb, c.branch, false);
    const Exit stepped = run(c.ta, c.tb, c.branch, true);
    ASSERT_NE(stepped.tick, 0u) << "the loop did not end";
    EXPECT_EQ(stepped.skipped, 0u);
    EXPECT_EQ(skipped.skipped > 0, c.skips);
    EXPECT_EQ(skipped.tick, stepped.tick);
    EXPECT_EQ(skipped.value, stepped.value);
    EXPECT_EQ(skipped.value & c.flag, c.flag);
  }
}

}  // namespace
}  // namespace emu
