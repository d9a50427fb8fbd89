// The NMOS 6502's documented instructions: mnemonic and addressing mode of each of the 151
// documented opcodes, from the data sheet's instruction set table. Cpu6502 (cpu6502.h) runs
// exactly these and stops at any other; the disassembler (emu/trace/disassembler.h) names
// them from here.
#pragma once

#include <array>
#include <cstdint>

namespace emu {

// The mode fixes two things: how the bytes after the opcode are turned into an operand, and,
// through instruction_length, how many there are. It says nothing about whether memory is read,
// written or both; that follows from the mnemonic, as with LDA, STA and INC, which all have a
// kAbsolute row.
enum class AddressMode : std::uint8_t {
  // Being first, this has the value 0, so a value-initialized OpcodeInfo equals the filler used
  // for undocumented opcodes. BRK, RTI and RTS are filed here too, although they use the stack.
  kImplied,          // NOP
  // Kept apart from kImplied although both take one byte, because ASL, ROL, LSR and ROR also have
  // memory forms and the operand must show which is meant. Only $0A, $2A, $4A and $6A use it.
  kAccumulator,      // ASL A
  kImmediate,        // LDA #$12
  kZeroPage,         // LDA $12
  // The sum stays in page zero: $F0,X with X = $20 addresses $0010, not $0110.
  kZeroPageX,        // LDA $12,X
  // Only LDX ($B6) and STX ($96) use this, since X cannot index its own load or store.
  kZeroPageY,        // LDX $12,Y
  // The operand is stored low byte first, so $1234 follows the opcode as $34 $12. JMP and JSR take
  // this mode as well, but for them the address is the destination, not the place of a data byte.
  kAbsolute,         // LDA $1234
  kAbsoluteX,        // LDA $1234,X
  kAbsoluteY,        // LDA $1234,Y
  // Used by JMP $6C alone. The operand is the address of a two-byte pointer, low byte first, and
  // PC is loaded from that pointer.
  kIndirect,         // JMP ($1234)
  // X is added before the pointer is fetched: with X = 4, ($12,X) takes the pointer from $16 and
  // $17, and X plays no part in the final address.
  kIndexedIndirect,  // LDA ($12,X)
  // Y is added after the pointer is fetched: if $12 and $13 hold $00 and $20 and Y = 4, ($12),Y
  // addresses $2004. Swapping this with kIndexedIndirect would keep the lengths right but reach
  // other addresses.
  kIndirectIndexed,  // LDA ($12),Y
  // The one operand byte is a signed offset from the address after the branch. At $0400 that base
  // is $0402, so an offset of $FE (-2) leads back to $0400, the branch to itself that run_to_trap
  // detects when the branch is taken.
  kRelative,         // BNE target
};

// Bytes of an instruction in each mode, the opcode included.
constexpr int instruction_length(AddressMode mode) {
  // Undocumented opcodes carry kImplied in kOpcodes and so give 1 here; the result alone does not
  // tell whether the opcode is documented.
  switch (mode) {
    case AddressMode::kImplied:
    case AddressMode::kAccumulator: return 1;
    // These four modes carry a full 16-bit address: an opcode plus two operand bytes, as in $4C
    // $00 $04 for JMP $0400.
    case AddressMode::kAbsolute:
    case AddressMode::kAbsoluteX:
    case AddressMode::kAbsoluteY:
    case AddressMode::kIndirect: return 3;
    // Covers the seven modes with a single operand byte: immediate, the three zero page modes, the
    // two indirect modes that go through a zero page pointer, and relative. A mode added to the
    // enum also lands here without a compiler warning, so a new one of another length needs its
    // own case.
    default: return 2;
  }
}

// An aggregate filled by position, so the order of the two members must match the rows of
// kOpcodes. The mnemonics point to string literals, which live for the whole program and need no
// freeing; compare them by content, not by pointer.
struct OpcodeInfo {
  const char* mnemonic;  // null: not a documented opcode
  // Has meaning only when mnemonic is not null; otherwise it is the filler kImplied, which looks
  // the same as the mode of a real one-byte instruction such as NOP. Test mnemonic first.
  AddressMode mode;
};

// The opcode byte itself is the index: $A9 picks row 169, LDA immediate. Any 8-bit value is
// therefore in range, and the position of a row, not its trailing comment, decides its opcode. An
// extra row does not compile, but a missing one does: the rows after it move down by one and the
// last element becomes a null entry. The layout helps in checking edits: opcodes whose two lowest
// bits are both set are all null, and the eight branches stand at $10, $30, $50 and so on up to
// $F0.
inline constexpr std::array<OpcodeInfo, 256> kOpcodes = {{
    {"BRK", AddressMode::kImplied},          // $00
    {"ORA", AddressMode::kIndexedIndirect},  // $01
    {nullptr, AddressMode::kImplied},        // $02
    {nullptr, AddressMode::kImplied},        // $03
    {nullptr, AddressMode::kImplied},        // $04
    {"ORA", AddressMode::kZeroPage},         // $05
    {"ASL", AddressMode::kZeroPage},         // $06
    {nullptr, AddressMode::kImplied},        // $07
    {"PHP", AddressMode::kImplied},          // $08
    {"ORA", AddressMode::kImmediate},        // $09
    {"ASL", AddressMode::kAccumulator},      // $0A
    {nullptr, AddressMode::kImplied},        // $0B
    {nullptr, AddressMode::kImplied},        // $0C
    {"ORA", AddressMode::kAbsolute},         // $0D
    {"ASL", AddressMode::kAbsolute},         // $0E
    {nullptr, AddressMode::kImplied},        // $0F
    {"BPL", AddressMode::kRelative},         // $10
    {"ORA", AddressMode::kIndirectIndexed},  // $11
    {nullptr, AddressMode::kImplied},        // $12
    {nullptr, AddressMode::kImplied},        // $13
    {nullptr, AddressMode::kImplied},        // $14
    {"ORA", AddressMode::kZeroPageX},        // $15
    {"ASL", AddressMode::kZeroPageX},        // $16
    {nullptr, AddressMode::kImplied},        // $17
    {"CLC", AddressMode::kImplied},          // $18
    {"ORA", AddressMode::kAbsoluteY},        // $19
    {nullptr, AddressMode::kImplied},        // $1A
    {nullptr, AddressMode::kImplied},        // $1B
    {nullptr, AddressMode::kImplied},        // $1C
    {"ORA", AddressMode::kAbsoluteX},        // $1D
    {"ASL", AddressMode::kAbsoluteX},        // $1E
    {nullptr, AddressMode::kImplied},        // $1F
    {"JSR", AddressMode::kAbsolute},         // $20
    {"AND", AddressMode::kIndexedIndirect},  // $21
    {nullptr, AddressMode::kImplied},        // $22
    {nullptr, AddressMode::kImplied},        // $23
    {"BIT", AddressMode::kZeroPage},         // $24
    {"AND", AddressMode::kZeroPage},         // $25
    {"ROL", AddressMode::kZeroPage},         // $26
    {nullptr, AddressMode::kImplied},        // $27
    {"PLP", AddressMode::kImplied},          // $28
    {"AND", AddressMode::kImmediate},        // $29
    {"ROL", AddressMode::kAccumulator},      // $2A
    {nullptr, AddressMode::kImplied},        // $2B
    {"BIT", AddressMode::kAbsolute},         // $2C
    {"AND", AddressMode::kAbsolute},         // $2D
    {"ROL", AddressMode::kAbsolute},         // $2E
    {nullptr, AddressMode::kImplied},        // $2F
    {"BMI", AddressMode::kRelative},         // $30
    {"AND", AddressMode::kIndirectIndexed},  // $31
    {nullptr, AddressMode::kImplied},        // $32
    {nullptr, AddressMode::kImplied},        // $33
    {nullptr, AddressMode::kImplied},        // $34
    {"AND", AddressMode::kZeroPageX},        // $35
    {"ROL", AddressMode::kZeroPageX},        // $36
    {nullptr, AddressMode::kImplied},        // $37
    {"SEC", AddressMode::kImplied},          // $38
    {"AND", AddressMode::kAbsoluteY},        // $39
    {nullptr, AddressMode::kImplied},        // $3A
    {nullptr, AddressMode::kImplied},        // $3B
    {nullptr, AddressMode::kImplied},        // $3C
    {"AND", AddressMode::kAbsoluteX},        // $3D
    {"ROL", AddressMode::kAbsoluteX},        // $3E
    {nullptr, AddressMode::kImplied},        // $3F
    {"RTI", AddressMode::kImplied},          // $40
    {"EOR", AddressMode::kIndexedIndirect},  // $41
    {nullptr, AddressMode::kImplied},        // $42
    {nullptr, AddressMode::kImplied},        // $43
    {nullptr, AddressMode::kImplied},        // $44
    {"EOR", AddressMode::kZeroPage},         // $45
    {"LSR", AddressMode::kZeroPage},         // $46
    {nullptr, AddressMode::kImplied},        // $47
    {"PHA", AddressMode::kImplied},          // $48
    {"EOR", AddressMode::kImmediate},        // $49
    {"LSR", AddressMode::kAccumulator},      // $4A
    {nullptr, AddressMode::kImplied},        // $4B
    {"JMP", AddressMode::kAbsolute},         // $4C
    {"EOR", AddressMode::kAbsolute},         // $4D
    {"LSR", AddressMode::kAbsolute},         // $4E
    {nullptr, AddressMode::kImplied},        // $4F
    {"BVC", AddressMode::kRelative},         // $50
    {"EOR", AddressMode::kIndirectIndexed},  // $51
    {nullptr, AddressMode::kImplied},        // $52
    {nullptr, AddressMode::kImplied},        // $53
    {nullptr, AddressMode::kImplied},        // $54
    {"EOR", AddressMode::kZeroPageX},        // $55
    {"LSR", AddressMode::kZeroPageX},        // $56
    {nullptr, AddressMode::kImplied},        // $57
    {"CLI", AddressMode::kImplied},          // $58
    {"EOR", AddressMode::kAbsoluteY},        // $59
    {nullptr, AddressMode::kImplied},        // $5A
    {nullptr, AddressMode::kImplied},        // $5B
    {nullptr, AddressMode::kImplied},        // $5C
    {"EOR", AddressMode::kAbsoluteX},        // $5D
    {"LSR", AddressMode::kAbsoluteX},        // $5E
    {nullptr, AddressMode::kImplied},        // $5F
    {"RTS", AddressMode::kImplied},          // $60
    {"ADC", AddressMode::kIndexedIndirect},  // $61
    {nullptr, AddressMode::kImplied},        // $62
    {nullptr, AddressMode::kImplied},        // $63
    {nullptr, AddressMode::kImplied},        // $64
    {"ADC", AddressMode::kZeroPage},         // $65
    {"ROR", AddressMode::kZeroPage},         // $66
    {nullptr, AddressMode::kImplied},        // $67
    {"PLA", AddressMode::kImplied},          // $68
    {"ADC", AddressMode::kImmediate},        // $69
    {"ROR", AddressMode::kAccumulator},      // $6A
    {nullptr, AddressMode::kImplied},        // $6B
    {"JMP", AddressMode::kIndirect},         // $6C
    {"ADC", AddressMode::kAbsolute},         // $6D
    {"ROR", AddressMode::kAbsolute},         // $6E
    {nullptr, AddressMode::kImplied},        // $6F
    {"BVS", AddressMode::kRelative},         // $70
    {"ADC", AddressMode::kIndirectIndexed},  // $71
    {nullptr, AddressMode::kImplied},        // $72
    {nullptr, AddressMode::kImplied},        // $73
    {nullptr, AddressMode::kImplied},        // $74
    {"ADC", AddressMode::kZeroPageX},        // $75
    {"ROR", AddressMode::kZeroPageX},        // $76
    {nullptr, AddressMode::kImplied},        // $77
    {"SEI", AddressMode::kImplied},          // $78
    {"ADC", AddressMode::kAbsoluteY},        // $79
    {nullptr, AddressMode::kImplied},        // $7A
    {nullptr, AddressMode::kImplied},        // $7B
    {nullptr, AddressMode::kImplied},        // $7C
    {"ADC", AddressMode::kAbsoluteX},        // $7D
    {"ROR", AddressMode::kAbsoluteX},        // $7E
    {nullptr, AddressMode::kImplied},        // $7F
    {nullptr, AddressMode::kImplied},        // $80
    {"STA", AddressMode::kIndexedIndirect},  // $81
    {nullptr, AddressMode::kImplied},        // $82
    {nullptr, AddressMode::kImplied},        // $83
    {"STY", AddressMode::kZeroPage},         // $84
    {"STA", AddressMode::kZeroPage},         // $85
    {"STX", AddressMode::kZeroPage},         // $86
    {nullptr, AddressMode::kImplied},        // $87
    {"DEY", AddressMode::kImplied},          // $88
    {nullptr, AddressMode::kImplied},        // $89
    {"TXA", AddressMode::kImplied},          // $8A
    {nullptr, AddressMode::kImplied},        // $8B
    {"STY", AddressMode::kAbsolute},         // $8C
    {"STA", AddressMode::kAbsolute},         // $8D
    {"STX", AddressMode::kAbsolute},         // $8E
    {nullptr, AddressMode::kImplied},        // $8F
    {"BCC", AddressMode::kRelative},         // $90
    {"STA", AddressMode::kIndirectIndexed},  // $91
    {nullptr, AddressMode::kImplied},        // $92
    {nullptr, AddressMode::kImplied},        // $93
    {"STY", AddressMode::kZeroPageX},        // $94
    {"STA", AddressMode::kZeroPageX},        // $95
    {"STX", AddressMode::kZeroPageY},        // $96
    {nullptr, AddressMode::kImplied},        // $97
    {"TYA", AddressMode::kImplied},          // $98
    {"STA", AddressMode::kAbsoluteY},        // $99
    {"TXS", AddressMode::kImplied},          // $9A
    {nullptr, AddressMode::kImplied},        // $9B
    {nullptr, AddressMode::kImplied},        // $9C
    {"STA", AddressMode::kAbsoluteX},        // $9D
    {nullptr, AddressMode::kImplied},        // $9E
    {nullptr, AddressMode::kImplied},        // $9F
    {"LDY", AddressMode::kImmediate},        // $A0
    {"LDA", AddressMode::kIndexedIndirect},  // $A1
    {"LDX", AddressMode::kImmediate},        // $A2
    {nullptr, AddressMode::kImplied},        // $A3
    {"LDY", AddressMode::kZeroPage},         // $A4
    {"LDA", AddressMode::kZeroPage},         // $A5
    {"LDX", AddressMode::kZeroPage},         // $A6
    {nullptr, AddressMode::kImplied},        // $A7
    {"TAY", AddressMode::kImplied},          // $A8
    {"LDA", AddressMode::kImmediate},        // $A9
    {"TAX", AddressMode::kImplied},          // $AA
    {nullptr, AddressMode::kImplied},        // $AB
    {"LDY", AddressMode::kAbsolute},         // $AC
    {"LDA", AddressMode::kAbsolute},         // $AD
    {"LDX", AddressMode::kAbsolute},         // $AE
    {nullptr, AddressMode::kImplied},        // $AF
    {"BCS", AddressMode::kRelative},         // $B0
    {"LDA", AddressMode::kIndirectIndexed},  // $B1
    {nullptr, AddressMode::kImplied},        // $B2
    {nullptr, AddressMode::kImplied},        // $B3
    {"LDY", AddressMode::kZeroPageX},        // $B4
    {"LDA", AddressMode::kZeroPageX},        // $B5
    {"LDX", AddressMode::kZeroPageY},        // $B6
    {nullptr, AddressMode::kImplied},        // $B7
    {"CLV", AddressMode::kImplied},          // $B8
    {"LDA", AddressMode::kAbsoluteY},        // $B9
    {"TSX", AddressMode::kImplied},          // $BA
    {nullptr, AddressMode::kImplied},        // $BB
    {"LDY", AddressMode::kAbsoluteX},        // $BC
    {"LDA", AddressMode::kAbsoluteX},        // $BD
    {"LDX", AddressMode::kAbsoluteY},        // $BE
    {nullptr, AddressMode::kImplied},        // $BF
    {"CPY", AddressMode::kImmediate},        // $C0
    {"CMP", AddressMode::kIndexedIndirect},  // $C1
    {nullptr, AddressMode::kImplied},        // $C2
    {nullptr, AddressMode::kImplied},        // $C3
    {"CPY", AddressMode::kZeroPage},         // $C4
    {"CMP", AddressMode::kZeroPage},         // $C5
    {"DEC", AddressMode::kZeroPage},         // $C6
    {nullptr, AddressMode::kImplied},        // $C7
    {"INY", AddressMode::kImplied},          // $C8
    {"CMP", AddressMode::kImmediate},        // $C9
    {"DEX", AddressMode::kImplied},          // $CA
    {nullptr, AddressMode::kImplied},        // $CB
    {"CPY", AddressMode::kAbsolute},         // $CC
    {"CMP", AddressMode::kAbsolute},         // $CD
    {"DEC", AddressMode::kAbsolute},         // $CE
    {nullptr, AddressMode::kImplied},        // $CF
    {"BNE", AddressMode::kRelative},         // $D0
    {"CMP", AddressMode::kIndirectIndexed},  // $D1
    {nullptr, AddressMode::kImplied},        // $D2
    {nullptr, AddressMode::kImplied},        // $D3
    {nullptr, AddressMode::kImplied},        // $D4
    {"CMP", AddressMode::kZeroPageX},        // $D5
    {"DEC", AddressMode::kZeroPageX},        // $D6
    {nullptr, AddressMode::kImplied},        // $D7
    {"CLD", AddressMode::kImplied},          // $D8
    {"CMP", AddressMode::kAbsoluteY},        // $D9
    {nullptr, AddressMode::kImplied},        // $DA
    {nullptr, AddressMode::kImplied},        // $DB
    {nullptr, AddressMode::kImplied},        // $DC
    {"CMP", AddressMode::kAbsoluteX},        // $DD
    {"DEC", AddressMode::kAbsoluteX},        // $DE
    {nullptr, AddressMode::kImplied},        // $DF
    {"CPX", AddressMode::kImmediate},        // $E0
    {"SBC", AddressMode::kIndexedIndirect},  // $E1
    {nullptr, AddressMode::kImplied},        // $E2
    {nullptr, AddressMode::kImplied},        // $E3
    {"CPX", AddressMode::kZeroPage},         // $E4
    {"SBC", AddressMode::kZeroPage},         // $E5
    {"INC", AddressMode::kZeroPage},         // $E6
    {nullptr, AddressMode::kImplied},        // $E7
    {"INX", AddressMode::kImplied},          // $E8
    {"SBC", AddressMode::kImmediate},        // $E9
    {"NOP", AddressMode::kImplied},          // $EA
    {nullptr, AddressMode::kImplied},        // $EB
    {"CPX", AddressMode::kAbsolute},         // $EC
    {"SBC", AddressMode::kAbsolute},         // $ED
    {"INC", AddressMode::kAbsolute},         // $EE
    {nullptr, AddressMode::kImplied},        // $EF
    {"BEQ", AddressMode::kRelative},         // $F0
    {"SBC", AddressMode::kIndirectIndexed},  // $F1
    {nullptr, AddressMode::kImplied},        // $F2
    {nullptr, AddressMode::kImplied},        // $F3
    {nullptr, AddressMode::kImplied},        // $F4
    {"SBC", AddressMode::kZeroPageX},        // $F5
    {"INC", AddressMode::kZeroPageX},        // $F6
    {nullptr, AddressMode::kImplied},        // $F7
    {"SED", AddressMode::kImplied},          // $F8
    {"SBC", AddressMode::kAbsoluteY},        // $F9
    {nullptr, AddressMode::kImplied},        // $FA
    {nullptr, AddressMode::kImplied},        // $FB
    {nullptr, AddressMode::kImplied},        // $FC
    {"SBC", AddressMode::kAbsoluteX},        // $FD
    {"INC", AddressMode::kAbsoluteX},        // $FE
    {nullptr, AddressMode::kImplied},        // $FF
}};

// Being constexpr, it can run over the table at compile time, which lets the assertion below use
// it. It counts opcodes, not distinct mnemonics: LDA alone adds eight.
constexpr int documented_opcode_count() {
  int n = 0;
  // The comparison yields a bool, which adds 1 for a documented row and 0 for a null one.
  for (const OpcodeInfo& o : kOpcodes) n += o.mnemonic != nullptr;
  return n;
}
// Stops the build when an edit adds or loses a documented row. It checks the total only: two
// swapped rows, a wrong mode, or a dropped null row that shifts the rows behind it still give 151,
// so such edits have to be checked against the opcode comments in the table.
static_assert(documented_opcode_count() == 151);

}  // namespace emu
