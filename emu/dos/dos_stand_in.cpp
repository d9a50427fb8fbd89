#include "emu/dos/dos_stand_in.h"

#include "emu/dos/dos_memory.h"
#include "emu/machine/board_pins.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

namespace emu {
namespace {

using namespace dos_memory;

// The DOS's texts for the error numbers it produces (00 and 01 carry a leading blank).
std::string_view message_text(int number) {
  switch (number) {
    case 0x00: return " OK";
    case 0x01: return " FILES SCRATCHED";
    case 0x20:
    case 0x21:
    case 0x22:
    case 0x23:
    case 0x24:
    case 0x27: return "READ ERROR";
    case 0x25:
    case 0x28: return "WRITE ERROR";
    case 0x26: return "WRITE PROTECT ON";
    case 0x29: return "DISK ID MISMATCH";
    case 0x30:
    case 0x31:
    case 0x32:
    case 0x33:
    case 0x34: return "SYNTAX ERROR";
    case 0x60: return "WRITE FILE OPEN";
    case 0x61: return "FILE NOT OPEN";
    case 0x62: return "FILE NOT FOUND";
    case 0x63: return "FILE EXISTS";
    case 0x64: return "FILE TYPE MISMATCH";
    case 0x65: return "NO BLOCK";
    case 0x66: return "ILLEGAL TRACK AND SECTOR";
    case 0x67: return "ILLEGAL SYSTEM T OR S";
    case 0x70: return "NO CHANNEL";
    case 0x71: return "DIR ERROR";
    case 0x72: return "DISK FULL";
    case 0x74: return "DRIVE NOT READY";
    default: return "UNKNOWN ERROR";
  }
}

bool starts_with(std::span<const std::uint8_t> cmd, std::string_view text) {
  return cmd.size() >= text.size() && std::equal(text.begin(), text.end(), cmd.begin());
}

}  // namespace

DosStandIn::DosStandIn(DriveModel model, DosBoardPort& host) : model_(model), host_(host) {}

std::string DosStandIn::version_message(DriveModel model) {
  return model == DriveModel::k1571 ? "73,CBM DOS V3.0 1571,00,00" : "73,CBM DOS V2.6 1541,00,00";
}

void DosStandIn::set_error(std::uint8_t bcd_number, int track, int sector) {
  if (bcd_number == 0x73) {
    status_ = version_message(model_);
    return;
  }
  char head[8];
  std::snprintf(head, sizeof head, "%02X,", bcd_number);
  char tail[16];
  std::snprintf(tail, sizeof tail, ",%02d,%02d", track % 100, sector % 100);
  status_ = std::string(head) + std::string(message_text(bcd_number)) + tail;
}

std::uint8_t DosStandIn::rom_byte(std::uint16_t addr) const {
  switch (addr) {
    case 0xFFFA: return kNmiEntry & 0xFF;
    case 0xFFFB: return kNmiEntry >> 8;
    case 0xFFFC: return kResetEntry & 0xFF;
    case 0xFFFD: return kResetEntry >> 8;
    case 0xFFFE: return kIrqEntry & 0xFF;
    case 0xFFFF: return kIrqEntry >> 8;
    default: return 0x00;
  }
}

// --- host side ---

bool DosStandIn::command(std::span<const std::uint8_t> bytes) {
  if (!serving_) return false;
  // The parser drops a trailing CR from the command's length; the buffer keeps it, and the
  // memory commands take their bytes from fixed places of the buffer.
  const std::size_t length =
      !bytes.empty() && bytes.back() == 0x0D ? bytes.size() - 1 : bytes.size();
  if (length == 0) return true;  // LISTEN and UNLISTEN with nothing between
  reply_.clear();
  bare_cr_next_ = false;
  set_error(0x00);
  if (length >= kCmdBufferLimit) {
    set_error(0x32);
    return true;
  }
  for (std::size_t i = 0; i < bytes.size(); ++i)
    host_.dos_write(static_cast<std::uint16_t>(kCmdBuffer + i), bytes[i]);
  const std::span<const std::uint8_t> text = bytes.first(length);
  if (starts_with(bytes, "M-W")) {
    memory_write(bytes);
  } else if (starts_with(bytes, "M-R")) {
    memory_read(bytes, length);
  } else if (starts_with(bytes, "M-E")) {
    if (bytes.size() < 5) {
      set_error(0x30);
      return true;
    }
    start_program(static_cast<std::uint16_t>(bytes[3] | (bytes[4] << 8)));
  } else if (text[0] == 'I' &&
             (length == 1 || (text[1] == '0' && length <= 3) || (text[1] == ':' && length == 2))) {
    initialise();
  } else if (starts_with(text, "UJ") && length == 2) {
    reset_dos();
  } else if (starts_with(text, "U0") && model_ == DriveModel::k1541) {
    // The 1541's "U0" restores its user jump table and reads no further.
  } else if (starts_with(text, "U0>")) {
    if (!mode_command(text.subspan(3))) set_error(0x31);
  } else {
    set_error(0x31);
  }
  return true;
}

// "M-W" lo hi n: n bytes from the command buffer at $0206 on, whatever is there: a CR that
// ended the command is data here, and a count beyond the bytes sent takes the stale rest of
// the buffer.
void DosStandIn::memory_write(std::span<const std::uint8_t> cmd) {
  if (cmd.size() < 6) {
    set_error(0x30);
    return;
  }
  const auto address = static_cast<std::uint16_t>(cmd[3] | (cmd[4] << 8));
  for (std::uint16_t i = 0; i < cmd[5]; ++i) {
    const std::uint8_t b = host_.dos_read(static_cast<std::uint16_t>(kMemoryWriteData + i));
    host_.dos_write(static_cast<std::uint16_t>(address + i), b);
  }
}

// "M-R" lo hi [n]: the reply is n bytes (1 without a count, 256 for a count of 0), taken
// now as the DOS's handler copies them, then a CR.
void DosStandIn::memory_read(std::span<const std::uint8_t> cmd, std::size_t length) {
  if (cmd.size() < 5) {
    set_error(0x30);
    return;
  }
  const auto address = static_cast<std::uint16_t>(cmd[3] | (cmd[4] << 8));
  const int n = length < 6 ? 1 : cmd[5] == 0 ? 256 : cmd[5];
  for (int i = 0; i < n; ++i)
    reply_.push_back(host_.dos_read(static_cast<std::uint16_t>(address + i)));
  reply_.push_back(0x0D);
  reply_is_memory_ = true;
  reply_after_255_ = n == 255;
}

std::optional<std::vector<std::uint8_t>> DosStandIn::talk(std::size_t max, bool* eoi) {
  if (!serving_) return std::nullopt;
  if (reply_.empty()) {
    if (!bare_cr_next_) reply_.assign(status_.begin(), status_.end());
    reply_.push_back(0x0D);
    reply_is_memory_ = false;
    reply_after_255_ = false;
    bare_cr_next_ = false;
  }
  const std::size_t n = std::min(max, reply_.size());
  std::vector<std::uint8_t> out(reply_.begin(), reply_.begin() + static_cast<std::ptrdiff_t>(n));
  reply_.erase(reply_.begin(), reply_.begin() + static_cast<std::ptrdiff_t>(n));
  const bool ended = reply_.empty() && n > 0;
  if (ended) {
    set_error(0x00);
    bare_cr_next_ = reply_is_memory_ && reply_after_255_;
  }
  if (eoi != nullptr) *eoi = ended;
  return out;
}

// "U0>M0"/"U0>M1": 1541 mode (1 MHz, job loop latch $3A00) or 1571 mode (2 MHz, $4000).
// "U0>H0"/"U0>H1": the side, only in 1541 mode (31 otherwise). The 1541's DOS has no such
// commands: there they are a syntax error.
bool DosStandIn::mode_command(std::span<const std::uint8_t> arg) {
  if (model_ != DriveModel::k1571 || arg.size() != 2 || (arg[1] != '0' && arg[1] != '1'))
    return false;
  const bool one = arg[1] == '1';
  namespace pa_bits = pins::via1_pa;
  const std::uint16_t port_a = via1(Via6522::kOraNoHandshake);
  const std::uint8_t pa = host_.dos_read(port_a);
  const auto with = [&](std::uint8_t bit) {
    return static_cast<std::uint8_t>(one ? (pa | bit) : (pa & ~bit));
  };
  if (arg[0] == 'M') {
    const std::uint16_t latch = one ? kJobLoopLatch1571 : kJobLoopLatch1541;
    host_.dos_write(port_a, with(pa_bits::kTwoMhz));
    host_.dos_write(via2(Via6522::kT1lL), latch & 0xFF);
    host_.dos_write(via2(Via6522::kT1lH), latch >> 8);
    return true;
  }
  if (arg[0] == 'H') {
    if (pa & pa_bits::kTwoMhz) return false;
    host_.dos_write(port_a, with(pa_bits::kSide));
    return true;
  }
  return false;
}

// "I": the head to track 18. The stand-in reads no BAM; without a disk the drive reports
// what the real one does when it finds nothing (the 1541 no SYNC, error 21; the 1571, whose
// index sensor sees no disk turning, 74). On a disk the DOS leaves the motor on and the
// density of track 18's zone (2): $1C00 = $D6 with the head at half-track 36. The 1541's DOS
// turns the motor off about 5 s later; the 1571's keeps it on (still on 5.5 s later).
void DosStandIn::initialise() {
  bump_.reset();
  host_.dos_place_head(36);
  host_.dos_write(kTrackCell, 18);
  if (!host_.dos_disk_inserted()) {
    set_error(model_ == DriveModel::k1571 ? 0x74 : 0x21, 18, 0);
    return;
  }
  namespace pb_bits = pins::via2_pb;
  const std::uint8_t pb = host_.dos_read(via2(Via6522::kOrb));
  host_.dos_write(via2(Via6522::kOrb), static_cast<std::uint8_t>((pb & ~pb_bits::kDensity) |
                                                                 (2 << pb_bits::kDensityShift)));
  set_motor(true);
  motor_off_us_ = model_ == DriveModel::k1541 ? kMotorOffAfterInitUs : 0;
}

// "UJ": the DOS starts again from its reset routine, with the version message.
void DosStandIn::reset_dos() {
  init_chips();
  set_error(0x73);
  host_.dos_cpu().s = kIdleStack;
}

// The DOS reaches the target by an indirect JMP from inside its JSR'd command handler: the
// handler's return address is on the stack, so an RTS in the target ends the command.
// Interrupts are on, as in the DOS's main loop.
void DosStandIn::start_program(std::uint16_t target) {
  CpuRegisters& r = host_.dos_cpu();
  r.s = kIdleStack;
  const std::uint16_t ret = kCommandReturn - 1;
  host_.dos_write(static_cast<std::uint16_t>(0x100 | r.s--), ret >> 8);
  host_.dos_write(static_cast<std::uint16_t>(0x100 | r.s--), ret & 0xFF);
  r.pc = target;
  r.a = 0;
  r.x = 0;
  r.y = 0;
  r.p = cpu_flag::kU;
  serving_ = false;
}

}  // namespace emu
