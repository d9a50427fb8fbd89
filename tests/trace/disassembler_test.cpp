// The disassembler against ca65 (every documented opcode as the assembler encodes its line)
// and the opcode table against the CPU (which opcodes it runs, and how far each moves PC).
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "emu/cpu/cpu6502.h"
#include "emu/cpu/flat_ram_bus.h"
#include "emu/cpu/opcodes.h"
#include "emu/trace/disassembler.h"

namespace {

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string trim(const std::string& s) {
  const auto a = s.find_first_not_of(" \t");
  const auto b = s.find_last_not_of(" \t\r");
  return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

TEST(Disassembler, ReadsEveryDocumentedOpcodeAsCa65AssembledIt) {
  std::ifstream src(ALL_OPCODES_SOURCE);
  std::ifstream bin(ALL_OPCODES_BIN, std::ios::binary);
  ASSERT_TRUE(src && bin);
  const std::vector<std::uint8_t> image((std::istreambuf_iterator<char>(bin)), {});
  std::vector<std::string> lines;
  for (std::string line; std::getline(src, line);) {
    line = trim(line);
    if (line.empty() || line[0] == ';' || line[0] == '.') continue;
    lines.push_back(upper(line));
  }
  ASSERT_EQ(lines.size(), 151u);

  std::size_t pos = 0;
  int previous_opcode = -1;
  for (const std::string& expected : lines) {
    ASSERT_LT(pos, image.size()) << expected;
    const auto pc = static_cast<std::uint16_t>(0x0300 + pos);
    const std::span<const std::uint8_t> rest(image.data() + pos, image.size() - pos);
    const emu::trace::Disassembly d =
        emu::trace::disassemble(pc, rest.first(std::min<std::size_t>(3, rest.size())));
    EXPECT_EQ(d.text, expected) << "opcode $" << std::hex << int{image[pos]};
    EXPECT_GT(int{image[pos]}, previous_opcode) << "each opcode once, in order: " << expected;
    previous_opcode = image[pos];
    pos += static_cast<std::size_t>(d.length);
  }
  EXPECT_EQ(pos, image.size()) << "the lengths add up to the image";
}

TEST(Disassembler, UndocumentedOpcodeAndShortBytes) {
  const std::uint8_t kil[] = {0x02, 0x00, 0x00};
  EXPECT_EQ(emu::trace::disassemble(0x0300, kil).text, "???");
  EXPECT_EQ(emu::trace::disassemble(0x0300, kil).length, 1);
  const std::uint8_t cut[] = {0xAD, 0x01};  // LDA abs without its high byte
  EXPECT_EQ(emu::trace::disassemble(0x0300, cut).text, "???");
  const std::uint8_t back[] = {0xD0, 0xFE};  // BNE to itself
  EXPECT_EQ(emu::trace::disassemble(0x0450, back).text, "BNE $0450");
}

// One instruction at $0300 with operand bytes $12 $34: the CPU halts exactly on the opcodes
// the table leaves out, and otherwise moves PC by the table's length, or to where the mode
// says a jump or branch goes.
TEST(OpcodeTable, DocumentedExactlyWhereTheCpuRunsAndLengthsAreWhatItFetches) {
  int documented = 0;
  for (int op = 0; op < 256; ++op) {
    emu::FlatRamBus bus;
    bus.memory()[0x0300] = static_cast<std::uint8_t>(op);
    bus.memory()[0x0301] = 0x12;
    bus.memory()[0x0302] = 0x34;
    bus.memory()[0xFFFE] = 0x00;  // BRK's vector: $0800
    bus.memory()[0xFFFF] = 0x08;
    emu::Cpu6502<emu::FlatRamBus> cpu(bus);
    cpu.regs.pc = 0x0300;
    cpu.regs.s = 0xF0;
    const emu::OpcodeInfo& info = emu::kOpcodes[static_cast<std::size_t>(op)];
    // The stack as RTI pulls it (P, then $0455) and as RTS does ($0455, on to $0456).
    const bool rti = op == 0x40;
    bus.memory()[0x01F1] = rti ? 0x20 : 0x55;
    bus.memory()[0x01F2] = rti ? 0x55 : 0x04;
    bus.memory()[0x01F3] = 0x04;
    bool halted = false;
    try {
      cpu.step();
    } catch (const emu::CpuHalt&) {
      halted = true;
    }
    SCOPED_TRACE(testing::Message() << "opcode $" << std::hex << op);
    EXPECT_EQ(halted, info.mnemonic == nullptr);
    if (halted) continue;
    ++documented;
    const std::string m = info.mnemonic;
    const std::uint16_t pc = cpu.regs.pc;
    if (info.mode == emu::AddressMode::kRelative) {
      EXPECT_TRUE(pc == 0x0302 || pc == 0x0302 + 0x12) << pc;
    } else if (m == "JMP" && info.mode == emu::AddressMode::kAbsolute) {
      EXPECT_EQ(pc, 0x3412);
    } else if (m == "JMP") {
      EXPECT_EQ(pc, 0x0000);  // through $3412, which holds 0
    } else if (m == "JSR") {
      EXPECT_EQ(pc, 0x3412);
    } else if (m == "RTS") {
      EXPECT_EQ(pc, 0x0456);
    } else if (m == "RTI") {
      EXPECT_EQ(pc, 0x0455);
    } else if (m == "BRK") {
      EXPECT_EQ(pc, 0x0800);
    } else {
      EXPECT_EQ(pc, 0x0300 + emu::instruction_length(info.mode));
    }
  }
  EXPECT_EQ(documented, 151);
}

}  // namespace
