// A disassembler for the drive's 6502, from the CPU's own opcode table (emu/cpu/opcodes.h),
// in ca65's syntax: "LDA $1C01", "STA $0500,X", "BNE $0312", "JMP ($0010)", "ASL A".
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace emu::trace {

struct Disassembly {
  std::string text;  // "???" for an undocumented opcode
  int length;        // bytes taken (1 for an undocumented opcode)
};

// The instruction whose bytes start `bytes` (at least 3 of them, or as many as remain), at
// address `pc` (for a branch's target).
Disassembly disassemble(std::uint16_t pc, std::span<const std::uint8_t> bytes);

}  // namespace emu::trace
