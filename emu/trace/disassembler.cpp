/*
 * Turns the bytes of one 6502 instruction into text and a length: the opcode table gives the
 * mnemonic and address mode, the mode fixes the length and operand format, and the address counts
 * only for a branch.
 */
#include "emu/trace/disassembler.h"

#include <cstdio>

#include "emu/cpu/opcodes.h"

namespace emu::trace {

Disassembly disassemble(std::uint16_t pc, std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return {"???", 1};
  const OpcodeInfo& op = kOpcodes[bytes[0]];
  const int length = instruction_length(op.mode);
  // An instruction cut off by the end of the bytes is treated like an opcode without a mnemonic;
  // length 1 still moves a caller on.
  if (op.mnemonic == nullptr || bytes.size() < static_cast<std::size_t>(length)) return {"???", 1};
  const unsigned b1 = length > 1 ? bytes[1] : 0;
  // The operand is little-endian: AD 01 1C gives b1 = $01 and word = $1C01.
  const unsigned word = length > 2 ? b1 | (static_cast<unsigned>(bytes[2]) << 8) : b1;
  char text[32];
  const char* m = op.mnemonic;
  switch (op.mode) {
    case AddressMode::kImplied: std::snprintf(text, sizeof text, "%s", m); break;
    case AddressMode::kAccumulator: std::snprintf(text, sizeof text, "%s A", m); break;
    case AddressMode::kImmediate: std::snprintf(text, sizeof text, "%s #$%02X", m, b1); break;
    case AddressMode::kZeroPage: std::snprintf(text, sizeof text, "%s $%02X", m, b1); break;
    case AddressMode::kZeroPageX: std::snprintf(text, sizeof text, "%s $%02X,X", m, b1); break;
    case AddressMode::kZeroPageY: std::snprintf(text, sizeof text, "%s $%02X,Y", m, b1); break;
    case AddressMode::kAbsolute: std::snprintf(text, sizeof text, "%s $%04X", m, word); break;
    case AddressMode::kAbsoluteX: std::snprintf(text, sizeof text, "%s $%04X,X", m, word); break;
    case AddressMode::kAbsoluteY: std::snprintf(text, sizeof text, "%s $%04X,Y", m, word); break;
    case AddressMode::kIndirect: std::snprintf(text, sizeof text, "%s ($%04X)", m, word); break;
    case AddressMode::kIndexedIndirect:
      std::snprintf(text, sizeof text, "%s ($%02X,X)", m, b1);
      break;
    case AddressMode::kIndirectIndexed:
      std::snprintf(text, sizeof text, "%s ($%02X),Y", m, b1);
      break;
    case AddressMode::kRelative: {
      // The offset is signed and counts from the next instruction, two bytes on: at $0300, operand
      // $10 gives $0312 and $FE gives $0300. The cast wraps the target to 16 bits.
      const auto target = static_cast<std::uint16_t>(pc + 2 + static_cast<std::int8_t>(b1));
      std::snprintf(text, sizeof text, "%s $%04X", m, target);
      break;
    }
  }
  return {text, length};
}

}  // namespace emu::trace
