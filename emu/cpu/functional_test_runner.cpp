/*
 * Checks that an image fills the RAM exactly and copies it in, then steps a CPU over that bus
 * until an instruction leaves PC unchanged or the cycle budget runs out.
 */
#include "emu/cpu/functional_test_runner.h"

#include <stdexcept>
#include <vector>

#include "emu/cpu/cpu6502.h"
#include "emu/io/input_file.h"

namespace emu {

void load_memory_image(const std::filesystem::path& file, FlatRamBus& bus) {
  // Only a regular file, and never more than the memory it fills, is read.
  const std::vector<std::uint8_t> bytes =
      read_input_file(file, bus.memory().size(), "memory image");
  if (bytes.size() != bus.memory().size()) {
    throw std::runtime_error(file.string() + ": " + std::to_string(bytes.size()) +
                             " bytes, a memory image must have 65536");
  }
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bus.memory()[i] = bytes[i];
  }
}

TrapResult run_to_trap(FlatRamBus& bus, std::uint16_t start_pc, std::uint64_t cycle_limit) {
  Cpu6502<FlatRamBus> cpu(bus);
  cpu.regs = CpuRegisters{.pc = start_pc, .a = 0, .x = 0, .y = 0, .s = 0xFF, .p = 0x24};
  const std::uint64_t first_cycle = bus.cycles();
  TrapResult result;
  // The limit is tested between instructions, so the last one may run past it; a limit of 0 runs
  // nothing and returns start_pc untrapped.
  while (bus.cycles() - first_cycle < cycle_limit) {
    const std::uint16_t pc = cpu.regs.pc;
    const std::uint64_t before = bus.cycles();
    cpu.step();
    if (cpu.regs.pc == pc) {
      result.trapped = true;
      result.pc = pc;
      // The step has already added the trapping instruction's own cycles to the bus, hence the
      // earlier reading.
      result.cycles = before - first_cycle;
      return result;
    }
    ++result.instructions;
  }
  result.pc = cpu.regs.pc;
  result.cycles = bus.cycles() - first_cycle;
  return result;
}

}  // namespace emu
