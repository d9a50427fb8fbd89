// Idle-loop skipping of a poll of the CIA's interrupt flags on a 1571 at 2 MHz: timer A as the
// DOS leaves it (latch 6, an underflow every 7 cycles, masked), timer B one-shot and unmasked,
// and the loop waiting for IR (BPL), or every flag masked and the loop waiting for any flag
// (BEQ). LDA $400D / Bxx is skipped; LDA $400D,X / Bxx (X = 0) makes the same bus cycles (the
// read in the fourth, no page crossing) and is never skipped. Both must leave the loop in the
// same cycle with the same flags. The same for polls of a VIA's IFR, with and without an
// immediate test between the read and the branch, and for code that RAM stores change.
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
      0x78,  // SEI
      0xA9, lo(ta), 0x8D, 0x04, 0x40, 0xA9, hi(ta),
      0x8D, 0x05,   0x40,              // timer A latch
      0xA9, 0x11,   0x8D, 0x0E, 0x40,  // CRA: start, continuous, force load
      0xA9, 0x7F,   0x8D, 0x0D, 0x40, 0xA9, unmask_b ? std::uint8_t{0x82} : std::uint8_t{0x00},
      0x8D, 0x0D,   0x40,  // ICR mask
      0xA9, lo(tb), 0x8D, 0x06, 0x40, 0xA9, hi(tb),
      0x8D, 0x07,   0x40,              // timer B latch
      0xA9, 0x19,   0x8D, 0x0F, 0x40,  // CRB: start, one-shot, force load
      0xAD, 0x0D,   0x40,              // LDA $400D: the flags so far cleared
      0xA2, 0x00,                      // LDX #0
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

// Uploads a poll program, starts it and records how its loop ends.
Exit observed_exit(Drive& d, const std::vector<std::uint8_t>& code, Tick ticks) {
  d.upload(0x0300, code);
  Recorder rec;
  d.m.set_observer(&rec);
  d.exec(0x0300);
  d.run_for(ticks);
  d.m.set_observer(nullptr);
  return rec.exit;
}

