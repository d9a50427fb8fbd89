// What the public conformance data leaves open: bus accesses that reach I/O addresses, the
// JMP ($xxFF) page wrap, NMOS decimal flags, the SO pin, interrupts, reset and the halt on an
// undocumented opcode.
#include "emu/cpu/cpu6502.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <vector>

namespace {

using emu::CpuRegisters;
using namespace emu::cpu_flag;

struct Access {
  std::uint16_t addr;
  std::uint8_t value;
  bool write;
  friend bool operator==(const Access&, const Access&) = default;
};

std::ostream& operator<<(std::ostream& out, const Access& a) {
  char text[24];
  std::snprintf(text, sizeof text, "%s $%04X=$%02X", a.write ? "write" : "read", a.addr, a.value);
  return out << text;
}

Access rd(std::uint16_t addr, std::uint8_t value) { return {addr, value, false}; }
Access wr(std::uint16_t addr, std::uint8_t value) { return {addr, value, true}; }

// 64 KiB of RAM that records every access and can run a hook on a given cycle (an I/O chip
// raising a pin in the middle of an instruction).
class RecordingBus {
 public:
  std::uint8_t read(std::uint16_t addr) {
    log.push_back(rd(addr, mem[addr]));
    run_hook();
    return mem[addr];
  }
  void write(std::uint16_t addr, std::uint8_t v) {
    log.push_back(wr(addr, v));
    mem[addr] = v;
    run_hook();
  }
  void load(std::uint16_t addr, std::initializer_list<std::uint8_t> bytes) {
    for (std::uint8_t b : bytes) mem[addr++] = b;
  }
  void load(std::uint16_t addr, const std::vector<std::uint8_t>& bytes) {
    for (std::uint8_t b : bytes) mem[addr++] = b;
  }

  std::array<std::uint8_t, 0x10000> mem{};
  std::vector<Access> log;
  std::size_t hook_cycle = 0;  // 1-based index into log; 0 = no hook
  std::function<void()> hook;

 private:
  void run_hook() {
    if (hook && log.size() == hook_cycle) hook();
  }
};

class Cpu6502Test : public ::testing::Test {
 protected:
  Cpu6502Test() {
    cpu.regs = CpuRegisters{.pc = 0x0200, .a = 0, .x = 0, .y = 0, .s = 0xFF, .p = 0x24};
  }

  // Runs one step and returns its bus accesses.
  std::vector<Access> step() {
    bus.log.clear();
    cpu.step();
    return bus.log;
  }

