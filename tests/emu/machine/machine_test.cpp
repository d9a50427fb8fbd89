#include "emu/machine/machine.h"

#include <gtest/gtest.h>

#include <vector>

#include "emu/machine/board_pins.h"
#include "test_programs.h"
#include "tests/emu/machine/drive_fixture.h"

namespace emu {
namespace {

using testing::CountingObserver;
using testing::Drive;
using testing::pushed_return;
namespace pb1 = pins::via1_pb;
namespace pb2 = pins::via2_pb;

// The drive programs' start-up (tests/programs/start_up.s): 29 cycles by the table of
// instruction times, then the marker that holds CLK in its write cycle, 2+4 cycles later,
// i.e. at cycle index 34.
constexpr int kMarkerCycle = 29 + 2 + 3;

struct SpeedCase {
  const char* name;
  const char* mode;  // the DOS command that sets the clock
  Tick cycle_ticks;
};

class StartUp : public ::testing::TestWithParam<SpeedCase> {};

TEST_P(StartUp, SetsTheChipsInTheCyclesItsInstructionsTake) {
  Drive d(DriveModel::k1571);
  ASSERT_TRUE(d.cmd(GetParam().mode));
  d.upload(0x0300, test_programs::start_up);
  d.cmd({'M', '-', 'W', 0x00, 0x1C, 0x01, 0x6C});  // motor and LED on, so that "off" shows
  ASSERT_EQ(d.m.via2().port_b_output() & (pb2::kMotor | pb2::kLed), pb2::kMotor | pb2::kLed);
  d.m.poke(0xC2, 0x00);

  std::vector<Tick> clk_changes;
  d.bus.set_host_listener([&](Tick t, std::uint8_t) { clk_changes.push_back(t); });
  ASSERT_TRUE(d.exec(0x0300));
  const Tick start = d.m.now();
  d.run_for(100 * GetParam().cycle_ticks);

  ASSERT_FALSE(d.m.stopped()) << d.m.stopped()->message;
  EXPECT_EQ(d.m.via2().pcr(), 0xEE);
  EXPECT_EQ(d.m.via1().pcr(), 0x0B);
  EXPECT_EQ(d.m.via2().port_b_output() & (pb2::kMotor | pb2::kLed), 0x00);
  EXPECT_EQ(d.m.via2().port_b_output() & (pb2::kDensity | pb2::kStepper),
            pb2::kDensity);  // untouched
  EXPECT_EQ(d.m.peek(0xC2), 0x24);
  ASSERT_EQ(clk_changes.size(), 1u);
  EXPECT_EQ(clk_changes[0], start + kMarkerCycle * GetParam().cycle_ticks);
  EXPECT_TRUE(d.bus.is_low(kIecClk));
}

INSTANTIATE_TEST_SUITE_P(Clocks, StartUp,
                         ::testing::Values(SpeedCase{"OneMHz", "U0>M0", 16},
                                           SpeedCase{"TwoMHz", "U0>M1", 8}),
                         [](const auto& info) { return info.param.name; });

// VIA1 port B drives DATA and CLK, and ATNA differing from ATN holds DATA.
struct LineCase {
  std::uint8_t value;
  bool clk;
  bool data_atn_held;
  bool data_atn_released;
};

TEST(Lines, PortBWritesGiveTheDataAndClockLevelsOfTheHandshakes) {
  const LineCase cases[] = {
      {0x00, false, true, false}, {0x08, true, true, false}, {0x0F, true, true, true},
      {0x10, false, false, true}, {0x18, true, false, true}, {0xFF, true, true, true},
  };
  for (const auto model : {DriveModel::k1541, DriveModel::k1571}) {
    for (const LineCase& c : cases) {
      Drive d(model);
      d.upload(0x0300, test_programs::with_byte(test_programs::port_b_value,
                                                test_programs::port_b_value_value, c.value));
      d.exec(0x0300);
      d.run_for(50 * kTicksPerMicrosecond);
      SCOPED_TRACE(::testing::Message() << "$1800 = " << int(c.value));
      EXPECT_EQ(d.bus.is_low(kIecClk), c.clk);
      EXPECT_EQ(d.bus.is_low(kIecData), c.data_atn_released);
      d.bus.set_host_holds(d.m.now(), kIecAtn);
      EXPECT_EQ(d.bus.is_low(kIecData), c.data_atn_held);
      // The drive reads the lines back inverted: PB0 DATA, PB2 CLK, PB7 ATN.
      const std::uint8_t pb = d.m.via1().peek(Via6522::kOrb);
      EXPECT_EQ((pb & pb1::kDataIn) != 0, c.data_atn_held);
      EXPECT_EQ((pb & pb1::kClkIn) != 0, c.clk);
      EXPECT_NE(pb & pb1::kAtnIn, 0);
      d.bus.set_host_holds(d.m.now(), 0);
      EXPECT_EQ(d.bus.is_low(kIecData), c.data_atn_released);
    }
  }
}

TEST(Lines, AtnAssertedByTheHostSetsTheVia1Ca1Flag) {
  Drive d(DriveModel::k1541);
  d.run_for(kTicksPerMillisecond);
  EXPECT_EQ(d.m.via1().peek(Via6522::kIfr) & Via6522::kIrqCa1, 0);
  d.bus.set_host_holds(d.m.now(), kIecAtn);  // the DOS's PCR $01: CA1 on the rising edge
  EXPECT_NE(d.m.via1().peek(Via6522::kIfr) & Via6522::kIrqCa1, 0);
}

// An ATN edge that sets VIA1's CA1 flag with CA1 enabled pulls IRQ at once: a drive program
// that touches no chip is interrupted right away, not at its next access or event.
TEST(Interrupts, AtnEdgeInterruptsAProgramThatTouchesNoChip) {
  for (const DriveModel model : {DriveModel::k1541, DriveModel::k1571}) {
    SCOPED_TRACE(model == DriveModel::k1541 ? "1541" : "1571");
    Drive d(model);
    d.run_program(test_programs::atn_irq, 100 * kTicksPerMicrosecond);
    ASSERT_FALSE(d.m.stopped()) << d.m.stopped()->message;
    ASSERT_EQ(pushed_return(d.m), 0) << "no interrupt before ATN";
    d.bus.set_host_holds(d.m.now(), kIecAtn);
    d.run_for(20 * kTicksPerMicrosecond);
    const std::uint16_t at = pushed_return(d.m);
    EXPECT_GE(at, test_programs::atn_irq_loop);
    EXPECT_LE(at, test_programs::atn_irq_loop + 3);  // INC $80 (2 bytes), JMP (3)
  }
}

// A port access that clears an interrupt flag the chip has on lets IRQ go high, and a timer
// whose interrupt was hidden behind it becomes the next event again: timer 1 started for
// $0200 cycles while CA1 held IRQ low times out after a read of port A clears CA1's flag,
// and pulls IRQ then, with no chip access in the NOPs after. The NOP the (last) interrupt
// comes after tells when: one taken at the CLI, IRQ left low, moves it by the cycles the
// DOS's service of it takes; none at the time-out leaves no address.
TEST(Interrupts, PortReadClearingAnEnabledFlagLetsATimerInterruptComeOnTime) {
  for (const DriveModel model : {DriveModel::k1541, DriveModel::k1571}) {
    SCOPED_TRACE(model == DriveModel::k1541 ? "1541" : "1571");
    Drive d(model);
    d.run_program(test_programs::port_flag_irq, 100 * kTicksPerMicrosecond);
    ASSERT_FALSE(d.m.stopped()) << d.m.stopped()->message;
    d.bus.set_host_holds(d.m.now(), kIecAtn);
    d.run_for(2 * kTicksPerMillisecond);
    // From the T1C-H write: LDA abs (4) and CLI (2), then the NOPs up to the flag, set
    // $0200 + 1.5 cycles after the write.
    const int nops = pushed_return(d.m) - test_programs::port_flag_irq_nops;
    EXPECT_GE(nops, (0x200 - 6) / 2 - 1);
    EXPECT_LE(nops, (0x200 - 6) / 2 + 2);
  }
}

// An IRQ that a program lets through itself (a store to IER pulling the line low, an RTI
// clearing I with the line held low) is taken at the boundary its poll gives, stepped or run,
// though no chip access or event follows that could end the run.
TEST(Interrupts, IrqLetThroughByTheProgramIsTakenWithNoChipAccessAfter) {
  struct Case {
    const char* what;
    const std::vector<std::uint8_t>& program;
    std::uint16_t after;
  };
  const Case cases[] = {
      {"IER store", test_programs::irq_unmasked_by_ier, test_programs::irq_unmasked_by_ier_after},
      {"RTI", test_programs::irq_unmasked_by_rti, test_programs::irq_unmasked_by_rti_after},
  };
  for (const Case& c : cases) {
    for (const DriveModel model : {DriveModel::k1541, DriveModel::k1571}) {
      for (const bool observed : {false, true}) {
        SCOPED_TRACE(::testing::Message()
                     << c.what << (model == DriveModel::k1541 ? ", 1541" : ", 1571")
                     << (observed ? ", every access observed" : ""));
        Drive d(model);
        CountingObserver observer;
        if (observed) d.m.set_observer(&observer);
        d.run_program(c.program, 200 * kTicksPerMicrosecond);
        ASSERT_FALSE(d.m.stopped()) << d.m.stopped()->message;
        EXPECT_EQ(pushed_return(d.m), c.after);
      }
    }
  }
}

// VIA1's timer 1 pulls IRQ low one cycle later for each step of its latch, and the address the
// interrupt pushes tells after which instruction of irq_poll's run it was taken. The NMOS part
// polls IRQ before the last cycle of an instruction, a taken branch that keeps its page before
// its second: so each instruction takes the IRQs that go low between its predecessor's poll and
// its own, as many latch values as there are cycles between the two polls. With the interrupt
// taken at the boundary as the line stands there, each would take as many as its own length.
TEST(Interrupts, IrqIsTakenAfterTheInstructionThatPolledItLow) {
  struct Instruction {
    const char* text;
    int bytes, cycles;
    bool kept_page_branch;
  };
  const Instruction run[] = {
      {"NOP", 1, 2, false},    {"BEQ taken", 2, 3, true}, {"NOP", 1, 2, false},
      {"LDA zp", 2, 3, false}, {"LDA abs", 3, 4, false},  {"BEQ taken", 2, 3, true},
      {"NOP", 1, 2, false},    {"NOP", 1, 2, false},
  };
  constexpr int kCount = std::size(run);
  // Each instruction's poll (the cycle from the run's start before which IRQ must be low) and
  // the address after it, which its interrupt pushes.
  int poll[kCount];
  std::uint16_t after[kCount];
  int start = 0;
  std::uint16_t addr = test_programs::irq_poll_run;
  for (int i = 0; i < kCount; ++i) {
    poll[i] = start + (run[i].kept_page_branch ? 1 : run[i].cycles - 1);
    start += run[i].cycles;
    addr = static_cast<std::uint16_t>(addr + run[i].bytes);
    after[i] = addr;
  }
  ASSERT_EQ(after[kCount - 1], test_programs::irq_poll_run_end);

  for (const DriveModel model : {DriveModel::k1541, DriveModel::k1571}) {
    for (const bool observed : {false, true}) {
      SCOPED_TRACE(::testing::Message() << (model == DriveModel::k1541 ? "1541" : "1571")
                                        << (observed ? ", every access observed" : ""));
      // For each latch value, the instruction the interrupt came after (-1: before the run).
      std::vector<int> taken_after;
      for (int latch = 0; latch < 40; ++latch) {
        Drive d(model);
        CountingObserver observer;
        if (observed) d.m.set_observer(&observer);
        d.run_program(
            test_programs::with_byte(test_programs::irq_poll, test_programs::irq_poll_latch,
                                     static_cast<std::uint8_t>(latch)),
            200 * kTicksPerMicrosecond);
        d.m.set_observer(nullptr);
        ASSERT_FALSE(d.m.stopped()) << d.m.stopped()->message;
        const std::uint16_t at = pushed_return(d.m);
        int i = -1;
        while (i + 1 < kCount && at >= after[i + 1]) ++i;
        ASSERT_TRUE((i < 0 && at <= test_programs::irq_poll_run && at != 0) ||
                    (i >= 0 && at == after[i]))
            << "latch " << latch << ": interrupt pushed $" << std::hex << at;
        taken_after.push_back(i);
      }
      // The runs of latch values that went to one instruction, in order.
      std::vector<std::pair<int, int>> runs;  // (instruction, latch values)
      for (const int i : taken_after) {
        if (!runs.empty() && runs.back().first == i) {
          ++runs.back().second;
        } else {
          ASSERT_TRUE(runs.empty() || i == runs.back().first + 1) << "out of order at " << i;
          runs.push_back({i, 1});
        }
      }
      ASSERT_EQ(runs.back().first, kCount - 1) << "the sweep must reach the run's end";
      // The first run and the last are cut by the sweep's ends; the others are whole.
      int checked = 0;
      for (std::size_t k = 1; k + 1 < runs.size(); ++k) {
        const int i = runs[k].first;
        if (i < 1) continue;
        EXPECT_EQ(runs[k].second, poll[i] - poll[i - 1]) << run[i].text << " (#" << i << ")";
        ++checked;
      }
      // All but the first (its predecessor is not in the table) and the last (the loop after
      // it pushes the same address).
      EXPECT_EQ(checked, kCount - 2);
    }
  }
}

// The CIA sends $A5 with timer A latch 1 (CRA $55) at 2 MHz, with $180F bit 1 set or clear
// (tests/programs/cia_send.s).
std::vector<std::uint8_t> cia_send_program(bool drive_out) {
  return test_programs::with_byte(test_programs::cia_send, test_programs::cia_send_direction,
                                  drive_out ? 0x02 : 0x00);
}

struct LineEvent {
  Tick t;
  std::uint8_t low;
};

TEST(Lines, CiaSerialOutputReachesDataAndSrqOnlyThroughTheFastSerialDriver) {
  for (const bool drive_out : {false, true}) {
    Drive d(DriveModel::k1571);
    d.cmd("U0>M1");
    d.upload(0x0300, cia_send_program(drive_out));
    std::vector<LineEvent> events;
    d.bus.set_host_listener([&](Tick t, std::uint8_t low) { events.push_back({t, low}); });
    d.exec(0x0300);
    d.run_for(200 * kTicksPerMicrosecond);
    ASSERT_FALSE(d.m.stopped());
    if (!drive_out) {
      EXPECT_TRUE(events.empty()) << "the CIA must not reach the bus with $180F bit 1 clear";
      continue;
    }
    // DATA at each release of SRQ is the bit, MSB first; a bit lasts 2(L+1) = 4 cycles of
    // 2 MHz, so the SRQ rising edges are 32 ticks apart.
    std::uint8_t byte = 0;
    std::vector<Tick> rises;
    std::uint8_t before = 0;
    for (const LineEvent& e : events) {
      if ((before & kIecSrq) && !(e.low & kIecSrq)) {
        byte = static_cast<std::uint8_t>((byte << 1) | ((e.low & kIecData) ? 0 : 1));
        rises.push_back(e.t);
      }
      before = e.low;
    }
    ASSERT_EQ(rises.size(), 8u);
    EXPECT_EQ(byte, 0xA5);
    for (std::size_t i = 1; i < rises.size(); ++i) EXPECT_EQ(rises[i] - rises[i - 1], 32u) << i;
    EXPECT_FALSE(d.bus.is_low(kIecSrq));
    EXPECT_FALSE(d.bus.is_low(kIecData));  // the last bit was 1
  }
}

TEST(Machine, StopsOnAnUndocumentedOpcodeAndKeepsTimeRunning) {
  Drive d(DriveModel::k1571);
  d.run_program(test_programs::undocumented_opcode, kTicksPerMillisecond);
  ASSERT_TRUE(testing::stopped_at(d.m, 0x0301));
  const Tick before = d.m.now();
  d.run_for(kTicksPerMillisecond);
  EXPECT_GE(d.m.now(), before + kTicksPerMillisecond);
  EXPECT_EQ(d.status(), "<absent>");
  d.m.reset();
  EXPECT_FALSE(d.m.stopped());
  EXPECT_EQ(d.status(), "73,CBM DOS V3.0 1571,00,00");
}

TEST(Machine, MemoryMapsDecodeRamMirrorsAndOpenBusPerModel) {
  // tests/programs/ram_mirror.s: the cells it may reach and what each model leaves in them.
  struct Cell {
    std::uint16_t addr;
    std::uint8_t on_1541, on_1571;
  };
  const Cell cells[] = {
      {0x0010, 0x00, 0x5A},  // $0810
      {0x0780, 0x00, 0x5A},  // $0F80
      {0x0011, 0x5A, 0x00},  // $2011
      {0x0012, 0x00, 0x00},  // $1012
  };
  for (const auto model : {DriveModel::k1541, DriveModel::k1571}) {
    SCOPED_TRACE(model == DriveModel::k1541 ? "1541" : "1571");
    Drive d(model);
    for (const Cell& c : cells) d.m.poke(c.addr, 0x00);
    d.m.poke(0x0781, 0x77);
    d.upload(0x0300, test_programs::ram_mirror);
    d.exec(0x0300);
    d.run_for(100 * kTicksPerMicrosecond);
    ASSERT_FALSE(d.m.stopped());
    for (const Cell& c : cells) {
      EXPECT_EQ(d.m.peek(c.addr), model == DriveModel::k1541 ? c.on_1541 : c.on_1571)
          << "cell $" << std::hex << c.addr;
    }
    // A load through the mirror reads RAM; through open bus it does not.
    if (model == DriveModel::k1571) {
      EXPECT_EQ(d.m.peek(0x13), 0x77);
    } else {
      EXPECT_NE(d.m.peek(0x13), 0x77);
    }
  }
}

// The observer sees every bus cycle (an access, or a skipped idle pass) and changes nothing:
// the same program runs to the same state with and without it.
TEST(Machine, ObserverSeesEveryCycleAndChangesNothing) {
  struct Recorder final : MachineObserver {
    std::uint64_t accesses = 0;
    Tick skipped = 0;
    std::vector<std::pair<std::uint16_t, std::uint8_t>> writes;
    void on_access(Tick, Access kind, std::uint16_t addr, std::uint8_t value) override {
      ++accesses;
      if (kind == Access::kCpuWrite) writes.emplace_back(addr, value);
    }
    void on_event(Tick, int) override {}
    void on_idle_skip(Tick from, Tick to) override { skipped += to - from; }
  };
  // $5A to $0500, then BIT $1800 / BPL polls ATN, which stays released (PB7 = 0).
  const std::vector<std::uint8_t>& program = test_programs::store_then_poll_atn;
  Drive plain(DriveModel::k1541), watched(DriveModel::k1541);
  for (Drive* d : {&plain, &watched}) {
    d->upload(0x0300, program);
    d->exec(0x0300);
  }
  Recorder rec;
  watched.m.set_observer(&rec);
  const std::uint64_t start = watched.m.cycles();
  for (Drive* d : {&plain, &watched}) d->run_for(5 * kTicksPerMillisecond);
  watched.m.set_observer(nullptr);

  EXPECT_EQ(watched.m.now(), plain.m.now());
  EXPECT_EQ(watched.m.cycles(), plain.m.cycles());
  EXPECT_EQ(watched.m.cpu_registers(), plain.m.cpu_registers());
  EXPECT_EQ(watched.m.peek(0x0500), 0x5A);
  ASSERT_FALSE(rec.writes.empty());
  EXPECT_EQ(rec.writes.front(), std::make_pair(std::uint16_t{0x0500}, std::uint8_t{0x5A}));
  EXPECT_GT(rec.skipped, 0u) << "the polling loop is skipped";
  EXPECT_EQ(rec.accesses + rec.skipped / kTicksPerCycle1MHz, watched.m.cycles() - start);
}

TEST(Machine, ResetLineHoldsTheDriveAndItsReleaseResetsIt) {
  Drive d(DriveModel::k1541);
  EXPECT_EQ(d.status(), "73,CBM DOS V2.6 1541,00,00");
  d.bus.set_host_holds(d.m.now(), kIecReset);
  d.run_for(kTicksPerMillisecond);
  EXPECT_FALSE(d.m.dos().serving());
  d.bus.set_host_holds(d.m.now(), 0);
  d.run_for(kTicksPerMillisecond);
  EXPECT_EQ(d.status(), "73,CBM DOS V2.6 1541,00,00");
}

}  // namespace
}  // namespace emu

