// The addresses and figures of the DOS that both sides of the stand-in use: where the chips
// answer, the cells of the DOS's own RAM it keeps its state in, and the timing of its bump.
#pragma once

#include <cstdint>

namespace emu::dos_memory {

inline constexpr std::uint16_t kVia1 = 0x1800;
inline constexpr std::uint16_t kVia2 = 0x1C00;
inline constexpr std::uint16_t kCia = 0x4000;
inline constexpr std::uint16_t kCmdBuffer = 0x0200;        // where the DOS keeps a command's bytes
inline constexpr std::uint16_t kMemoryWriteData = 0x0206;  // "M-W"'s data bytes in it
inline constexpr std::uint8_t kCmdBufferLimit = 42;        // the parser rejects 42 bytes and more
inline constexpr std::uint8_t kTrackCell = 0x22;           // the DOS's "current track"
inline constexpr int kLastTrack = 42;
// VIA2 port B.
inline constexpr std::uint8_t kMotorBit = 0x04;
inline constexpr std::uint8_t kDensityBits = 0x60;
// The bump's figures, as the DOS runs it: the pause after the seek and the steps against
// the stop.
inline constexpr int kSettleUs = 100000;
inline constexpr int kBumpSteps = 92;
inline constexpr long kMotorOffAfterInitUs = 5000000;

}  // namespace emu::dos_memory