  std::unique_ptr<RecordingBus> bus_owner = std::make_unique<RecordingBus>();
  RecordingBus& bus = *bus_owner;
  emu::Cpu6502<RecordingBus> cpu{bus};
};

// Dummy accesses at the addresses the drive's I/O chips see (values: RAM contents planted here).
TEST_F(Cpu6502Test, DummyAccessesReachTheAddressesTheHardwareUses) {
  struct Row {
    const char* what;
    std::vector<std::uint8_t> code;  // owned: a list's array would end with the table's line
    std::uint8_t x;
    std::vector<Access> expected;
  };
  const std::vector<Row> rows = {
      {"LDA $1BF1,X crossing: reads $1B01 then $1C01",
       {0xBD, 0xF1, 0x1B},
       0x10,
       {rd(0x200, 0xBD), rd(0x201, 0xF1), rd(0x202, 0x1B), rd(0x1B01, 0x11), rd(0x1C01, 0x22)}},
      {"LDA $1C01,X without crossing: one read",
       {0xBD, 0x01, 0x1C},
       0x00,
       {rd(0x200, 0xBD), rd(0x201, 0x01), rd(0x202, 0x1C), rd(0x1C01, 0x22)}},
      {"STA $1C01,X without carry: reads the target before writing it",
       {0x9D, 0x01, 0x1C},
       0x00,
       {rd(0x200, 0x9D), rd(0x201, 0x01), rd(0x202, 0x1C), rd(0x1C01, 0x22), wr(0x1C01, 0x5A)}},
      {"STA $1701,X with X=$FF: reads $1700, writes $1800 in cycle 5",
       {0x9D, 0x01, 0x17},
       0xFF,
       {rd(0x200, 0x9D), rd(0x201, 0x01), rd(0x202, 0x17), rd(0x1700, 0x33), wr(0x1800, 0x5A)}},
      {"INC $1C00: the old value is written back before the new one",
       {0xEE, 0x00, 0x1C},
       0x00,
       {rd(0x200, 0xEE), rd(0x201, 0x00), rd(0x202, 0x1C), rd(0x1C00, 0x44), wr(0x1C00, 0x44),
        wr(0x1C00, 0x45)}},
      {"ASL $17FF,X crossing: dummy read in the wrong page, then read, write old, write new",
       {0x1E, 0xFF, 0x17},
       0x01,
       {rd(0x200, 0x1E), rd(0x201, 0xFF), rd(0x202, 0x17), rd(0x1700, 0x33), rd(0x1800, 0x81),
        wr(0x1800, 0x81), wr(0x1800, 0x02)}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    bus.mem = {};
    bus.load(0x0200, row.code);
    bus.mem[0x1B01] = 0x11;
    bus.mem[0x1C01] = 0x22;
    bus.mem[0x1700] = 0x33;
    bus.mem[0x1C00] = 0x44;
    bus.mem[0x1800] = 0x81;
    cpu.regs = CpuRegisters{.pc = 0x0200, .a = 0x5A, .x = row.x, .y = 0, .s = 0xFF, .p = 0x24};
    EXPECT_EQ(step(), row.expected);
    EXPECT_EQ(cpu.regs.pc, 0x0203);
  }
}

TEST_F(Cpu6502Test, IndirectJumpTakesHighByteFromTheSamePage) {
  bus.load(0x0200, {0x6C, 0xFF, 0x02});
  bus.mem[0x02FF] = 0x34;
  bus.mem[0x0200] = 0x6C;  // the opcode itself is the high byte read from $0200
  bus.mem[0x0300] = 0x99;  // a carry into the page would read this
  EXPECT_EQ(step(), (std::vector<Access>{rd(0x200, 0x6C), rd(0x201, 0xFF), rd(0x202, 0x02),
                                         rd(0x2FF, 0x34), rd(0x200, 0x6C)}));
  EXPECT_EQ(cpu.regs.pc, 0x6C34);
}

// NMOS decimal mode: ADC takes N and V before the high-nibble adjust and Z from the binary sum;
// SBC keeps every flag of the binary subtraction.
TEST_F(Cpu6502Test, DecimalModeFlagsFollowTheNmosRules) {
  struct Row {
    std::uint8_t opcode, a, operand, p_in, a_out, p_out;
  };
  const Row rows[] = {
      // $99 + $01 = $00 carry; binary sum $9A is not zero, so Z = 0; pre-adjust $A0 gives N = 1.
      {0x69, 0x99, 0x01, 0x2C, 0x00, 0x2C | kN | kC},
      // $79 + $00 + C = $80: pre-adjust $80 overflows the sign, N = V = 1.
      {0x69, 0x79, 0x00, 0x2D, 0x80, 0x2C | kN | kV},
      // $00 - $01 = $99 with borrow: binary $FF gives N = 1, C = 0.
      {0xE9, 0x00, 0x01, 0x2D, 0x99, 0x2C | kN},
      // $50 - $50 = $00: binary result zero, Z = 1, no borrow.
      {0xE9, 0x50, 0x50, 0x2D, 0x00, 0x2C | kZ | kC},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << std::hex << "op " << int{row.opcode} << " a " << int{row.a}
                                    << " m " << int{row.operand});
    bus.load(0x0200, {row.opcode, row.operand});
    cpu.regs = CpuRegisters{.pc = 0x0200, .a = row.a, .x = 0, .y = 0, .s = 0xFF, .p = row.p_in};
    step();
    EXPECT_EQ(cpu.regs.a, row.a_out);
    EXPECT_EQ(cpu.regs.p, row.p_out);
  }
}

TEST_F(Cpu6502Test, OverflowPinSetsVAndABvcLoopFallsThrough) {
  bus.load(0x0200, {0x50, 0xFE, 0xB8});  // BVC * ; CLV
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(step().size(), 3u);  // taken branch to itself
    EXPECT_EQ(cpu.regs.pc, 0x0200);
  }
  cpu.set_overflow();
  EXPECT_TRUE(cpu.regs.p & kV);
  EXPECT_EQ(step().size(), 2u);
  EXPECT_EQ(cpu.regs.pc, 0x0202);
  step();  // CLV
  EXPECT_FALSE(cpu.regs.p & kV);
}

