// Layout of floppycode1571srq as the host uploads it: its size, where every routine begins,
// the bytes its commands rewrite as they are before any command, its two timing tables, and
// the SRQ byte routines, which are those of the SRQ test program moved to other addresses.
#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "floppycode_images.h"

namespace {

constexpr unsigned kLoad = 0x0300;
unsigned byte(const unsigned char* im, unsigned addr) { return im[addr - kLoad]; }
unsigned word(const unsigned char* im, unsigned addr) {
  return byte(im, addr) | (byte(im, addr + 1) << 8);
}
const unsigned char* srq() { return floppycode1571srq; }

TEST(FullSrqProgram, SizeFrameAndEnd) {
  EXPECT_EQ(sizeof floppycode1571srq, 1108u);
  EXPECT_EQ(word(srq(), 0x031C), 0x05CFu);  // JSR srq_send in the command loop
  EXPECT_EQ(word(srq(), 0x0325), 0x0626u);  // JSR receive_command
  EXPECT_EQ(word(srq(), 0x032E), 0x072Eu);  // the dispatch table
  const std::vector<unsigned> preamble = {0xFF, 0xAA, 0x55, 0x00};
  for (unsigned i = 0; i < 4; ++i) EXPECT_EQ(byte(srq(), 0x0750 + i), preamble[i]);
}

TEST(FullSrqProgram, DispatchTableNamesEveryHandlerWhereItLies) {
  const unsigned handler[17] = {0x03E1, 0x0487, 0x0696, 0x0332, 0x0332, 0x0332,
                                0x047A, 0x049C, 0x041E, 0x05CB, 0x068E, 0x053B,
                                0x06B6, 0x04E6, 0x069D, 0x0515, 0x04C7};
  for (unsigned cmd = 0; cmd < 17; ++cmd) {
    EXPECT_EQ(word(srq(), 0x072E + 2 * cmd) + 1, handler[cmd]) << "command " << cmd;
  }
}

TEST(FullSrqProgram, RoutinesCalledByTheirFixedAddresses) {
  struct Call {
    unsigned at, target;
    const char* what;
  };
  for (const Call c : {Call{0x0332, 0x05D9, "srq_read_track: setup and send, no restore"},
                       Call{0x03E1, 0x0636, "step_halftrack: srq_receive, on into seek_halftrack"},
                       Call{0x04C7, 0x0636, "read_track_after_byte: srq_receive"},
                       Call{0x04E6, 0x0636, "fill_disk_sync: srq_receive"}}) {
    EXPECT_EQ(byte(srq(), c.at), 0x20u) << c.what;
    EXPECT_EQ(word(srq(), c.at + 1), c.target) << c.what;
  }
  // JMP srq_read_track closes read_track_after_byte; seek_halftrack begins CMP $C2.
  EXPECT_EQ(byte(srq(), 0x04E3), 0x4Cu);
  EXPECT_EQ(word(srq(), 0x04E4), 0x0332u);
  EXPECT_EQ(byte(srq(), 0x03E4), 0xC5u);
  EXPECT_EQ(byte(srq(), 0x03E5), 0xC2u);
  // wait_index_pulse: the type I command to the WD1770.
  const std::vector<unsigned> index = {0xA9, 0x10, 0x8D, 0x00, 0x20};
  for (unsigned i = 0; i < index.size(); ++i) EXPECT_EQ(byte(srq(), 0x06F5 + i), index[i]);
}

TEST(FullSrqProgram, RewrittenBytesAndTimingTablesAsUploaded) {
  struct Cell {
    unsigned addr, value;
  };
  for (const Cell c :
       {Cell{0x038E, 0xC2}, Cell{0x03BD, 0x93}, Cell{0x04E0, 0x37}, Cell{0x05A0, 0xDA},
        Cell{0x0476, 0x02}, Cell{0x0477, 0x07}, Cell{0x0478, 0x0B}, Cell{0x0479, 0x10},
        Cell{0x0537, 0x00}, Cell{0x0538, 0x03}, Cell{0x0539, 0x07}, Cell{0x053A, 0x0C}}) {
    EXPECT_EQ(byte(srq(), c.addr), c.value) << std::hex << c.addr;
  }
  // The rewritten displacements belong to branches; the compare value to CPX #.
  for (unsigned a : {0x038Du, 0x03BCu, 0x059Fu})
    EXPECT_EQ(byte(srq(), a) & 0x1F, 0x10u) << std::hex << a;
  EXPECT_EQ(byte(srq(), 0x04DF), 0xE0u);
}

// The bytes of a run of routines in two programs are the same but for the absolute addresses
// inside the run, which differ by the distance the run moved.
void expect_moved_copy(const unsigned char* a, unsigned at_a, const unsigned char* b, unsigned at_b,
                       unsigned length) {
  const unsigned moved = at_a - at_b;
  for (unsigned i = 0; i < length; ++i) {
    if (byte(a, at_a + i) == byte(b, at_b + i)) continue;
    // The high or low byte of an address into the run.
    const bool low = i + 1 < length && word(a, at_a + i) - word(b, at_b + i) == moved &&
                     word(b, at_b + i) >= at_b && word(b, at_b + i) < at_b + length;
    const bool high = i > 0 && word(a, at_a + i - 1) - word(b, at_b + i - 1) == moved &&
                      word(b, at_b + i - 1) >= at_b && word(b, at_b + i - 1) < at_b + length;
    EXPECT_TRUE(low || high) << "offset " << i;
  }
}

TEST(FullSrqProgram, ByteRoutinesAreTheTestProgramsMoved) {
  // srq_send, srq_send_unrestored, srq_send_byte, srq_send_setup, srq_send_restore: 87 bytes.
  expect_moved_copy(srq(), 0x05CF, floppycode1571srqtest, 0x03E3, 87);
  // srq_receive and its parts: 84 bytes, behind receive_command.
  expect_moved_copy(srq(), 0x0636, floppycode1571srqtest, 0x044B, 84);
  EXPECT_EQ(word(floppycode1571srqtest, 0x043A + 3),
            0x044Bu);  // the test program's JSR srq_receive
}

}  // namespace
