// Host side of the parallel programs' track commands, for the tests: the exchanges the host
// module has no caller for (a command whose reply is a start byte, a track stream and the
// acknowledge byte; a write stream). The rig with the program started is
// testsupport::start_program (current_rig.h).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "current_rig.h"
#include "drive.h"
#include "emu/rig.h"

namespace track_host {

inline constexpr std::size_t kStreamBytes = 8192;
inline constexpr std::uint8_t kFiller = 0xFF;

// A suite over the drive models: the parallel program started on a rig of the suite's model
// with the motor on, and everything undone after the test.
class ProgramOnModel : public ::testing::TestWithParam<emu::DriveModel> {
 public:
  void TearDown() override { testsupport::close_current_rig(rig_); }
  void start_with_motor_on(emu::RigOptions o, bool initialise = true) {
    o.model = GetParam();
    rig_ = testsupport::start_program(std::move(o), 0, false, initialise);
    motor_on(fd);
  }
  std::unique_ptr<emu::Rig> rig_;
};

// Bytes of a write stream as write_track puts them on the track: the 1571's writes every $01
// as $00.
inline std::vector<std::uint8_t> as_written(emu::DriveModel model,
                                            std::vector<std::uint8_t> bytes) {
  if (model == emu::DriveModel::k1571) std::replace(bytes.begin(), bytes.end(), 0x01, 0x00);
  return bytes;
}

// Drive memory $0300-$07FF as dump_memory returns it, the acknowledge byte last.
inline std::vector<unsigned char> dump_memory() {
  send_vesk_cmd(fd, CMD_DUMP_MEMORY, nullptr, 0);
  std::vector<unsigned char> dump(1281);
  burst_read_n(fd, dump.data(), static_cast<unsigned>(dump.size()));
  return dump;
}

// What a track command sent back.
struct TrackRead {
  int start = -1;                   // the start byte
  std::vector<std::uint8_t> bytes;  // the stream
  int ack = -1;                     // the acknowledge byte; -1 when the transfer failed
};

// Sends command `cmd` with its arguments, takes the start byte, the 8,192-byte stream and
// the acknowledge byte (the library's track read takes that last one itself).
inline TrackRead read_track(emu::Rig& rig, unsigned char cmd,
                            std::vector<unsigned char> args = {}) {
  send_vesk_cmd(fd, cmd, args.data(), static_cast<int>(args.size()));
  TrackRead r;
  r.start = burst_read(fd);
  r.bytes.assign(kStreamBytes, 0);
  const int moved = burst_read_track(fd, r.bytes.data(), static_cast<unsigned>(r.bytes.size()));
  if (moved == static_cast<int>(kStreamBytes) && !rig.link_trace().empty()) {
    r.ack = rig.link_trace().back().byte;
  }
  return r;
}

// Searches the ring of cells of a track for `pattern` at any bit position; the index of the
// first cell of the first match.
inline std::optional<std::uint32_t> find_bits(const emu::Track& t,
                                              const std::vector<std::uint8_t>& pattern) {
  const std::uint32_t n = t.bit_count;
  const std::uint32_t len = static_cast<std::uint32_t>(pattern.size() * 8);
  if (n < len) return std::nullopt;
  for (std::uint32_t start = 0; start < n; ++start) {
    std::uint32_t i = 0;
    for (; i < len; ++i) {
      const bool want = (pattern[i >> 3] >> (7 - (i & 7))) & 1;
      if (t.bit((start + i) % n) != want) break;
    }
    if (i == len) return start;
  }
  return std::nullopt;
}

// The bytes of a track's ring read from cell `start` on, 8 cells a byte.
inline std::vector<std::uint8_t> bytes_from(const emu::Track& t, std::uint32_t start,
                                            std::size_t count) {
  std::vector<std::uint8_t> out(count, 0);
  for (std::size_t k = 0; k < count * 8; ++k) {
    if (t.bit(static_cast<std::uint32_t>((start + k) % t.bit_count))) {
      out[k / 8] |= static_cast<std::uint8_t>(0x80 >> (k % 8));
    }
  }
  return out;
}

}  // namespace track_host
