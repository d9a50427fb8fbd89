// The DOS's memory commands as a host sends them on the command channel (15).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace emu {

// The library's upload writes memory with "M-W" commands of this many data bytes each,
// inside the DOS's command length limit.
inline constexpr std::size_t kMemoryWriteChunk = 32;

// The "M-W" commands that write `bytes` to drive memory from `address` on, in chunks of
// kMemoryWriteChunk bytes: "M-W", the address low and high, the count, the data.
std::vector<std::vector<std::uint8_t>> memory_write_commands(int address,
                                                             std::span<const std::uint8_t> bytes);

// The "M-E" command that jumps to `address`.
std::vector<std::uint8_t> memory_execute_command(int address);

}  // namespace emu
