// The host side of the 1571's fast serial link: bits on DATA, clocked on SRQ, each
// handshaked byte framed on ATN and answered by the drive on CLK and DATA.
#pragma once

#include <cstdint>
#include <span>

#include "emu/adapter/adapter.h"
#include "emu/adapter/exchange.h"

namespace emu::srq {

// Shifts one byte out, MSB first: the bit on DATA (held for 0), then an SRQ pulse whose
// rising edge the drive's CIA shifts in. Ends at the eighth rising edge with DATA released.
Exchange<bool> clock_out(Adapter& a, std::uint8_t byte);

// A handshaked byte to the drive. False when the drive did not answer in time.
Exchange<bool> send_byte(Adapter& a, std::uint8_t byte);

// A handshaked byte from the drive: the byte, or -1 when the drive did not answer in time.
Exchange<int> receive_byte(Adapter& a);

// The stream from the drive (a track read): go-ahead on CLK, `out.size()` bytes as the
// drive shifts them, then the drive program's acknowledge byte, which is the result (-1 when
// the drive did not keep up its side in time).
Exchange<int> read_stream(Adapter& a, std::span<std::uint8_t> out);

// The stream to the drive (a track write): each byte after the drive's CLK toggle for the
// previous one, then the acknowledge byte, which is the result (-1 on a time-out). With
// `spacing` nonzero the bytes are sent at that fixed spacing (ticks from one byte's start to
// the next) instead of paced by CLK.
Exchange<int> write_stream(Adapter& a, std::span<const std::uint8_t> bytes, Tick spacing = 0);

}  // namespace emu::srq
