// Layout of the drive program images as the host uploads them: the common
// frame at $0300, the dispatch table with the reversed sync preamble at the
// end, and (for the SRQ test program) the handler addresses the host and the
// rig depend on.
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

struct Image {
  std::string name;
  const unsigned char* bytes;
  std::size_t size;
  unsigned table_words;

  unsigned byte(unsigned addr) const { return bytes[addr - kLoad]; }
  unsigned word(unsigned addr) const { return byte(addr) | (byte(addr + 1) << 8); }
  unsigned end() const { return kLoad + static_cast<unsigned>(size); }
  unsigned preamble() const { return end() - 4; }
  unsigned table() const { return preamble() - 2 * table_words; }
};

void PrintTo(const Image& im, std::ostream* os) { *os << im.name; }

#define IMAGE(name, words) \
  Image { #name, name, sizeof(name), words }

const std::vector<Image>& all_images() {
  static const std::vector<Image> images = {
      IMAGE(floppycode1541, 17),    IMAGE(floppycode1571, 17),    IMAGE(floppycode1541ihs, 23),
      IMAGE(floppycode1571ihs, 23), IMAGE(floppycode1571srq, 17), IMAGE(floppycode1571srqtest, 16),
  };
  return images;
}

// The three addresses that differ between programs, as read out of the frame.
unsigned frame_send_routine(const Image& im) { return im.word(0x031C); }
unsigned frame_receive_command(const Image& im) { return im.word(0x0325); }
unsigned frame_table(const Image& im) { return im.word(0x032E); }

class EveryImage : public ::testing::TestWithParam<Image> {};

TEST_P(EveryImage, FitsBelowTheEndOfDriveRam) {
  const Image& im = GetParam();
  EXPECT_GT(im.size, 50u + 4u + 2u * im.table_words);
  EXPECT_LE(im.end(), 0x0800u);
}

TEST_P(EveryImage, StartUpCode) {
  const Image& im = GetParam();
  struct Step {
    unsigned addr;
    std::vector<unsigned> bytes;
    const char* what;
  };
  const std::vector<Step> steps = {
      {0x0300, {0x78}, "SEI"},
      {0x0301, {0xA9, 0xEE, 0x8D, 0x0C, 0x1C}, "LDA #$EE / STA $1C0C"},
      {0x0306, {0xA9, 0x0B, 0x8D, 0x0C, 0x18}, "LDA #$0B / STA $180C"},
      {0x030B, {0xAD, 0x00, 0x1C, 0x29, 0xF3, 0x8D, 0x00, 0x1C}, "$1C00 AND $F3"},
      {0x0313, {0xA9, 0x24, 0x85, 0xC2}, "LDA #$24 / STA $C2"},
  };
  for (const Step& s : steps)
    for (std::size_t i = 0; i < s.bytes.size(); ++i)
      EXPECT_EQ(im.byte(s.addr + static_cast<unsigned>(i)), s.bytes[i])
          << im.name << ": " << s.what << " at $" << std::hex << s.addr + i;
}

TEST_P(EveryImage, CommandLoopAndDispatcher) {
  const Image& im = GetParam();
  // $0317: LDX #$45 / TXS / TYA / JSR send
  EXPECT_EQ(im.byte(0x0317), 0xA2u);
  EXPECT_EQ(im.byte(0x0318), 0x45u);
  EXPECT_EQ(im.byte(0x0319), 0x9Au);
  EXPECT_EQ(im.byte(0x031A), 0x98u);
  EXPECT_EQ(im.byte(0x031B), 0x20u);
  // push $03, $16: the handlers return to $0317
  const std::vector<unsigned> push = {0xA9, 0x03, 0x48, 0xA9, 0x16, 0x48};
  for (unsigned i = 0; i < push.size(); ++i) EXPECT_EQ(im.byte(0x031E + i), push[i]) << im.name;
  // JSR receive_command / ASL A / TAX / LDA table+1,X / PHA / LDA table,X / PHA / RTS
  EXPECT_EQ(im.byte(0x0324), 0x20u);
  EXPECT_EQ(im.byte(0x0327), 0x0Au);
  EXPECT_EQ(im.byte(0x0328), 0xAAu);
  EXPECT_EQ(im.byte(0x0329), 0xBDu);
  EXPECT_EQ(im.word(0x032A), frame_table(im) + 1);
  EXPECT_EQ(im.byte(0x032C), 0x48u);
  EXPECT_EQ(im.byte(0x032D), 0xBDu);
  EXPECT_EQ(im.byte(0x0330), 0x48u);
  EXPECT_EQ(im.byte(0x0331), 0x60u);
}

TEST_P(EveryImage, FrameAddressesPointIntoTheImage) {
  const Image& im = GetParam();
  EXPECT_EQ(frame_table(im), im.table()) << im.name;
  for (unsigned a : {frame_send_routine(im), frame_receive_command(im)}) {
    EXPECT_GE(a, 0x0332u) << im.name;
    EXPECT_LT(a, im.table()) << im.name;
  }
}

TEST_P(EveryImage, EndsWithReversedPreamble) {
  const Image& im = GetParam();
  EXPECT_EQ(im.byte(im.preamble() + 0), 0xFFu);
  EXPECT_EQ(im.byte(im.preamble() + 1), 0xAAu);
  EXPECT_EQ(im.byte(im.preamble() + 2), 0x55u);
  EXPECT_EQ(im.byte(im.preamble() + 3), 0x00u);
}

TEST(FrameImages, FirstFiftyBytesDifferOnlyInTheirThreeAddresses) {
  const Image& ref = all_images().front();
  const std::vector<unsigned> varying = {0x031C, 0x031D, 0x0325, 0x0326,
                                         0x032A, 0x032B, 0x032E, 0x032F};
  for (const Image& im : all_images())
    for (unsigned a = 0x0300; a < 0x0332; ++a) {
      bool is_address = false;
      for (unsigned v : varying) is_address |= (v == a);
      if (!is_address) {
        EXPECT_EQ(im.byte(a), ref.byte(a)) << im.name << " at $" << std::hex << a;
      }
    }
}

// --- The SRQ test program -------------------------------------------------

const Image& srqtest() { return all_images().back(); }

// Length and cycles of the few opcodes the timed loops use; a timed path that
// runs into anything else fails the test rather than being miscounted.
struct Op {
  unsigned length;
  unsigned cycles;
};
Op timed_op(unsigned opcode) {
  switch (opcode) {
    case 0xEA:
    case 0xAA:
    case 0x8A:
    case 0xC8: return {1, 2};  // NOP TAX TXA INY
    case 0x48: return {1, 3};  // PHA
    case 0x68: return {1, 4};  // PLA
    case 0xA0:
    case 0xA9:
    case 0x49: return {2, 2};  // LDY# LDA# EOR#
    case 0x24:
    case 0xA6: return {2, 3};  // BIT zp, LDX zp
    case 0x2C:
    case 0xAD:
    case 0x8D:
    case 0x8E:
    case 0xBE: return {3, 4};  // abs (no page cross)
    case 0x99: return {3, 5};  // STA abs,Y
    case 0x4C: return {3, 3};  // JMP
    case 0x20: return {3, 6};  // JSR
    default: return {0, 0};
  }
}
bool is_branch(unsigned opcode) { return (opcode & 0x1F) == 0x10; }
unsigned branch_target(const Image& im, unsigned pc) {
  return pc + 2 + static_cast<unsigned>(static_cast<int8_t>(im.byte(pc + 1)));
}

// Cycle at which the instruction at pc does its read or write (its last cycle),
// counting from `start`.
struct Timed {
  unsigned pc;
  unsigned cycle;
};

TEST(SrqTestProgram, SizeAndFrameAddresses) {
  const Image& im = srqtest();
  EXPECT_EQ(im.size, 487u);
  EXPECT_EQ(im.end(), 0x04E7u);
  EXPECT_EQ(frame_send_routine(im), 0x03E3u);
  EXPECT_EQ(frame_receive_command(im), 0x043Au);
  EXPECT_EQ(frame_table(im), 0x04C3u);
  EXPECT_EQ(im.preamble(), 0x04E3u);
}

TEST(SrqTestProgram, DispatchTable) {
  const Image& im = srqtest();
  const std::vector<unsigned> implemented = {CMD_SET_PORT_BITS,  CMD_LEAVE,
                                             CMD_LOOPBACK_SEND,  CMD_LINK_TEST,
                                             CMD_LOOPBACK_STORE, CMD_DUMP_MEMORY};
  for (unsigned cmd = 0; cmd < 16; ++cmd) {
    const unsigned w = im.word(0x04C3 + 2 * cmd);
    bool used = false;
    for (unsigned c : implemented) used |= (c == cmd);
    if (!used) {
      EXPECT_EQ(w, 0u) << "command " << cmd;
      continue;
    }
    EXPECT_GE(w + 1, 0x0332u) << "command " << cmd;
    EXPECT_LT(w + 1, 0x04C3u) << "command " << cmd;
  }
  // loopback_send sits right behind the dispatcher, so A on entry is $31.
  EXPECT_EQ(im.word(0x04C3 + 2 * CMD_LOOPBACK_SEND), 0x0331u);
}

TEST(SrqTestProgram, LeaveStoresTrack18AndJumpsToTheRom) {
  const Image& im = srqtest();
  const unsigned h = im.word(0x04C3 + 2 * CMD_LEAVE) + 1;
  // LDA #$12 / STA $22 / JMP $EB22 within the handler
  const std::vector<unsigned> tail = {0xA9, 0x12, 0x85, 0x22, 0x4C, 0x22, 0xEB};
  bool found = false;
  for (unsigned a = h; a + tail.size() <= 0x04C3 && !found; ++a) {
    bool match = true;
    for (unsigned i = 0; i < tail.size(); ++i) match &= im.byte(a + i) == tail[i];
    found = match;
  }
  EXPECT_TRUE(found);
}

// Walks loopback_store's byte loop from the CLK toggle write to the first
// poll of $400D for a given displacement at $03AF, then through the chain.
std::vector<unsigned> poll_reads(const Image& im, unsigned displacement) {
  // The loop starts with the toggle write STA $1800 somewhere before the branch.
  unsigned loop = 0;
  for (unsigned a = 0x03AE; a > 0x0362 && !loop; --a)
    if (im.byte(a) == 0x8D && im.word(a + 1) == 0x1800) loop = a;
  EXPECT_NE(loop, 0u);
  std::vector<unsigned> reads;
  unsigned cycle = 0;  // the write of STA $1800 is cycle 0
  unsigned pc = loop + 3;
  bool sdr_read = false;
  for (int steps = 0; steps < 64; ++steps) {
    const unsigned op = im.byte(pc);
    if (pc == 0x03AE) {  // the rewritten branch, always taken
      cycle += 3;
      pc = 0x03B0 + displacement;
      continue;
    }
    if (is_branch(op)) {  // a poll's branch back to the loop: not taken
      EXPECT_EQ(branch_target(im, pc), loop);
      cycle += 2;
      pc += 2;
      continue;
    }
    const Op o = timed_op(op);
    if (o.length == 0) break;  // end of the chain
    cycle += o.cycles;
    if (op == 0xAD && im.word(pc + 1) == 0x400C) {
      EXPECT_EQ(cycle, 6u) << "serial data read 6 cycles after the toggle write";
      sdr_read = true;
    }
    if (op == 0x2C && im.word(pc + 1) == 0x400D) reads.push_back(cycle);
    pc = op == 0x4C ? im.word(pc + 1) : pc + o.length;
  }
  EXPECT_TRUE(sdr_read);
  return reads;
}

TEST(SrqTestProgram, LoopbackStorePollWindows) {
  const Image& im = srqtest();
  const std::vector<std::vector<unsigned>> expected = {
      {27, 33, 39, 45, 51, 57}, {29, 35, 41, 47, 53}, {31, 37, 43, 49}, {27, 33, 39, 45}};
  for (unsigned d = 0; d < 4; ++d)
    EXPECT_EQ(poll_reads(im, im.byte(0x035E + d)), expected[d]) << "density " << d;
}

TEST(SrqTestProgram, LoopbackSendStreamAndTail) {
  const Image& im = srqtest();
  // Find the stream loop: the BNE that closes it and the write to $400C inside.
  unsigned bne = 0;
  for (unsigned a = 0x0332; a < 0x035E && !bne; ++a)
    if (im.byte(a) == 0xD0 && branch_target(im, a) < a) bne = a;
  ASSERT_NE(bne, 0u);
  const unsigned top = branch_target(im, bne);
  // One pass with CLK held: the wait falls through, the loop branch is taken.
  unsigned cycle = 0, store = 0;
  bool reads_buffer = false;
  for (unsigned pc = top; pc < bne;) {
    const unsigned op = im.byte(pc);
    if (is_branch(op)) {
      cycle += 2;
      pc += 2;
      continue;
    }
    const Op o = timed_op(op);
    ASSERT_NE(o.length, 0u) << "unexpected opcode in the stream loop at $" << std::hex << pc;
    cycle += o.cycles;
    if ((op == 0x8E || op == 0x8D) && im.word(pc + 1) == 0x400C) store = cycle;
    if (op == 0xBE && im.word(pc + 1) == 0x0600) reads_buffer = true;
    pc += o.length;
  }
  cycle += 3;
  EXPECT_TRUE(reads_buffer);
  EXPECT_NE(store, 0u);
  EXPECT_EQ(cycle, 38u) << "bytes 38 cycles apart";

  // After the last byte: the $180F and $400E writes 39 and 46 cycles after the $400C write.
  unsigned t = cycle - store - 3 + 2;  // from the store to the end of the loop, branch not taken
  unsigned pc = bne + 2, w180f = 0, w400e = 0;
  for (int steps = 0; steps < 40 && !w400e; ++steps) {
    const unsigned op = im.byte(pc);
    const Op o = timed_op(op);
    ASSERT_NE(o.length, 0u) << "unexpected opcode at $" << std::hex << pc;
    t += o.cycles;
    if (op == 0x8E && im.word(pc + 1) == 0x180F) w180f = t;
    if (op == 0x8E && im.word(pc + 1) == 0x400E) w400e = t;
    pc = (op == 0x20 || op == 0x4C) ? im.word(pc + 1) : pc + o.length;
  }
  EXPECT_EQ(w180f, 39u);
  EXPECT_EQ(w400e, 46u);
}

INSTANTIATE_TEST_SUITE_P(Images, EveryImage, ::testing::ValuesIn(all_images()),
                         [](const ::testing::TestParamInfo<Image>& info) {
                           return info.param.name;
                         });

}  // namespace
