// The index-hole programs as the host uploads them: where each command lies (the word of
// the dispatch table), the commands without a handler, and the six displacements of the
// track read from the index as loaded.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "floppycode_images.h"

namespace {

constexpr unsigned kLoad = 0x0300;

struct Ihs {
  std::string name;
  const unsigned char* bytes;
  std::size_t size;
  unsigned byte(unsigned addr) const { return bytes[addr - kLoad]; }
  unsigned word(unsigned addr) const { return byte(addr) | (byte(addr + 1) << 8); }
};

const std::vector<Ihs>& images() {
  static const std::vector<Ihs> v = {
      {"floppycode1541ihs", floppycode1541ihs, sizeof floppycode1541ihs},
      {"floppycode1571ihs", floppycode1571ihs, sizeof floppycode1571ihs}};
  return v;
}

class IhsImage : public ::testing::TestWithParam<Ihs> {};

TEST_P(IhsImage, DispatchTableAndRoutineAddresses) {
  const Ihs& p = GetParam();
  ASSERT_EQ(p.size, 966u);
  EXPECT_EQ(p.word(0x032E), 0x0694u) << "the dispatcher's table";
  EXPECT_EQ(p.word(0x031C), 0x04B7u) << "parallel_send";
  EXPECT_EQ(p.word(0x0325), 0x04D6u) << "receive_command";
  // Handler addresses by command; 0 for the commands the programs do not have.
  const unsigned handler[23] = {0x03F3, 0x03CE, 0x0519, 0,      0,      0,      0x03AB, 0x0488,
                                0x0430, 0x04B3, 0x0511, 0,      0,      0,      0x067B, 0,
                                0x0612, 0x061B, 0x0624, 0x063D, 0x0520, 0x03E3, 0x0332};
  for (unsigned cmd = 0; cmd < 23; ++cmd) {
    const unsigned w = p.word(0x0694 + 2 * cmd);
    EXPECT_EQ(w, handler[cmd] ? handler[cmd] - 1 : 0u) << p.name << " command " << cmd;
  }
  const std::vector<unsigned> preamble = {0xFF, 0xAA, 0x55, 0x00};
  for (unsigned i = 0; i < 4; ++i) EXPECT_EQ(p.byte(0x06C2 + i), preamble[i]);
  // parallel_receive follows receive_command; seek_halftrack follows step_halftrack.
  EXPECT_EQ(p.word(0x03F4), 0x04E3u) << "step_halftrack: JSR parallel_receive";
}

// The branches select_density rewrites, as loaded: the four returns, the no-SYNC start and
// the SYNC start, each leading to poll 1 ($036D).
TEST_P(IhsImage, StartAndReturnBranchesLoadPointingAtPollOne) {
  const Ihs& p = GetParam();
  const unsigned poll1 = 0x036D;
  struct Branch {
    unsigned displacement_at;
    unsigned loaded;
  };
  for (const Branch b :
       {Branch{poll1 + 53, 0xCA}, Branch{poll1 + 57, 0xC6}, Branch{poll1 + 32, 0xDF},
        Branch{poll1 + 38, 0xD9}, Branch{poll1 - 1, 0x00}, Branch{poll1 - 17, 0x10}}) {
    EXPECT_EQ(p.byte(b.displacement_at), b.loaded) << std::hex << b.displacement_at;
    EXPECT_EQ(b.displacement_at + 1 +
                  static_cast<unsigned>(static_cast<std::int8_t>(p.byte(b.displacement_at))),
              poll1);
  }
}

INSTANTIATE_TEST_SUITE_P(Models, IhsImage, ::testing::ValuesIn(images()),
                         [](const ::testing::TestParamInfo<Ihs>& info) { return info.param.name; });

}  // namespace