Exit run(std::uint16_t ta, std::uint16_t tb, std::uint8_t branch, bool indexed) {
  Drive d(DriveModel::k1571);
  d.cmd("U0>M1");
  return observed_exit(d, program(ta, tb, branch, indexed), 5 * kTicksPerMillisecond);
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

// A poll of a VIA's IFR on a 1541: SEI; every flag cleared and masked, then IER `ier`; ACR
// `acr` (T1 one-shot or free-running); T1 and T2 started with `t1` and `t2` cycles (T2 left
// alone at 0); LDX #0; NOPs up to $03FB if `cross` (the loop's branch back then crosses a
// page); loop: the read (LDA/BIT `base`+$0D, or LDA `base`+$0D,X),
// an immediate test unless `test` is 0, the branch back; then LDA IFR / STA $0600; JMP *.
struct IfrPoll {
  std::uint16_t base;  // $1800 (VIA1) or $1C00 (VIA2)
  std::uint8_t ier, acr;
  std::uint16_t t1, t2;
  std::uint8_t read;                // LDA $xx0D (0xAD) or BIT $xx0D (0x2C)
  std::uint8_t test, test_operand;  // e.g. AND #$40 (0x29, 0x40), or none (0)
  std::uint8_t branch;
  bool cross;
};

std::vector<std::uint8_t> ifr_program(const IfrPoll& c, bool indexed) {
  const auto lo = [](unsigned v) { return static_cast<std::uint8_t>(v & 0xFF); };
  const auto hi = [](unsigned v) { return static_cast<std::uint8_t>(v >> 8); };
  const unsigned ifr = c.base + 0x0D;
  std::vector<std::uint8_t> p = {
      0x78,                                                    // SEI
      0xA9, 0x7F,     0x8D,    lo(c.base + 0x0E), hi(c.base),  // IER: all masked
      0x8D, lo(ifr),  hi(ifr),                                 // IFR: all cleared
      0xA9, c.ier,    0x8D,    lo(c.base + 0x0E), hi(c.base),  // IER
      0xA9, c.acr,    0x8D,    lo(c.base + 0x0B), hi(c.base),  // ACR
      0xA9, lo(c.t1), 0x8D,    lo(c.base + 0x04), hi(c.base),  // T1 latch low
      0xA9, hi(c.t1), 0x8D,    lo(c.base + 0x05), hi(c.base),  // T1 counter high: start
  };
  if (c.t2 != 0) {
    p.insert(p.end(), {0xA9, lo(c.t2), 0x8D, lo(c.base + 0x08), hi(c.base),    // T2 low
                       0xA9, hi(c.t2), 0x8D, lo(c.base + 0x09), hi(c.base)});  // T2: start
  }
  p.insert(p.end(), {0xA2, 0x00});                        // LDX #0
  if (c.cross) p.insert(p.end(), 0xFB - p.size(), 0xEA);  // NOPs: the loop at $03FB
  p.insert(p.end(), {indexed ? std::uint8_t{0xBD} : c.read, lo(ifr), hi(ifr)});
  if (c.test != 0) p.insert(p.end(), {c.test, c.test_operand});
  p.insert(p.end(), {c.branch, static_cast<std::uint8_t>(c.test != 0 ? 0xF9 : 0xFB)});
  p.insert(p.end(), {0xAD, lo(ifr), hi(ifr), 0x8D, 0x00, 0x06});  // LDA IFR; STA $0600
  const auto here = static_cast<std::uint16_t>(0x0300 + p.size());
  p.insert(p.end(), {0x4C, lo(here), hi(here)});  // JMP *
  return p;
}

Exit run_ifr_poll(const IfrPoll& c, bool indexed) {
  Drive d(DriveModel::k1541);
  return observed_exit(d, ifr_program(c, indexed), 10 * kTicksPerMillisecond);
}

TEST(IdleLoops, ViaFlagPollIsSkippedToTheUnderflowThatEndsIt) {
  constexpr std::uint8_t kLda = 0xAD, kBit = 0x2C, kAnd = 0x29, kCmp = 0xC9, kFreeRun = 0x40;
  struct Case {
    const char* what;
    IfrPoll poll;
    std::uint8_t flag;  // the flag that ends it
  };
  const Case cases[] = {
      {"LDA / BEQ, T1 masked", {0x1C00, 0x00, 0x00, 3000, 0, kLda, 0, 0, kBeq, false}, 0x40},
      {"LDA / BEQ, T1 a cycle later", {0x1C00, 0x00, 0x00, 3001, 0, kLda, 0, 0, kBeq, false}, 0x40},
      {"LDA / BEQ, T1 at another phase",
       {0x1C00, 0x00, 0x00, 3003, 0, kLda, 0, 0, kBeq, false},
       0x40},
      {"LDA / BEQ, T2 first", {0x1C00, 0x00, 0x00, 3000, 2001, kLda, 0, 0, kBeq, false}, 0x20},
      {"AND #$40, T2 rising first, masked",
       {0x1C00, 0x00, 0x00, 3000, 1000, kLda, kAnd, 0x40, kBeq, false},
       0x40},
      {"AND #$40, T1 at another phase",
       {0x1C00, 0x00, 0x00, 3004, 1002, kLda, kAnd, 0x40, kBeq, false},
       0x40},
      {"AND #$40, T1 free-running",
       {0x1C00, 0x00, kFreeRun, 2998, 0, kLda, kAnd, 0x40, kBeq, false},
       0x40},
      {"AND #$20, T1 free-running fast",
       {0x1C00, 0x00, kFreeRun, 3, 2500, kLda, kAnd, 0x20, kBeq, false},
       0x20},
      {"AND #$40 / BEQ across a page",
       {0x1C00, 0x00, 0x00, 3001, 0, kLda, kAnd, 0x40, kBeq, true},
       0x40},
      {"CMP #0 / BEQ, T2 first",
       {0x1C00, 0x00, 0x00, 3002, 2000, kLda, kCmp, 0x00, kBeq, false},
       0x20},
      {"BIT $180D / BPL, T1 unmasked",
       {0x1800, 0xC0, 0x00, 3002, 0, kBit, 0, 0, kBpl, false},
       0x40},
      {"BIT $180D / BPL, T2 unmasked, T1 rising first",
       {0x1800, 0xA0, kFreeRun, 1000, 3001, kBit, 0, 0, kBpl, false},
       0x20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Exit skipped = run_ifr_poll(c.poll, false);
    const Exit stepped = run_ifr_poll(c.poll, true);
    ASSERT_NE(stepped.tick, 0u) << "the loop did not end";
    EXPECT_EQ(stepped.skipped, 0u);
    EXPECT_GT(skipped.skipped, 0u);
    EXPECT_EQ(skipped.tick, stepped.tick);
    EXPECT_EQ(skipped.value, stepped.value);
    EXPECT_EQ(skipped.value & c.flag, c.flag);
  }
}

// What the code at an address is, is remembered until RAM there is stored to. SEI, every VIA
// interrupt masked (no IRQ: a BNE * is skipped from its first pass); $0340 holds RTS and is
// called once; the program then stores BNE * there and jumps to it (Z = 0): the loop must be
// seen and skipped. The host then stores BNE +0 over it between runs: the next run must fall
// through to STA $0600 at once, not skip a loop that is gone.
TEST(IdleLoops, CodeStoredToIsDecidedAgain) {
  Drive d(DriveModel::k1541);
  d.upload(0x0340, {0x60, 0x00, 0x8D, 0x00, 0x06, 0x4C, 0x45, 0x03});  // RTS; STA $0600; JMP *
  d.upload(0x0300, {
                       0x78,                                            // SEI
                       0xA9, 0x7F, 0x8D, 0x0E, 0x18, 0x8D, 0x0E, 0x1C,  // IER of both: masked
                       0xA9, 0x01, 0x20, 0x40, 0x03,                    // LDA #1; JSR $0340
                       0xA9, 0xD0, 0x8D, 0x40, 0x03,                    // $0340: BNE
                       0xA9, 0xFE, 0x8D, 0x41, 0x03,                    // $0341: -2
                       0xA9, 0x01, 0x4C, 0x40, 0x03,                    // LDA #1; JMP $0340
                   });
  Recorder rec;
  d.m.set_observer(&rec);
  d.exec(0x0300);
  d.run_for(kTicksPerMillisecond);
  EXPECT_GT(rec.skipped, kTicksPerMillisecond / 2) << "BNE * stored over RTS was not skipped";
  EXPECT_EQ(rec.exit.tick, 0u);

  d.m.poke(0x0341, 0x00);  // BNE +0
  const Tick resumed = d.m.now();
  d.run_for(kTicksPerMillisecond);
  d.m.set_observer(nullptr);
  ASSERT_NE(rec.exit.tick, 0u) << "the loop stored over was still skipped";
  // BNE +0 (taken: 3 cycles) and STA $0600's fourth cycle.
  EXPECT_EQ(rec.exit.tick, resumed + 6 * kTicksPerCycle1MHz);
}

// A loop's read is judged again when the chip's configuration changes: LDA $1C01 / BNE with
// port A driven ($55 on every output) reads port A live (never skipped: its pins are the
// disk's) until ACR latches it (skipped), and live again once ACR is cleared (the latched
// verdict must not stay). ACR is set by the host between runs.
TEST(IdleLoops, ReadIsJudgedAgainWhenTheChipIsSetOtherwise) {
  Drive d(DriveModel::k1541);
  d.upload(0x0300, {
                       0x78,                                            // SEI
                       0xA9, 0x7F, 0x8D, 0x0E, 0x18, 0x8D, 0x0E, 0x1C,  // IER of both: masked
                       0xA9, 0xFF, 0x8D, 0x03, 0x1C,                    // DDRA: all outputs
                       0xA9, 0x55, 0x8D, 0x01, 0x1C,                    // ORA = $55
                       0xAD, 0x01, 0x1C, 0xD0, 0xFB,  // loop: LDA $1C01 / BNE loop
                   });
  Recorder rec;
  d.m.set_observer(&rec);
  d.exec(0x0300);
  const auto run_with_acr = [&](std::uint8_t acr) {
    d.m.via2().advance_to(Cycle(d.m.cycles()));
    d.m.via2().write(Via6522::kAcr, acr);
    rec.skipped = 0;
    d.run_for(kTicksPerMillisecond);
    return rec.skipped;
  };
  EXPECT_EQ(run_with_acr(0x00), 0u);
  EXPECT_GT(run_with_acr(Via6522::kAcrPaLatch), kTicksPerMillisecond / 2);
  EXPECT_EQ(run_with_acr(0x00), 0u);
  d.m.set_observer(nullptr);
  EXPECT_EQ(d.m.cpu_registers().a, 0x55);
}

}  // namespace
}  // namespace emu
