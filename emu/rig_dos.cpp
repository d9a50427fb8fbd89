// The rig's DOS channel: the bus library's DOS transactions on the standard serial protocol
// (commands, uploads, the status, and LISTEN/TALK with raw bytes on the command channel),
// carried out on the drive's DOS with the time each takes on the bus.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "emu/memory_commands.h"
#include "emu/rig.h"

namespace emu {

namespace {

constexpr std::uint8_t kCommandChannel = 15;

}  // namespace

void Rig::dos_transfer_time(std::size_t bytes) {
  sleep(adapter_.timing().call_startup + bytes * adapter_.timing().dos_byte);
}

// The standard serial protocol needs ATN, CLK and DATA to move: releasing ATN ends the
// addressing (the drive takes bytes as data only with ATN high, and turns the bus around for
// a talker only then), and every byte is handshaked on CLK (the talker's "ready to send") and
// DATA (the listener's "ready for data", then its acknowledge). With one of them held low by
// the cable the transaction stops at its first wait on that line, as with a drive that does
// not answer. (SRQ is no part of it; RESET held keeps the DOS from serving.)
bool Rig::serial_lines_move() const { return (stuck_lines_ & (kIecAtn | kIecClk | kIecData)) == 0; }

bool Rig::drive_answers(std::uint8_t dev) const {
  return options_.drive_present && dev == options_.device && drive_->dos().serving() &&
         serial_lines_move();
}

int Rig::exec_command(std::uint8_t dev, std::span<const std::uint8_t> cmd) {
  begin_call("cbm_exec_command");
  // LISTEN, the command bytes, UNLISTEN.
  dos_transfer_time(cmd.size() + 2);
  if (!drive_answers(dev)) return -1;
  drive_->dos().command(cmd);
  return 0;
}

int Rig::upload(std::uint8_t dev, int address, std::span<const std::uint8_t> program) {
  begin_call("cbm_upload");
  int written = 0;
  for (const std::vector<std::uint8_t>& cmd : memory_write_commands(address, program)) {
    dos_transfer_time(cmd.size() + 2);
    if (!drive_answers(dev)) return -1;
    drive_->dos().command(cmd);
    written += static_cast<int>(cmd.size() - 6);  // less "M-W", the address and the count
  }
  return written;
}

int Rig::device_status(std::uint8_t dev, char* buf, std::size_t size) {
  begin_call("cbm_device_status");
  if (size == 0) return 99;
  std::string text;
  int result = 99;
  // TALK and the secondary address first: code that "M-E" started has that long to return.
  dos_transfer_time(2);
  if (drive_answers(dev)) {
    const std::vector<std::uint8_t> bytes =
        drive_->dos().talk().value_or(std::vector<std::uint8_t>{});
    sleep(bytes.size() * adapter_.timing().dos_byte);
    for (std::uint8_t b : bytes) {
      if (b == '\r') break;
      text.push_back(static_cast<char>(b));
    }
    result =
        (text.size() >= 2 && text[0] >= '0' && text[0] <= '9' && text[1] >= '0' && text[1] <= '9')
            ? (text[0] - '0') * 10 + (text[1] - '0')
            : 99;
  } else {
    text = "99, DRIVER ERROR,00,00";
  }
  const std::size_t n = std::min(text.size(), size - 1);
  std::memcpy(buf, text.data(), n);
  buf[n] = '\0';
  return result;
}

int Rig::listen(std::uint8_t dev, std::uint8_t secondary) {
  begin_call("cbm_listen");
  dos_transfer_time(2);
  if (!drive_answers(dev) || (secondary & 0x0F) != kCommandChannel) return -1;
  addressed_ = Addressed::kListen;
  listen_bytes_.clear();
  return 0;
}

int Rig::talk(std::uint8_t dev, std::uint8_t secondary) {
  begin_call("cbm_talk");
  dos_transfer_time(2);
  if (!drive_answers(dev) || (secondary & 0x0F) != kCommandChannel) return -1;
  addressed_ = Addressed::kTalk;
  talk_eoi_ = false;
  return 0;
}

int Rig::raw_write(std::span<const std::uint8_t> bytes) {
  begin_call("cbm_raw_write");
  dos_transfer_time(bytes.size());
  if (addressed_ != Addressed::kListen || !drive_->dos().serving() || !serial_lines_move())
    return -1;
  listen_bytes_.insert(listen_bytes_.end(), bytes.begin(), bytes.end());
  return static_cast<int>(bytes.size());
}

int Rig::raw_read(std::span<std::uint8_t> bytes) {
  begin_call("cbm_raw_read");
  if (addressed_ != Addressed::kTalk || !serial_lines_move()) {
    dos_transfer_time(0);
    return -1;
  }
  // The DOS sends until the byte with EOI; a read ends short there, and the talker sends
  // nothing more until it is addressed again. What is left unread of a reply waits for the
  // next TALK.
  std::vector<std::uint8_t> got;
  if (!talk_eoi_) {
    got = drive_->dos().talk(bytes.size(), &talk_eoi_).value_or(std::vector<std::uint8_t>{});
  }
  std::copy(got.begin(), got.end(), bytes.begin());
  dos_transfer_time(got.size());
  return static_cast<int>(got.size());
}

int Rig::unlisten() {
  begin_call("cbm_unlisten");
  dos_transfer_time(1);
  const bool sent = serial_lines_move();
  if (sent && addressed_ == Addressed::kListen && drive_->dos().serving() &&
      !listen_bytes_.empty()) {
    drive_->dos().command(listen_bytes_);
  }
  listen_bytes_.clear();
  addressed_ = Addressed::kNone;
  return sent ? 0 : -1;
}

int Rig::untalk() {
  begin_call("cbm_untalk");
  dos_transfer_time(1);
  addressed_ = Addressed::kNone;
  return serial_lines_move() ? 0 : -1;
}

}  // namespace emu
