// The addresses and figures of the DOS that both sides of the stand-in use: where the chips
// answer, the cells of the DOS's own RAM it keeps its state in, and the timing of its bump.
#pragma once

#include <cstdint>

#include "emu/chips/cia6526.h"
#include "emu/chips/via6522.h"

namespace emu::dos_memory {

// The DOS reaches the chips through the board's port as the ROM does, by address; their
// registers are named as the chips name them, their pins as emu/machine/board_pins.h does.
inline constexpr std::uint16_t kVia1 = 0x1800;
inline constexpr std::uint16_t kVia2 = 0x1C00;
inline constexpr std::uint16_t kCia = 0x4000;
constexpr std::uint16_t via1(Via6522::Reg reg) { return static_cast<std::uint16_t>(kVia1 + reg); }
constexpr std::uint16_t via2(Via6522::Reg reg) { return static_cast<std::uint16_t>(kVia2 + reg); }
constexpr std::uint16_t cia(Cia6526::Reg reg) { return static_cast<std::uint16_t>(kCia + reg); }
// VIA2 timer 1 runs free and interrupts the controller every latch + 2 cycles: $3A00 in
// 1541 mode, $4000 in the 1571's own mode (at 2 MHz).
inline constexpr std::uint16_t kJobLoopLatch1541 = 0x3A00;
inline constexpr std::uint16_t kJobLoopLatch1571 = 0x4000;
inline constexpr std::uint16_t kCmdBuffer = 0x0200;        // where the DOS keeps a command's bytes
inline constexpr std::uint16_t kMemoryWriteData = 0x0206;  // "M-W"'s data bytes in it
inline constexpr std::uint8_t kCmdBufferLimit = 42;        // the parser rejects 42 bytes and more
inline constexpr std::uint8_t kTrackCell = 0x22;           // the DOS's "current track"
inline constexpr int kLastTrack = 42;
// The job queue: buffer b's job code at b, its track and sector at 6 + 2b and 7 + 2b.
inline constexpr std::uint16_t kJobBuffers = 6;
constexpr std::uint16_t job_track_cell(std::uint16_t buffer) {
  return static_cast<std::uint16_t>(6 + 2 * buffer);
}
namespace job {
inline constexpr std::uint8_t kPending = 0x80;  // set while the job waits for the controller
inline constexpr std::uint8_t kDrive1 = 0x01;   // the drive number's bit: drive 1 does not exist
inline constexpr std::uint8_t kCodeMask = 0xF0;
inline constexpr std::uint8_t kSeek = 0xB0;
inline constexpr std::uint8_t kBump = 0xC0;
// Results, in place of the job code.
inline constexpr std::uint8_t kOk = 0x01;
inline constexpr std::uint8_t kNoHeader = 0x02;  // error 20: the track does not exist
inline constexpr std::uint8_t kNoDrive = 0x0F;   // error 74: drive not ready
}  // namespace job
// The bump's figures, as the DOS runs it: the pause after the seek and the steps against
// the stop.
inline constexpr int kSettleUs = 100000;
inline constexpr int kBumpSteps = 92;
inline constexpr long kMotorOffAfterInitUs = 5000000;

}  // namespace emu::dos_memory
