// Host side of the parallel programs' track commands, for the tests: a rig with the program
// uploaded and started, and the exchanges the host module has no caller for (a command whose
// reply is a start byte, a track stream and the acknowledge byte; a write stream).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "drive.h"
#include "emu/rig.h"

namespace track_host {

inline constexpr std::size_t kStreamBytes = 8192;
inline constexpr std::uint8_t kFiller = 0xFF;

inline const char* model_name(emu::DriveModel m) {
  return m == emu::DriveModel::k1541 ? "d1541" : "d1571";
}

// A rig made current, the driver open, the program of the transfer mode (0: the parallel
// program) uploaded and started (its start-up acknowledge byte taken); with `index_hole`,
// the index-hole program.
inline std::unique_ptr<emu::Rig> start_program(emu::RigOptions options, int transfer_mode = 0,
                                               bool index_hole = false) {
  auto rig = std::make_unique<emu::Rig>(std::move(options));
  emu::set_current_rig(rig.get());
  drivetype = rig->options().model == emu::DriveModel::k1541 ? 1541 : 1571;
  use_floppycode_srq = transfer_mode;
  use_floppycode_ihs = index_hole ? 1 : 0;
  EXPECT_EQ(cbm_driver_open_ex(&fd, cbm_adapter), 0);
  testing::internal::CaptureStdout();
  EXPECT_EQ(upload_code(fd, drive), 0);
  static const unsigned char kStart[] = {'M', '-', 'E', 0x00, 0x03};
  cbm_exec_command(fd, drive, kStart, sizeof kStart);
  burst_read(fd);
  testing::internal::GetCapturedStdout();
  use_floppycode_ihs = 0;
  return rig;
}

inline void stop_program(std::unique_ptr<emu::Rig>& rig) {
  cbm_driver_close(fd);
  emu::set_current_rig(nullptr);
  rig.reset();
}

// What a track command sent back.
struct TrackRead {
  int start = -1;                   // the start byte
  std::vector<std::uint8_t> bytes;  // the stream
  int ack = -1;                     // the acknowledge byte; -1 when the transfer failed
};

// Sends command `cmd` with its arguments, takes the start byte, the 8,192-byte stream and
// the acknowledge byte (the library's track read takes that last one itself).
inline TrackRead read_track(emu::Rig& rig, unsigned char cmd, std::vector<unsigned char> args = {}) {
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
