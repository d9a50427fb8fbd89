/*
 * Builds the DOS memory commands as raw bytes, both kinds from one five-byte head, to which a
 * write adds its count and data.
 */
#include "emu/memory_commands.h"

#include <algorithm>

namespace emu {

namespace {

// Only the low 16 bits of the address are kept, so $10000 goes out as $0000.
std::vector<std::uint8_t> command_at(char c, int address) {
  return {'M', '-', static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(address & 0xFF),
          static_cast<std::uint8_t>((address >> 8) & 0xFF)};
}

}  // namespace

std::vector<std::vector<std::uint8_t>> memory_write_commands(int address,
                                                             std::span<const std::uint8_t> bytes) {
  std::vector<std::vector<std::uint8_t>> commands;
  for (std::size_t pos = 0; pos < bytes.size(); pos += kMemoryWriteChunk) {
    // The last chunk takes what is left: 70 bytes at $0300 give counts 32, 32 and 6, at $0300,
    // $0320 and $0340.
    const std::size_t n = std::min(kMemoryWriteChunk, bytes.size() - pos);
    std::vector<std::uint8_t> cmd = command_at('W', address + static_cast<int>(pos));
    cmd.push_back(static_cast<std::uint8_t>(n));
    const auto from = bytes.begin() + static_cast<std::ptrdiff_t>(pos);
    cmd.insert(cmd.end(), from, from + static_cast<std::ptrdiff_t>(n));
    commands.push_back(std::move(cmd));
  }
  // Empty input gives no commands.
  return commands;
}

std::vector<std::uint8_t> memory_execute_command(int address) { return command_at('E', address); }

}  // namespace emu
