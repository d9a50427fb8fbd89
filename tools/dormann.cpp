// dormann FILE.bin: runs a 64 KiB functional-test image from $0400 until it traps, and reports
// success (the trap at $3469) or the failing trap's address, with the cycles taken up to the
// trap's first opcode fetch. Exit status 0 on success.
#include <cinttypes>
#include <cstdio>
#include <exception>
#include <memory>

#include "emu/cpu/cpu6502.h"
#include "emu/cpu/functional_test_runner.h"

namespace {
constexpr std::uint16_t kStart = 0x0400;
constexpr std::uint16_t kSuccessTrap = 0x3469;
constexpr std::uint64_t kCycleLimit = 1'000'000'000;
}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FILE.bin\n", argv[0]);
    return 2;
  }
  try {
    auto bus = std::make_unique<emu::FlatRamBus>();
    emu::load_memory_image(argv[1], *bus);
    const emu::TrapResult result = emu::run_to_trap(*bus, kStart, kCycleLimit);
    if (!result.trapped) {
      std::printf("no trap after %" PRIu64 " cycles, PC = $%04X\n", result.cycles, result.pc);
      return 1;
    }
    if (result.pc == kSuccessTrap) {
      std::printf("success: trap at $%04X after %" PRIu64 " cycles, %" PRIu64 " instructions\n",
                  result.pc, result.cycles, result.instructions);
      return 0;
    }
    std::printf("failed: trap at $%04X after %" PRIu64 " cycles (test case $%02X)\n", result.pc,
                result.cycles, bus->memory()[0x0200]);
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 2;
  }
}
