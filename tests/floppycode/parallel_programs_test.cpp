// The full parallel drive programs as the host uploads them: dispatch table,
// byte routines on the model's cable port, the read loop whose return
// displacements select_density rewrites, and the operands that commands
// write into their own code.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "commands.h"
#include "floppycode_images.h"

namespace {

constexpr unsigned kLoad = 0x0300;

struct Program {
  std::string name;
  std::vector<unsigned char> bytes;  // a copy, so that tests can rewrite it
  unsigned data;                     // the cable's data register
  unsigned ddr;                      // its direction register

  unsigned byte(unsigned addr) const { return bytes.at(addr - kLoad); }
  unsigned word(unsigned addr) const { return byte(addr) | (byte(addr + 1) << 8); }
  unsigned end() const { return kLoad + static_cast<unsigned>(bytes.size()); }
  unsigned table() const { return word(0x032E); }  // from the dispatcher's LDA table,X
  unsigned handler(unsigned cmd) const { return word(table() + 2 * cmd) + 1; }
  unsigned send() const { return word(0x031C); }
  unsigned receive_command() const { return word(0x0325); }
  bool has(unsigned addr, const std::vector<unsigned>& seq) const {
    for (std::size_t i = 0; i < seq.size(); ++i)
      if (addr + i >= end() || byte(addr + static_cast<unsigned>(i)) != seq[i]) return false;
    return true;
  }
  // First address at or after `from` (before `to`) where `seq` appears.
  unsigned find(const std::vector<unsigned>& seq, unsigned from, unsigned to) const {
    for (unsigned a = from; a < to; ++a)
      if (has(a, seq)) return a;
    return 0;
  }
};

void PrintTo(const Program& p, std::ostream* os) { *os << p.name; }

Program program(const char* name, const unsigned char* b, std::size_t n, unsigned data,
                unsigned ddr) {
  return Program{name, std::vector<unsigned char>(b, b + n), data, ddr};
}

std::vector<Program> programs() {
  return {program("floppycode1541", floppycode1541, sizeof floppycode1541, 0x1801, 0x1803),
          program("floppycode1571", floppycode1571, sizeof floppycode1571, 0x4001, 0x4003)};
}

unsigned lo(unsigned a) { return a & 0xFF; }
unsigned hi(unsigned a) { return a >> 8; }
unsigned branch_target(const Program& p, unsigned at) {
  return at + 2 + static_cast<unsigned>(static_cast<int8_t>(p.byte(at + 1)));
}

// Poll 1 of the read loop: where read_track_nowait jumps after its
// start byte and set-up.
unsigned read_loop(const Program& p) {
  const unsigned h = p.handler(CMD_READ_TRACK_NOWAIT);
  const unsigned jmp = p.find({0x4C}, h + 3, h + 20);
  EXPECT_NE(jmp, 0u) << p.name << ": no JMP in read_track_nowait";
  return jmp ? p.word(jmp + 1) : 0;
}

class ParallelProgram : public ::testing::TestWithParam<Program> {};

// Image size and the fixed points of the layout, as read from the image: the
// frame's JSR to the send routine, its JSR to receive_command, the table
// operand of the dispatcher.
TEST(ParallelProgramLayout, SizesAndFixedPoints) {
  struct Layout {
    const char* name;
    std::size_t size;
    unsigned send, receive, table, preamble;
  };
  const Layout layouts[] = {{"floppycode1541", 941, 0x055E, 0x058D, 0x0687, 0x06A9},
                            {"floppycode1571", 961, 0x0572, 0x05A1, 0x069B, 0x06BD}};
  for (std::size_t i = 0; i < 2; ++i) {
    const Program p = programs().at(i);
    const Layout& l = layouts[i];
    ASSERT_EQ(p.name, l.name);
    EXPECT_EQ(p.bytes.size(), l.size) << l.name;
    EXPECT_EQ(p.send(), l.send) << l.name;
    EXPECT_EQ(p.receive_command(), l.receive) << l.name;
    EXPECT_EQ(p.table(), l.table) << l.name;
    EXPECT_TRUE(p.has(l.preamble, {0xFF, 0xAA, 0x55, 0x00})) << l.name << ": reversed preamble";
    EXPECT_EQ(p.end(), l.preamble + 4) << l.name;
  }
}

TEST_P(ParallelProgram, TableEndAndFixedDistances) {
  const Program& p = GetParam();
  EXPECT_LE(p.end(), 0x0800u);
  EXPECT_EQ(p.table() + 17 * 2, p.end() - 4) << "17 words, then the reversed preamble";
  EXPECT_EQ(p.receive_command() - p.send(), 47u);
  EXPECT_EQ(p.table() - p.receive_command(), 250u);
}

TEST_P(ParallelProgram, EveryCommandHasAHandlerInsideTheCode) {
  const Program& p = GetParam();
  for (unsigned cmd = 0; cmd < 17; ++cmd) {
    EXPECT_NE(p.word(p.table() + 2 * cmd), 0u) << p.name << " command " << cmd;
    EXPECT_GE(p.handler(cmd), 0x0332u) << p.name << " command " << cmd;
    EXPECT_LT(p.handler(cmd), p.table()) << p.name << " command " << cmd;
  }
}

TEST_P(ParallelProgram, ByteRoutinesUseTheModelsCablePort) {
  const Program& p = GetParam();
  const unsigned s = p.send();
  // LDX #$FF / STX ddr, wait for ATN, STA data, $10 then $0F on $1800.
  EXPECT_TRUE(p.has(s, {0xA2, 0xFF, 0x8E, lo(p.ddr), hi(p.ddr)})) << p.name;
  EXPECT_NE(p.find({0x8D, lo(p.data), hi(p.data), 0xA2, 0x10, 0x8E, 0x00, 0x18}, s, s + 16), 0u)
      << p.name;
  EXPECT_NE(p.find({0xA2, 0x0F, 0x8E, 0x00, 0x18, 0x60}, s, s + 40), 0u) << p.name;
  // parallel_receive: the first JSR of step_halftrack.
  const unsigned h0 = p.handler(CMD_STEP_HALFTRACK);
  ASSERT_EQ(p.byte(h0), 0x20u);
  const unsigned r = p.word(h0 + 1);
  EXPECT_TRUE(p.has(r, {0xA2, 0x00, 0x8E, lo(p.ddr), hi(p.ddr)})) << p.name;
  EXPECT_NE(p.find({0xAD, lo(p.data), hi(p.data), 0xA2, 0x0F, 0x8E, 0x00, 0x18, 0x60}, r, r + 40),
            0u)
      << p.name;
}

TEST_P(ParallelProgram, SimpleHandlers) {
  const Program& p = GetParam();
  EXPECT_TRUE(p.has(p.handler(CMD_LEAVE), {0xA9, 0x12, 0x85, 0x22, 0x4C, 0x22, 0xEB})) << "leave";
  EXPECT_TRUE(p.has(p.handler(CMD_READ_PORT_STATUS), {0xAC, 0x00, 0x1C, 0x60}))
      << "read_port_status: LDY $1C00";
  // link_test: TYA / JSR send / INY / BNE back
  EXPECT_TRUE(
      p.has(p.handler(CMD_LINK_TEST), {0x98, 0x20, lo(p.send()), hi(p.send()), 0xC8, 0xD0, 0xF9}))
      << "link_test";
  // The stream reads send their start byte first.
  for (unsigned cmd : {CMD_READ_TRACK_NOWAIT, CMD_READ_TRACK_SYNC, CMD_READ_TRACK_INDEX})
    EXPECT_TRUE(p.has(p.handler(cmd), {0x20, lo(p.send()), hi(p.send())})) << "command " << cmd;
}

// Offsets and opcodes of the read loop, from its first poll.
TEST_P(ParallelProgram, ReadLoopLayout) {
  const Program& p = GetParam();
  const unsigned rl = read_loop(p);
  ASSERT_NE(rl, 0u);
  EXPECT_EQ(hi(rl), hi(rl + 79)) << "the read loop must lie in one page";
  const unsigned first = rl + 39, second = rl + 60, end = rl + 77;
  for (unsigned off : {0u, 2u, 4u, 6u, 8u, 10u, 12u, 16u}) {
    EXPECT_EQ(p.byte(rl + off), 0x70u) << "BVS at offset " << off;
    EXPECT_EQ(branch_target(p, rl + off), first) << "poll at offset " << off;
  }
  for (unsigned off : {20u, 25u}) {
    EXPECT_EQ(p.byte(rl + off), 0x70u) << "BVS at offset " << off;
    EXPECT_EQ(branch_target(p, rl + off), second) << "poll at offset " << off;
  }
  struct Step {
    unsigned off;
    std::vector<unsigned> bytes;
  };
  const std::vector<Step> steps = {
      {14, {0xA2, 0xFF}},                    // X := $FF
      {18, {0x49, 0xFF}},                    // A := A XOR $FF
      {22, {0x8E, lo(p.data), hi(p.data)}},  // data := X
      {27, {0x9D, 0x01, 0x17}},              // STA $1701,X: $1800 in cycle 5
      {30, {0x88, 0xD0}},                    // DEY / BNE
      {33, {0xC6, 0xC0, 0xF0}},              // DEC $C0 / BEQ end
      {37, {0x50}},                          // BVC
      {39, {0xAE, 0x01, 0x1C}},              // LDX $1C01
      {42, {0xB8, 0x49, 0xFF}},              // CLV / EOR #$FF
      {45, {0x8E, lo(p.data), hi(p.data), 0x8D, 0x00, 0x18}},
      {51, {0x88, 0xD0}},
      {54, {0xC6, 0xC0, 0xD0}},
      {58, {0xF0}},
      {60, {0xAE, 0x01, 0x1C, 0xB8}},
      {64, {0x8E, lo(p.data), hi(p.data), 0x8D, 0x00, 0x18}},
      {70, {0x88, 0xD0}},
      {73, {0xC6, 0xC0, 0xD0}},
      {77, {0x8C, 0x00, 0x18}},  // STY $1800
  };
  for (const Step& s : steps)
    EXPECT_TRUE(p.has(rl + s.off, s.bytes)) << p.name << " offset " << s.off;
  EXPECT_EQ(branch_target(p, rl + 35), end);
  EXPECT_EQ(branch_target(p, rl + 58), end);
  // As loaded, all six returns go to poll 1.
  const std::vector<unsigned> offsets = {32, 38, 53, 57, 72, 76};
  const std::vector<unsigned> loaded = {0xDF, 0xD9, 0xCA, 0xC6, 0xB7, 0xB3};
  for (std::size_t i = 0; i < offsets.size(); ++i) {
    EXPECT_EQ(p.byte(rl + offsets[i]), loaded[i]) << "offset " << offsets[i];
    EXPECT_EQ(branch_target(p, rl + offsets[i] - 1), rl) << "offset " << offsets[i];
  }
  // After the end the loop calls restore_led_output (set bit 3 of $1C02) and
  // returns.
  ASSERT_EQ(p.byte(rl + 80), 0x20u) << "JSR restore_led_output";
  EXPECT_EQ(p.byte(rl + 83), 0x60u) << "RTS";
  EXPECT_TRUE(p.has(p.word(rl + 81), {0xAD, 0x02, 0x1C, 0x09, 0x08, 0x8D, 0x02, 0x1C, 0x60}))
      << p.name;
}

// Runs select_density's displacement writes (CLC, then ADC #imm / STA abs
// pairs) on a copy of the image for the argument v.
Program after_select_density(const Program& p, unsigned v) {
  Program q = p;
  unsigned pc = p.handler(CMD_SELECT_DENSITY);
  EXPECT_EQ(p.byte(pc), 0x20u) << "select_density must start by receiving v";
  pc += 3;
  EXPECT_EQ(p.byte(pc), 0x18u) << "CLC once";
  ++pc;
  unsigned a = v, carry = 0, writes = 0;
  while (p.byte(pc) == 0x69 && p.byte(pc + 2) == 0x8D) {
    a += p.byte(pc + 1) + carry;
    carry = a > 0xFF;
    a &= 0xFF;
    q.bytes.at(p.word(pc + 3) - kLoad) = static_cast<unsigned char>(a);
    pc += 5;
    ++writes;
  }
  EXPECT_EQ(writes, 6u);
  EXPECT_EQ(carry, 0u) << "no sum may pass $FF for v = $" << std::hex << v;
  // Then the steps of set_port_bits in place: the same bytes as its handler,
  // from the two receives to the RTS.
  const unsigned spb = p.handler(CMD_SET_PORT_BITS);
  for (unsigned i = 0; i < 21; ++i)
    EXPECT_EQ(p.byte(pc + i), p.byte(spb + i))
        << "select_density + " << (pc + i - p.handler(CMD_SELECT_DENSITY));
  return q;
}

TEST_P(ParallelProgram, SetPortBitsIsOneReadAndOneWriteOfThePort) {
  const Program& p = GetParam();
  const unsigned r = p.word(p.handler(CMD_STEP_HALFTRACK) + 1);  // parallel_receive
  // JSR receive / STA $C0 / JSR receive / STA $C1 / LDA $1C00 / AND $C0 /
  // ORA $C1 / STA $1C00 / RTS
  EXPECT_TRUE(p.has(p.handler(CMD_SET_PORT_BITS),
                    {0x20, lo(r), hi(r), 0x85, 0xC0, 0x20, lo(r), hi(r), 0x85, 0xC1, 0xAD,
                     0x00, 0x1C,  0x25,  0xC0, 0x05, 0xC1, 0x8D,  0x00,  0x1C, 0x60}))
      << p.name;
}

TEST_P(ParallelProgram, SelectDensityRewritesTheSixReturns) {
  const Program& p = GetParam();
  const unsigned rl = read_loop(p);
  ASSERT_NE(rl, 0u);
  // Return branches (offset of the displacement byte) and, for $B1 $B5 $B7
  // $B9, the offset each one enters at: poll n is at 2(n-1).
  const std::vector<unsigned> offsets = {32, 38, 53, 57, 72, 76};
  const std::vector<unsigned> density_branch = {0xB1, 0xB5, 0xB7, 0xB9};
  const std::vector<std::vector<unsigned>> enters = {
      {4, 8, 10, 12},   // filler, same page: poll 3 / 5 / 6 / 7
      {6, 10, 12, 14},  // filler, new page: poll 4 / 6 / 7 / X := $FF
      {0, 4, 6, 8},     // first path, same page: poll 1 / 3 / 4 / 5
      {2, 6, 8, 10},    // first path, new page: poll 2 / 4 / 5 / 6
      {0, 4, 6, 8},     // second path, same page
      {2, 6, 8, 10},    // second path, new page
  };
  for (std::size_t d = 0; d < density_branch.size(); ++d) {
    const Program q = after_select_density(p, density_branch[d]);
    for (std::size_t i = 0; i < offsets.size(); ++i)
      EXPECT_EQ(branch_target(q, rl + offsets[i] - 1), rl + enters[i][d])
          << p.name << " v=$" << std::hex << density_branch[d] << " offset " << std::dec
          << offsets[i];
  }
  const Program q = after_select_density(p, 0xB9);
  const std::vector<unsigned> dumped = {0xEB, 0xE7, 0xD2, 0xD0, 0xBF, 0xBD};
  for (std::size_t i = 0; i < offsets.size(); ++i)
    EXPECT_EQ(q.byte(rl + offsets[i]), dumped[i]) << "offset " << offsets[i];
}

TEST_P(ParallelProgram, StepDelayCountAndItsRewrite) {
  const Program& p = GetParam();
  // step_halftrack: JSR parallel_receive / JMP seek_halftrack.
  const unsigned h0 = p.handler(CMD_STEP_HALFTRACK);
  ASSERT_EQ(p.byte(h0 + 3), 0x4Cu);
  const unsigned seek = p.word(h0 + 4);
  // The load that starts each step's delay: LDA #4 / STA $C1.
  const unsigned load = p.find({0xA9, 0x04, 0x85, 0xC1}, seek, seek + 64);
  ASSERT_NE(load, 0u) << p.name;
  const unsigned operand = load + 1;
  // fill_disk_sync (13) writes 2 there for its run and 4 at its end.
  const unsigned h13 = p.handler(CMD_FILL_DISK_SYNC);
  EXPECT_NE(p.find({0xA9, 0x02, 0x8D, lo(operand), hi(operand)}, h13, h13 + 64), 0u) << p.name;
  EXPECT_NE(p.find({0xA9, 0x04, 0x8D, lo(operand), hi(operand)}, h13, h13 + 64), 0u) << p.name;
  // Its decrement target as loaded: DEC $CF / DEC $CF, the first written
  // from the argument received.
  const unsigned dec = p.find({0xC6, 0xCF, 0xC6, 0xCF}, h13, h13 + 64);
  ASSERT_NE(dec, 0u) << p.name;
  EXPECT_TRUE(p.has(h13 + 3, {0x8D, lo(dec + 1), hi(dec + 1)})) << p.name;
}

// Cycles of one step of seek_halftrack, from one phase write to the next,
// for a given step delay count: the step body counted instruction by
// instruction, the delay loop (DEC $C0 / BNE, DEC $C1 / BNE) by its passes.
unsigned step_cycles(const Program& p, unsigned delay_count) {
  const unsigned seek = p.word(p.handler(CMD_STEP_HALFTRACK) + 4);
  const unsigned close = p.find({0x88, 0xD0}, p.find({0xC6, 0xC1}, seek, seek + 64), seek + 64);
  EXPECT_NE(close, 0u);
  const unsigned step = branch_target(p, close + 1);
  unsigned cycles = 0;
  for (unsigned pc = step; pc < close;) {
    if (p.has(pc, {0xC6, 0xC0, 0xD0, 0xFC, 0xC6, 0xC1, 0xD0, 0xF8})) {
      cycles += delay_count * (256 * 8 - 1 + 5 + 3) - 1;
      pc += 8;
      continue;
    }
    unsigned len = 0, cyc = 0;
    switch (p.byte(pc)) {
      case 0x8A:
      case 0x18:
        len = 1;
        cyc = 2;
        break;  // TXA CLC
      case 0x29:
      case 0xA9:
        len = 2;
        cyc = 2;
        break;  // AND# LDA#
      case 0x85:
      case 0x05:
        len = 2;
        cyc = 3;
        break;  // STA zp ORA zp
      case 0x6D:
      case 0xAD:
      case 0x8D:
        len = 3;
        cyc = 4;
        break;  // ADC LDA STA abs
      default: ADD_FAILURE() << "unexpected opcode in the step at $" << std::hex << pc; return 0;
    }
    cycles += cyc;
    pc += len;
  }
  return cycles + 2 + 3;  // DEY, BNE taken
}

TEST_P(ParallelProgram, StepTakes8260CyclesWithCount4And4150With2) {
  const Program& p = GetParam();
  EXPECT_EQ(step_cycles(p, 4), 8260u) << p.name;
  EXPECT_EQ(step_cycles(p, 2), 4150u) << p.name;
}

TEST_P(ParallelProgram, WriteTrackSelectorsAsLoaded) {
  const Program& p = GetParam();
  const unsigned h = p.handler(CMD_WRITE_TRACK);
  // Two arguments received, each stored into a branch displacement.
  ASSERT_EQ(p.byte(h), 0x20u);
  ASSERT_EQ(p.byte(h + 3), 0x8Du);
  ASSERT_EQ(p.byte(h + 9), 0x8Du);
  const unsigned index_branch = p.word(h + 4) - 1;
  const unsigned sync_branch = p.word(h + 10) - 1;
  EXPECT_EQ(p.byte(index_branch + 1), 0x03u);
  EXPECT_EQ(p.byte(sync_branch + 1), 0xFBu);
  // Selector 0 lands on a 3-byte JSR to the model's index wait.
  ASSERT_EQ(p.byte(index_branch + 2), 0x20u);
  const unsigned wait = p.word(index_branch + 3);
  if (p.name == "floppycode1541")
    EXPECT_TRUE(p.has(wait, {0x48, 0xAD, 0x02, 0x1C, 0x29, 0xF7}))
        << "wait_index_hole clears bit 3 of $1C02";
  else
    EXPECT_TRUE(p.has(wait, {0xA9, 0x10, 0x8D, 0x00, 0x20}))
        << "wait_index_pulse writes $10 to $2000";
  // Selector $FB goes back to the test of bit 7 of $1C00.
  EXPECT_EQ(p.byte(sync_branch), 0x30u) << "BMI";
  EXPECT_TRUE(p.has(branch_target(p, sync_branch), {0x2C, 0x00, 0x1C}));
  // Model differences: the 1571 writes at 2 MHz and turns $01 into $00.
  const bool fast = p.find({0x09, 0x20, 0x8D, 0x0F, 0x18}, h, h + 120) != 0;
  const bool replaces = p.find({0xE0, 0x01}, h, h + 120) != 0;
  EXPECT_EQ(fast, p.name == "floppycode1571");
  EXPECT_EQ(replaces, p.name == "floppycode1571");
}

TEST_P(ParallelProgram, ReadTrackAfterByteWritesItsCompareValue) {
  const Program& p = GetParam();
  const unsigned h = p.handler(CMD_READ_TRACK_AFTER_BYTE);
  ASSERT_EQ(p.byte(h + 3), 0x8Du);
  const unsigned operand = p.word(h + 4);
  EXPECT_EQ(p.byte(operand - 1), 0xC9u) << "CMP #imm";
  EXPECT_TRUE(p.has(h + 6, {0x20, lo(p.send()), hi(p.send())})) << "b goes back as the start byte";
}

INSTANTIATE_TEST_SUITE_P(Models, ParallelProgram, ::testing::ValuesIn(programs()),
                         [](const ::testing::TestParamInfo<Program>& info) {
                           return info.param.name;
                         });

}  // namespace