TEST_F(Cpu6502Test, OverflowEdgeInsideAnInstructionLandsAtItsEnd) {
  // An edge during CLV is not cleared by it, and one during BIT is not overwritten by bit 6.
  struct Row {
    const char* what;
    std::initializer_list<std::uint8_t> code;
  };
  const Row rows[] = {{"CLV", {0xB8}}, {"BIT $10 (bit 6 clear)", {0x24, 0x10}}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    bus.load(0x0200, row.code);
    bus.mem[0x10] = 0x00;
    cpu.regs = CpuRegisters{.pc = 0x0200, .a = 0, .x = 0, .y = 0, .s = 0xFF, .p = 0x24};
    bus.log.clear();
    bus.hook_cycle = 1;  // during the opcode fetch
    bus.hook = [this] { cpu.set_overflow(); };
    cpu.step();
    bus.hook = nullptr;
    EXPECT_TRUE(cpu.regs.p & kV);
  }
}

TEST_F(Cpu6502Test, UndocumentedOpcodeHaltsNamingOpcodeAndAddress) {
  struct Row {
    std::uint16_t pc;
    std::uint8_t opcode;
    const char* message;
  };
  const Row rows[] = {{0x0345, 0x02, "undocumented opcode $02 at $0345"},
                      {0xC0FF, 0xFF, "undocumented opcode $FF at $C0FF"},
                      {0x0500, 0x89, "undocumented opcode $89 at $0500"}};
  for (const Row& row : rows) {
    bus.mem[row.pc] = row.opcode;
    cpu.regs = CpuRegisters{.pc = row.pc, .a = 1, .x = 2, .y = 3, .s = 0xF0, .p = 0x24};
    const CpuRegisters before = cpu.regs;
    bus.log.clear();
    try {
      cpu.step();
      ADD_FAILURE() << row.message << ": no halt";
    } catch (const emu::CpuHalt& halt) {
      EXPECT_STREQ(halt.what(), row.message);
      EXPECT_EQ(halt.pc, row.pc);
      EXPECT_EQ(halt.opcode, row.opcode);
    }
    EXPECT_EQ(bus.log, (std::vector<Access>{rd(row.pc, row.opcode)}));  // only the fetch
    EXPECT_EQ(cpu.regs, before);
  }
}

TEST_F(Cpu6502Test, ResetReadsStackThreeTimesThenVector) {
  bus.mem[0xFFFC] = 0xA0;
  bus.mem[0xFFFD] = 0xEA;
  cpu.regs = CpuRegisters{.pc = 0x1234, .a = 0, .x = 0, .y = 0, .s = 0x50, .p = 0x20 | kD};
  bus.log.clear();
  cpu.reset();
  const std::vector<Access>& log = bus.log;
  ASSERT_EQ(log.size(), 7u);
  for (const Access& a : log) EXPECT_FALSE(a.write) << a;
  EXPECT_EQ(log[2].addr, 0x0150);
  EXPECT_EQ(log[3].addr, 0x014F);
  EXPECT_EQ(log[4].addr, 0x014E);
  EXPECT_EQ(log[5], rd(0xFFFC, 0xA0));
  EXPECT_EQ(log[6], rd(0xFFFD, 0xEA));
  EXPECT_EQ(cpu.regs.pc, 0xEAA0);
  EXPECT_EQ(cpu.regs.s, 0x4D);
  EXPECT_TRUE(cpu.regs.p & kI);
  EXPECT_TRUE(cpu.regs.p & kD);  // NMOS: reset leaves D alone
}

TEST_F(Cpu6502Test, IrqEntryPushesPcAndStatusWithBClear) {
  bus.load(0x0200, {0xEA});
  bus.mem[0xFFFE] = 0x67;
  bus.mem[0xFFFF] = 0xFE;
  cpu.regs.p = 0x20 | kC;  // I = 0
  cpu.set_irq(true);
  EXPECT_EQ(step(),
            (std::vector<Access>{rd(0x200, 0xEA), rd(0x200, 0xEA), wr(0x1FF, 0x02), wr(0x1FE, 0x00),
                                 wr(0x1FD, 0x20 | kC), rd(0xFFFE, 0x67), rd(0xFFFF, 0xFE)}));
  EXPECT_EQ(cpu.regs.pc, 0xFE67);
  EXPECT_EQ(cpu.regs.s, 0xFC);
  EXPECT_TRUE(cpu.regs.p & kI);
  // The line is still held, but I = 1 now: the handler's instruction runs.
  bus.load(0xFE67, {0xEA});
  EXPECT_EQ(step().size(), 2u);
  EXPECT_EQ(cpu.regs.pc, 0xFE68);
}

