#include "emu/chips/via6522.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace emu {
namespace {

using enum Via6522::Reg;

struct PortCase {
  std::uint8_t ddr, latch, pins, read, output;
};

TEST(Via6522Ports, ReadAndDriveFollowTheDataDirection) {
  const PortCase cases[] = {
      {0x00, 0xFF, 0x5A, 0x5A, 0xFF},  // all inputs: pins read, outputs float high
      {0xFF, 0x3C, 0x00, 0x3C, 0x3C},  // all outputs: the latch
      {0x1A, 0x08, 0x85, 0x8D, 0xED},  // VIA1 port B after DOS init: CLK held, ATN in
      {0x6F, 0x64, 0x10, 0x74, 0xF4},  // VIA2 port B: motor on, density 3, WPS high
  };
  for (const auto& c : cases) {
    Via6522 via;
    via.write(kDdrb, c.ddr);
    via.write(kOrb, c.latch);
    via.set_port_b_pins(c.pins);
    via.write(kDdra, c.ddr);
    via.write(kOraNoHandshake, c.latch);
    via.set_port_a_pins(c.pins);
    EXPECT_EQ(via.read(kOrb), c.read) << "ddr " << int{c.ddr};
    EXPECT_EQ(via.port_b_output(), c.output) << "ddr " << int{c.ddr};
    EXPECT_EQ(via.read(kOra), c.read) << "ddr " << int{c.ddr};
    EXPECT_EQ(via.port_a_output(), c.output) << "ddr " << int{c.ddr};
  }
}

TEST(Via6522Ports, ResetClearsPortsAndControlButKeepsTimers) {
  Via6522 via;
  via.write(kDdra, 0xFF);
  via.write(kOra, 0x55);
  via.write(kAcr, 0x41);
  via.write(kPcr, 0xEE);
  via.write(kIer, 0xFF);
  via.write(kT1lL, 0x34);
  via.write(kT1lH, 0x12);
  via.reset();
  EXPECT_EQ(via.ddra(), 0);
  EXPECT_EQ(via.port_a_output(), 0xFF);
  EXPECT_EQ(via.peek(kAcr), 0);
  EXPECT_EQ(via.pcr(), 0);
  EXPECT_EQ(via.peek(kIer), 0x80);
  EXPECT_EQ(via.peek(kT1lL), 0x34);
  EXPECT_EQ(via.peek(kT1lH), 0x12);
}

struct PcrCase {
  std::uint8_t pcr;
  bool ca2, cb2;
};

TEST(Via6522Pcr, ManualOutputsOfTheDrive) {
  const PcrCase cases[] = {
      {0x0B, true, true},   // CA2 pulse mode, idle high; CB2 input
      {0xEE, true, true},   // read mode: SOE on, CB2 high
      {0xCE, true, false},  // write mode: CB2 low
      {0xEC, false, true},  // stepping: SOE off
  };
  for (const auto& c : cases) {
    Via6522 via;
    via.write(kPcr, c.pcr);
    EXPECT_EQ(via.ca2_output(), c.ca2) << "pcr " << int{c.pcr};
    EXPECT_EQ(via.cb2_output(), c.cb2) << "pcr " << int{c.pcr};
  }
}

// CA2 in pulse mode ($0B) goes low for the one cycle after an access of register 1, for a
// read as for a write; register 15 never pulses. The CA1 flag clears on register 1 only.
TEST(Via6522Pcr, PulseAndFlagClearOnlyThroughRegisterOne) {
  struct Case {
    std::uint8_t reg;
    bool write, pulses;
  };
  const Case cases[] = {{kOra, false, true},
                        {kOra, true, true},
                        {kOraNoHandshake, false, false},
                        {kOraNoHandshake, true, false}};
  for (const auto& c : cases) {
    Via6522 via;
    via.write(kPcr, 0x0B);
    via.set_ca1(false);
    via.set_ca1(true);  // rising edge: active for PCR bit 0 = 1
    ASSERT_EQ(via.peek(kIfr) & Via6522::kIrqCa1, Via6522::kIrqCa1);
    via.advance_to(emu::Cycle(100));
    if (c.write) {
      via.write(c.reg, 0x00);
    } else {
      via.read(c.reg);
    }
    EXPECT_TRUE(via.ca2_output()) << "reg " << int{c.reg} << " in the access cycle";
    EXPECT_EQ(via.next_event_cycle().index(), c.pulses ? 101u : kNever) << "reg " << int{c.reg};
    via.advance_to(emu::Cycle(101));
    EXPECT_EQ(via.ca2_output(), !c.pulses) << "reg " << int{c.reg};
    if (c.pulses) {
      EXPECT_EQ(via.next_event_cycle().index(), 102u);
    }
    via.advance_to(emu::Cycle(102));
    EXPECT_TRUE(via.ca2_output()) << "reg " << int{c.reg};
    EXPECT_EQ(via.peek(kIfr) & Via6522::kIrqCa1, c.pulses ? 0 : Via6522::kIrqCa1)
        << "reg " << int{c.reg};
  }
}

// A pulse on CA2 or CB2 wired to nothing is still there as a level, but is no event; the
// timer's event stays one.
TEST(Via6522Pcr, PulseOnAnUnwiredLineIsNoEvent) {
  Via6522 via;
  via.set_control_outputs_wired(false, false);
  via.write(kPcr, 0xAA);  // CA2 and CB2 in pulse mode
  via.write(Via6522::kIer, 0x80 | Via6522::kIrqT1);
  via.advance_to(emu::Cycle(100));
  via.write(kOra, 0x00);
  via.write(kOrb, 0x00);
  EXPECT_EQ(via.next_event_cycle().index(), kNever);
  via.write(Via6522::kT1cL, 9);
  via.write(Via6522::kT1cH, 0);
  EXPECT_EQ(via.next_event_cycle().index(), 100u + 9 + 2);  // the flag cycle
  via.advance_to(emu::Cycle(101));
  EXPECT_FALSE(via.ca2_output());
  EXPECT_FALSE(via.cb2_output());
}

TEST(Via6522Pcr, HandshakeLowUntilActiveCa1Edge) {
  Via6522 via;
  via.write(kPcr, 0x08);  // CA2 handshake, CA1 falling
  via.read(kOra);
  EXPECT_FALSE(via.ca2_output());
  via.set_ca1(false);
  EXPECT_TRUE(via.ca2_output());
  // CB2 handshake follows a write of ORB only.
  via.write(kPcr, 0x80);
  via.read(kOrb);
  EXPECT_TRUE(via.cb2_output());
  via.write(kOrb, 0);
  EXPECT_FALSE(via.cb2_output());
}

TEST(Via6522Ca1, ActiveEdgeSetsFlagAndLatchesPortA) {
  struct Case {
    std::uint8_t pcr;
    bool edge_to;  // level CA1 goes to (from the other level)
    bool sets_flag;
  };
  const Case cases[] = {
      {0x00, false, true}, {0x00, true, false}, {0x01, true, true}, {0x01, false, false}};
  for (const auto& c : cases) {
    Via6522 via;
    via.write(kPcr, c.pcr);
    via.write(kAcr, 0x01);  // PA latching, as VIA2 after DOS init
    via.set_ca1(!c.edge_to);
    via.write(kIfr, 0x7F);
    via.set_port_a_pins(0x52);
    via.set_ca1(c.edge_to);
    EXPECT_EQ((via.peek(kIfr) & Via6522::kIrqCa1) != 0, c.sets_flag) << "pcr " << int{c.pcr};
    via.set_port_a_pins(0x99);  // the shift register moves on after byte ready
    if (c.sets_flag) {
      EXPECT_EQ(via.read(kOra), 0x52) << "pcr " << int{c.pcr};
      EXPECT_EQ(via.read(kOraNoHandshake), 0x52) << "the latch holds until the next active edge";
    }
  }
  Via6522 live;
  live.set_port_a_pins(0x99);
  EXPECT_EQ(live.read(kOraNoHandshake), 0x99) << "without ACR bit 0 the pins read live";
}

// Byte ready pulls CA1 low and lets go within the cycle: one call that must act as the two
// level changes would, for either active edge and from either level (a line held low with the
// falling edge active gives no edge).
TEST(Via6522Ca1, PulseActsAsTheLowAndHighLevelsInTurn) {
  for (const std::uint8_t pcr : {0x08, 0x09}) {  // CA2 handshake; CA1 falling, rising
    for (const bool from_high : {true, false}) {
      Via6522 pulsed, stepped;
      for (Via6522* via : {&pulsed, &stepped}) {
        via->write(kPcr, pcr);
        via->write(kAcr, 0x01);
        via->set_ca1(from_high);
        via->write(kIfr, 0x7F);
        via->read(kOra);  // CA2 low until an active edge
        via->set_port_a_pins(0x5A);
      }
      pulsed.pulse_ca1();
      stepped.set_ca1(false);
      stepped.set_ca1(true);
      const std::string what =
          "pcr " + std::to_string(pcr) + (from_high ? " from high" : " from low");
      EXPECT_EQ(pulsed.peek(kIfr), stepped.peek(kIfr)) << what;
      EXPECT_EQ(pulsed.ca2_output(), stepped.ca2_output()) << what;
      EXPECT_TRUE(pulsed.ca1_level()) << what;
      pulsed.set_port_a_pins(0x99);
      stepped.set_port_a_pins(0x99);
      EXPECT_EQ(pulsed.read(kOraNoHandshake), stepped.read(kOraNoHandshake)) << what;
    }
  }
}

// The pulse says whether it made IRQ active, the one output the board then has to follow.
TEST(Via6522Ca1, PulseTellsWhetherItMadeIrqActive) {
  struct Case {
    std::uint8_t pcr;
    bool from_high;
    std::uint8_t ier;
    bool cb1_flagged;  // CB1's flag set (and enabled with 0x90): IRQ active before
    bool raises;
  };
  const Case cases[] = {
      {0x00, true, 0x82, false, true},    // falling edge, CA1 enabled
      {0x00, true, 0x00, false, false},   // not enabled: flag only
      {0x00, false, 0x82, false, false},  // held low, falling edge active: no edge
      {0x01, false, 0x82, false, true},   // rising edge from low
      {0x00, true, 0x92, true, false},    // IRQ active already through CB1
      {0x00, true, 0x82, true, true},     // CB1 flagged but not enabled
  };
  for (const Case& c : cases) {
    Via6522 via;
    via.write(kPcr, c.pcr);
    via.set_ca1(c.from_high);
    if (c.cb1_flagged) via.set_cb1(false);
    via.write(kIfr, Via6522::kIrqCa1);
    via.write(kIer, c.ier);
    const bool before = via.irq();
    EXPECT_EQ(via.pulse_ca1(), c.raises) << "pcr " << int{c.pcr} << " ier " << int{c.ier};
    EXPECT_EQ(!before && via.irq(), c.raises) << "pcr " << int{c.pcr} << " ier " << int{c.ier};
  }
}

TEST(Via6522Interrupts, IerSetClearAndIfrBit7) {
  Via6522 via;
  via.write(kPcr, 0x00);
  via.set_ca1(false);  // CA1 flag, not yet enabled
  EXPECT_EQ(via.read(kIfr), Via6522::kIrqCa1);
  EXPECT_FALSE(via.irq());
  via.write(kIer, 0x82);  // set CA1 enable
  EXPECT_EQ(via.read(kIer), 0x82);
  EXPECT_EQ(via.read(kIfr), 0x80 | Via6522::kIrqCa1);
  EXPECT_TRUE(via.irq());
  via.write(kIer, 0xC0);  // set T1 enable, CA1 stays
  EXPECT_EQ(via.read(kIer), 0xC2);
  via.write(kIer, 0x02);  // clear CA1 enable
  EXPECT_EQ(via.read(kIer), 0xC0);
  EXPECT_FALSE(via.irq());
  via.write(kIer, 0x82);
  via.write(kIfr, 0x02);  // writing 1s clears
  EXPECT_EQ(via.read(kIfr), 0x00);
  EXPECT_FALSE(via.irq());
}

// Timers, after a counter-high write in cycle w with value N: counter N in w+1, 0 in w+N+1,
// $FFFF and the flag in w+N+2 (flag N+1.5 cycles after the write).
class Via6522Timers : public ::testing::TestWithParam<std::uint16_t> {};

// T1C-L, then T1C-H in cycle w: T1 counts N from w+1.
void start_t1(Via6522& via, std::uint64_t w, std::uint16_t n) {
  via.advance_to(emu::Cycle(w));
  via.write(kT1cL, n & 0xFF);
  via.write(kT1cH, n >> 8);
}

TEST_P(Via6522Timers, T1OneShotFlagsOnceAtNPlus2) {
  const std::uint16_t n = GetParam();
  const std::uint64_t w = 1000;
  Via6522 via;
  via.write(kIer, 0xC0);
  start_t1(via, w, n);
  EXPECT_EQ(via.next_event_cycle().index(), w + n + 2);
  via.advance_to(emu::Cycle(w + 1));
  EXPECT_EQ(via.peek(kT1cL) | via.peek(kT1cH) << 8, n);
  via.advance_to(emu::Cycle(w + n + 1));
  EXPECT_EQ(via.peek(kT1cL) | via.peek(kT1cH) << 8, 0);
  EXPECT_FALSE(via.irq());
  via.advance_to(emu::Cycle(w + n + 2));
  EXPECT_EQ(via.peek(kT1cL) | via.peek(kT1cH) << 8, 0xFFFF);
  EXPECT_TRUE(via.irq());
  via.read(kT1cL);  // clears the flag
  EXPECT_FALSE(via.irq());
  EXPECT_EQ(via.next_event_cycle().index(), kNever);
  via.advance_to(emu::Cycle(w + 3 * 65536));
  EXPECT_FALSE(via.irq()) << "a one-shot does not fire again";
}

TEST_P(Via6522Timers, T1FreeRunFlagsEveryNPlus2) {
  const std::uint16_t n = GetParam();
  const std::uint64_t w = 50;
  Via6522 via;
  via.write(kAcr, 0x40);
  via.write(kIer, 0xC0);
  start_t1(via, w, n);
  for (std::uint64_t k = 0; k < 4; ++k) {
    const std::uint64_t flag = w + n + 2 + k * (n + 2);
    EXPECT_EQ(via.next_event_cycle().index(), flag) << "period " << k;
    via.advance_to(emu::Cycle(flag - 1));
    EXPECT_FALSE(via.irq()) << "period " << k;
    via.advance_to(emu::Cycle(flag));
    EXPECT_TRUE(via.irq()) << "period " << k;
    EXPECT_EQ(via.peek(kT1cL) | via.peek(kT1cH) << 8, 0xFFFF);
    via.advance_to(emu::Cycle(flag + 1));
    EXPECT_EQ(via.peek(kT1cL) | via.peek(kT1cH) << 8, n) << "reloaded from the latch";
    via.write(kIfr, Via6522::kIrqT1);
  }
  // Caught up in one jump over many periods: the phase is kept.
  const std::uint64_t far = w + n + 2 + 1000 * (n + 2);
  via.advance_to(emu::Cycle(far - 1));
  EXPECT_TRUE(via.irq());
  via.write(kIfr, Via6522::kIrqT1);
  EXPECT_EQ(via.next_event_cycle().index(), far);
}

TEST_P(Via6522Timers, T2OneShotFlagsOnceAtNPlus2) {
  const std::uint16_t n = GetParam();
  Via6522 via;
  via.write(kIer, 0xA0);
  via.advance_to(emu::Cycle(7));
  via.write(kT2cL, n & 0xFF);
  via.write(kT2cH, n >> 8);
  via.advance_to(emu::Cycle(7 + n + 1));
  EXPECT_FALSE(via.irq());
  EXPECT_EQ(via.peek(kT2cL) | via.peek(kT2cH) << 8, 0);
  via.advance_to(emu::Cycle(7 + n + 2));
  EXPECT_TRUE(via.irq());
  via.read(kT2cL);
  via.advance_to(emu::Cycle(7 + n + 2 + 70000));
  EXPECT_FALSE(via.irq());
}

// After its time-out a one-shot T1 reloads from the latch and counts on, as free-run does,
// but flags no more: $FFFF in w+N+2, N in w+N+3, 0 in w+2N+3, $FFFF in w+2N+4, N again.
TEST_P(Via6522Timers, T1OneShotReloadsAfterItsTimeOutWithoutFlaggingAgain) {
  const std::uint16_t n = GetParam();
  const std::uint64_t w = 300;
  Via6522 via;
  via.write(kIer, 0xC0);
  start_t1(via, w, n);
  via.advance_to(emu::Cycle(w + n + 2));
  EXPECT_TRUE(via.irq());
  via.write(kIfr, Via6522::kIrqT1);
  const std::uint64_t p = n + 2;  // the period of the reloads
  const struct {
    std::uint64_t cycle;
    std::uint16_t counter;
  } cases[] = {
      {w + n + 3, n},
      {w + n + 3 + n / 2, static_cast<std::uint16_t>(n - n / 2)},
      {w + 2 * n + 3, 0},
      {w + 2 * n + 4, 0xFFFF},
      {w + 2 * n + 5, n},
      {w + n + 2 + 1000 * p, 0xFFFF},  // caught up in one jump
      {w + n + 3 + 1000 * p, n},
  };
  for (const auto& c : cases) {
    via.advance_to(emu::Cycle(c.cycle));
    EXPECT_EQ(via.peek(kT1cL) | via.peek(kT1cH) << 8, c.counter) << "cycle w+" << c.cycle - w;
    EXPECT_FALSE(via.irq()) << "cycle w+" << c.cycle - w;
  }
  EXPECT_EQ(via.next_event_cycle().index(), kNever);
  // Reached in one jump: a latch written in a $FFFF cycle is what the next reload takes, one
  // written while it counts is not (the count goes on).
  const std::uint16_t m = static_cast<std::uint16_t>((n & 0xFF00) | ((n + 1) & 0xFF));
  const std::uint64_t x = w + n + 2 + 2000 * p;
  via.advance_to(emu::Cycle(x));
  via.write(kT1lL, static_cast<std::uint8_t>(m));
  via.advance_to(emu::Cycle(x + 1));
  EXPECT_EQ(via.peek(kT1cL) | via.peek(kT1cH) << 8, m);
  via.advance_to(emu::Cycle(x + 2));
  via.write(kT1lL, static_cast<std::uint8_t>(m + 0x10));
  via.advance_to(emu::Cycle(x + 3));
  EXPECT_EQ(via.peek(kT1cL) | via.peek(kT1cH) << 8, m >= 2 ? m - 2 : 0xFFFF);
  // A new T1C-H write arms it again.
  via.write(kT1lL, static_cast<std::uint8_t>(n));
  via.write(kT1cH, n >> 8);
  EXPECT_EQ(via.next_event_cycle().index(), via.cycle().index() + n + 2);
}

INSTANTIATE_TEST_SUITE_P(Latches, Via6522Timers, ::testing::Values(0, 1, 5, 0x3A00),
                         [](const auto& info) {
                           char name[16];
                           std::snprintf(name, sizeof name, "Latch%X", unsigned{info.param});
                           return std::string(name);
                         });

TEST(Via6522Timers, IdleFreeRunningTimerIsNoEventUntilEnabled) {
  Via6522 via;
  via.write(kAcr, 0x41);  // as the DOS leaves VIA2
  via.write(kT1cL, 0x00);
  via.write(kT1cH, 0x3A);
  EXPECT_EQ(via.next_event_cycle().index(), kNever);
  via.advance_to(emu::Cycle(10'000'000));
  EXPECT_EQ(via.read(kIfr) & Via6522::kIrqT1, Via6522::kIrqT1) << "the flag is still kept";
  via.write(kIfr, 0x7F);
  via.write(kIer, 0xC0);
  const std::uint64_t next = via.next_event_cycle().index();
  EXPECT_GT(next, 10'000'000u);
  EXPECT_LE(next, 10'000'000u + 0x3A02);
  EXPECT_EQ((next - (1 + 0x3A00 + 1)) % (0x3A00 + 2), 0u) << "on the free-run grid";
}

TEST(Via6522Timers, T1DrivesPb7WhenAcrBit7) {
  Via6522 via;
  via.write(kAcr, 0x80);  // one-shot with PB7 output
  via.write(kT1cL, 10);
  via.write(kT1cH, 0);
  EXPECT_EQ(via.port_b_output() & 0x80, 0);
  EXPECT_EQ(via.next_event_cycle().index(), 12u);
  via.advance_to(emu::Cycle(12));
  EXPECT_EQ(via.port_b_output() & 0x80, 0x80);
  Via6522 free;
  free.write(kAcr, 0xC0);  // free-run: PB7 toggles at each time-out
  free.write(kT1cL, 3);
  free.write(kT1cH, 0);
  std::vector<std::uint8_t> levels;
  for (std::uint64_t c : {4u, 5u, 9u, 10u}) {
    free.advance_to(emu::Cycle(c));
    levels.push_back(free.port_b_output() & 0x80);
  }
  EXPECT_EQ(levels, (std::vector<std::uint8_t>{0x00, 0x80, 0x80, 0x00}));
}

}  // namespace
}  // namespace emu
