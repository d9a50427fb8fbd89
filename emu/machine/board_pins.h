// The drive boards' port bits: what each pin of VIA1, VIA2 and (1571) the CIA is wired to.
// The drive programs' own names for them are in floppycode/hardware.inc.
#pragma once

#include <cstdint>

namespace emu::pins {

// Where the chips answer (their first address; the registers repeat above it).
inline constexpr std::uint16_t kVia1Base = 0x1800;
inline constexpr std::uint16_t kVia2Base = 0x1C00;
inline constexpr std::uint16_t kFdcBase = 0x2000;  // 1571
inline constexpr std::uint16_t kCiaBase = 0x4000;  // 1571

// VIA1 port B ($1800): the serial bus, both drives. Inputs read 1 while the line is low
// (inverting receivers); an output 1 pulls its line low (inverting drivers).
namespace via1_pb {
inline constexpr std::uint8_t kDataIn = 0x01;
inline constexpr std::uint8_t kDataOut = 0x02;
inline constexpr std::uint8_t kClkIn = 0x04;
inline constexpr std::uint8_t kClkOut = 0x08;
// ATN acknowledge: while it differs from the ATN line's state, the acknowledge gate holds
// DATA low.
inline constexpr std::uint8_t kAtnAck = 0x10;
// The device number jumpers: device 8 + (PB6-5).
inline constexpr std::uint8_t kDeviceJumpers = 0x60;
inline constexpr int kDeviceJumpersShift = 5;
inline constexpr std::uint8_t kAtnIn = 0x80;
// The outputs, whose pins read back what ORB drives.
inline constexpr std::uint8_t kOutputs = kDataOut | kClkOut | kAtnAck;
}  // namespace via1_pb

// VIA1 port A ($1801) of the 1571. (On the 1541 the port's pins are free: the parallel cable.)
namespace via1_pa {
inline constexpr std::uint8_t kTrack0Sense = 0x01;    // low while the head is on track 1
inline constexpr std::uint8_t kFastSerialOut = 0x02;  // direction of the fast-serial driver: 1 out
inline constexpr std::uint8_t kSide = 0x04;           // head select
inline constexpr std::uint8_t kTwoMhz = 0x20;         // CPU clock: 1 = 2 MHz
inline constexpr std::uint8_t kAtnOut = 0x40;     // an output the DOS keeps at 0; unconnected here
inline constexpr std::uint8_t kByteReady = 0x80;  // 0 = byte ready (the gate array's copy)
// Pins that read high: the outputs' pull-ups. PA3 and PA4 are unconnected and read 0.
inline constexpr std::uint8_t kPulledUp = kFastSerialOut | kSide | kTwoMhz | kAtnOut;
}  // namespace via1_pa

// VIA2 port B ($1C00): the disk, both drives.
namespace via2_pb {
inline constexpr std::uint8_t kStepper = 0x03;  // stepper phase 0..3
inline constexpr std::uint8_t kMotor = 0x04;
inline constexpr std::uint8_t kLed = 0x08;  // as an output; as an input, the index-hole sensor
inline constexpr std::uint8_t kIndexSensor = 0x08;   // low while the hole is under the sensor
inline constexpr std::uint8_t kWriteProtect = 0x10;  // 0 = protected
inline constexpr std::uint8_t kDensity = 0x60;       // bit cell length 0..3
inline constexpr int kDensityShift = 5;
inline constexpr std::uint8_t kSync = 0x80;  // 0 = SYNC
}  // namespace via2_pb

// VIA2's control lines: CA2 = SOE (byte ready to SO and CA1 while high), CB2 = read (high) or
// write (low); CA1 = byte ready (falling edge); port A = the disk's data byte or the byte to
// write.

}  // namespace emu::pins
