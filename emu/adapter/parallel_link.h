// The host side of the parallel cable: eight data lines, with the handshake of each byte on
// ATN (the host's strobe), DATA and CLK (the drive's answer), and the toggle streams of the
// track commands, in which every change of the drive's DATA and CLK moves one byte.
#pragma once

#include <cstdint>
#include <span>

#include "emu/adapter/adapter.h"
#include "emu/adapter/exchange.h"
#include "emu/iec/parallel_cable.h"

namespace emu::parallel {

// A handshaked byte to the drive. False when the drive did not answer in time.
Exchange<bool> send_byte(Adapter& a, ParallelCable& cable, std::uint8_t byte);

// A handshaked byte from the drive: the byte, or -1 when the drive did not answer in time.
Exchange<int> receive_byte(Adapter& a, ParallelCable& cable);

// The toggle stream from the drive (a track read, after its start byte): a byte at every
// change of CLK, `out.size()` of them, then the acknowledge byte, which is the result (-1 on a
// time-out). The adapter never answers a single byte.
Exchange<int> read_stream(Adapter& a, ParallelCable& cable, std::span<std::uint8_t> out);

// The stream to the drive (a track write): the first byte on the lines at once, every next
// one after the drive's CLK change for the previous one; then the acknowledge byte (the
// result, -1 on a time-out). The drive ends its stream at a byte $00.
Exchange<int> write_stream(Adapter& a, ParallelCable& cable, std::span<const std::uint8_t> bytes);

}  // namespace emu::parallel