TEST_F(Cpu6502Test, IrqWaitsOneInstructionAfterCliAndNmiIgnoresI) {
  bus.load(0x0200, {0x58, 0xEA, 0xEA});  // CLI ; NOP ; NOP
  bus.mem[0xFFFE] = 0x00;
  bus.mem[0xFFFF] = 0x30;
  bus.mem[0xFFFA] = 0x00;
  bus.mem[0xFFFB] = 0x40;
  cpu.regs.p = 0x24;
  cpu.set_irq(true);
  step();  // CLI
  step();  // the NOP after CLI still runs
  EXPECT_EQ(cpu.regs.pc, 0x0202);
  step();  // then the IRQ is taken
  EXPECT_EQ(cpu.regs.pc, 0x3000);

  cpu.set_irq(false);
  cpu.trigger_nmi();  // I = 1 now; NMI is taken anyway, once
  step();
  EXPECT_EQ(cpu.regs.pc, 0x4000);
  bus.load(0x4000, {0xEA});
  step();
  EXPECT_EQ(cpu.regs.pc, 0x4001);
}

// run_on() keeps the registers and the interrupt delay in the run: it must make the same
// accesses and end in the same state as step() called once per instruction, with IRQ held
// across CLI, SEI and PLP, an NMI and an SO edge arriving inside instructions, and an SO edge
// arriving between two instructions (from `more`, as between two steps).
TEST(Cpu6502RunTest, RunOnMatchesOneStepPerInstruction) {
  struct Row {
    const char* what;
    std::vector<std::uint8_t> code;
    std::size_t hook_cycle;  // 0: none
    bool nmi;                // the hook triggers an NMI, else an SO edge
    int so_boundary = 0;     // an SO edge after this many instructions (0: none)
  };
  // $3000: the IRQ handler (NOP ; RTI), $4000: the NMI handler (RTI).
  const Row rows[] = {
      {"CLI, SEI and CLI again with IRQ held",
       {0x58, 0xEA, 0x78, 0xEA, 0x58, 0xEA, 0xEA},
       0,
       false},
      {"PLP clearing I, then PHP and PLP",
       {0xA9, 0x20, 0x48, 0x28, 0xEA, 0x08, 0x28, 0xEA},
       0,
       false},
      {"an NMI during an instruction", {0x58, 0xEA, 0xEA, 0xEA, 0xEA}, 3, true},
      {"an SO edge during BVC", {0x78, 0x50, 0xFE, 0xEA, 0xEA}, 4, false},
      {"an SO edge between BVC polls", {0x78, 0x50, 0xFE, 0xEA, 0xEA}, 0, false, 3},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    struct Run {
      RecordingBus bus;
      emu::Cpu6502<RecordingBus> cpu{bus};
    };
    auto make = [&](const Row& r) {
      auto run = std::make_unique<Run>();
      run->bus.load(0x0200, r.code);
      run->bus.load(0x3000, {0xEA, 0x40});
      run->bus.load(0x4000, {0x40});
      run->bus.mem[0xFFFE] = 0x00;
      run->bus.mem[0xFFFF] = 0x30;
      run->bus.mem[0xFFFA] = 0x00;
      run->bus.mem[0xFFFB] = 0x40;
      run->cpu.regs = CpuRegisters{.pc = 0x0200, .a = 0, .x = 0, .y = 0, .s = 0xFF, .p = 0x24};
      run->cpu.set_irq(true);
      run->bus.hook_cycle = r.hook_cycle;
      Run* self = run.get();
      run->bus.hook = [self, nmi = r.nmi] {
        if (nmi) {
          self->cpu.trigger_nmi();
        } else {
          self->cpu.set_overflow();
        }
      };
      return run;
    };
    constexpr int kInstructions = 16;
    auto stepped = make(row);
    for (int i = 0; i < kInstructions; ++i) {
      if (i == row.so_boundary && i != 0) stepped->cpu.set_overflow();
      stepped->cpu.step();
    }
    auto run = make(row);
    int boundaries = 0;
    run->cpu.run_on(run->bus, [&](std::uint16_t) {
      if (++boundaries == row.so_boundary) run->cpu.set_overflow();
      return boundaries < kInstructions;
    });
    EXPECT_EQ(run->bus.log, stepped->bus.log);
    EXPECT_EQ(run->cpu.regs, stepped->cpu.regs);
    // The interrupt delay left behind is the same too: one more step each agrees.
    stepped->cpu.step();
    run->cpu.step();
    EXPECT_EQ(run->bus.log, stepped->bus.log);
    EXPECT_EQ(run->cpu.regs, stepped->cpu.regs);
  }
}

}  // namespace
