// Runs a flat 64 KiB memory image (such as the public 6502 functional test) until the program
// traps: an instruction that leaves PC where it was (a branch or jump to itself).
#pragma once

#include <cstdint>
#include <filesystem>

#include "emu/cpu/flat_ram_bus.h"

namespace emu {

struct TrapResult {
  bool trapped = false;            // false: the cycle limit came first
  std::uint16_t pc = 0;            // address of the trapping instruction (or PC at the limit)
  std::uint64_t cycles = 0;        // bus cycles before the trap's first opcode fetch
  std::uint64_t instructions = 0;  // instructions run before that fetch
};

// Loads an image of exactly 65,536 bytes into bus memory (file offset = address).
// Throws std::runtime_error naming the file when it cannot be read or has another size.
void load_memory_image(const std::filesystem::path& file, FlatRamBus& bus);

// Starts at start_pc with A = X = Y = 0, P = $24, S = $FF and runs until a trap or until
// cycle_limit bus cycles have run. A CpuHalt from an undocumented opcode propagates.
TrapResult run_to_trap(FlatRamBus& bus, std::uint16_t start_pc, std::uint64_t cycle_limit);

}  // namespace emu
