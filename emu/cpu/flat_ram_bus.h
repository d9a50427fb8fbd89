// A flat 64 KiB of RAM with no I/O, counting bus cycles: the bus of the CPU conformance suites
// and of the CPU benchmark.
#pragma once

#include <array>
#include <cstdint>

namespace emu {

class FlatRamBus {
 public:
  std::uint8_t read(std::uint16_t addr) {
    ++cycles_;
    return mem_[addr];
  }
  void write(std::uint16_t addr, std::uint8_t v) {
    ++cycles_;
    mem_[addr] = v;
  }

  std::array<std::uint8_t, 0x10000>& memory() { return mem_; }
  const std::array<std::uint8_t, 0x10000>& memory() const { return mem_; }
  std::uint64_t cycles() const { return cycles_; }

 private:
  std::array<std::uint8_t, 0x10000> mem_{};
  std::uint64_t cycles_ = 0;
};

}  // namespace emu