namespace emu {
namespace {

// The parallel cable: VIA1 port A on the 1541, CIA port B on the 1571. The program
// (tests/programs/cable_echo.s) sends $A5, then turns its port round and copies what the host
// puts on the lines to $30.
TEST(Parallel, CableCarriesBytesBothWaysOnEachModelsPort) {
  for (const auto model : {DriveModel::k1541, DriveModel::k1571}) {
    ParallelCable cable;  // outlives the drive it is attached to
    testing::Drive d(model);
    d.m.attach_parallel_cable(&cable);
    d.upload(0x0300, model == DriveModel::k1541 ? test_programs::cable_echo_1541
                                                : test_programs::cable_echo_1571);
    d.m.poke(0x31, 0);
    d.exec(0x0300);
    d.run_for(kTicksPerMillisecond);
    SCOPED_TRACE(model == DriveModel::k1541 ? "1541" : "1571");
    EXPECT_EQ(cable.levels(), 0xA5);
    cable.set_host(d.m.now(), true, 0x3C);
    EXPECT_EQ(cable.levels(), 0x3C & 0xA5);  // both driving: low wins
    d.m.poke(0x31, 1);
    d.run_for(kTicksPerMillisecond);
    EXPECT_EQ(cable.levels(), 0x3C);
    EXPECT_EQ(d.m.peek(0x30), 0x3C);
  }
}

// A write of the 1541's port A is made after every event due at or before its tick (a host's
// look at the cable at that very tick sees the levels before it, one tick later those after
// it), and the host's listener on the cable hears of the change at the write's tick.
TEST(Parallel, PortAWriteComesAfterTheEventsDueAtItsTickAndIsHeard) {
  // LDA #$FF, STA $1803 (DDRA), LDA #$55, STA $1801 (ORA), JMP * (a loop touching no chip).
  const std::vector<std::uint8_t> program = {0xA9, 0xFF, 0x8D, 0x03, 0x18, 0xA9, 0x55,
                                             0x8D, 0x01, 0x18, 0x4C, 0x0A, 0x03};
  struct WriteTick : MachineObserver {
    void on_access(Tick t, Access kind, std::uint16_t addr, std::uint8_t) override {
      if (kind == Access::kCpuWrite && addr == 0x1801) tick = t;
    }
    void on_event(Tick, int) override {}
    void on_idle_skip(Tick, Tick) override {}
    Tick tick = kNever;
  };
  // A host that looks at the cable once, at its own event.
  struct Look : BusPeer {
    Look(const ParallelCable& c, Tick t) : cable(c), at(t) {}
    Tick next_event_tick() const override { return seen < 0 ? at : kNever; }
    void run_to(Tick t) override {
      if (seen < 0 && at <= t) seen = cable.levels();
    }
    const ParallelCable& cable;
    Tick at;
    int seen = -1;
  };
  Tick write = kNever;
  {
    ParallelCable cable;
    testing::Drive d(DriveModel::k1541);
    d.m.attach_parallel_cable(&cable);
    WriteTick observer;
    d.m.set_observer(&observer);
    d.run_program(program, 100 * kTicksPerMicrosecond);
    d.m.set_observer(nullptr);
    ASSERT_NE(observer.tick, kNever);
    write = observer.tick;
  }
  // The look at the write's tick or the next; the listener told or not (it takes the write
  // off the path that tells nobody).
  const struct {
    Tick after;
    bool listen;
  } cases[] = {{0, false}, {1, false}, {0, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "after " << c.after << (c.listen ? ", heard" : ""));
    ParallelCable cable;
    testing::Drive d(DriveModel::k1541);
    d.m.attach_parallel_cable(&cable);
    std::vector<std::pair<Tick, std::uint8_t>> heard;
    if (c.listen)
      cable.set_host_listener([&](Tick t, std::uint8_t levels) { heard.emplace_back(t, levels); });
    Look look(cable, write + c.after);
    d.m.add_peer(&look);
    d.run_program(program, 100 * kTicksPerMicrosecond);
    d.m.remove_peer(&look);
    ASSERT_FALSE(d.m.stopped()) << d.m.stopped()->message;
    EXPECT_EQ(look.seen, c.after == 0 ? 0x00 : 0x55);
    EXPECT_EQ(cable.levels(), 0x55);
    if (!c.listen) continue;
    ASSERT_FALSE(heard.empty());
    EXPECT_EQ(heard.back(), std::make_pair(write, std::uint8_t{0x55}));
  }
}

}  // namespace
}  // namespace emu
