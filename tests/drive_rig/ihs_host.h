// Host side of the index-hole programs for the tests: a rig with floppycode1541ihs or
// floppycode1571ihs uploaded and started, commands sent with send_vesk_cmd and answered
// through the burst functions, and map_track_density's stream, which has no fixed length,
// taken from the cable as the drive puts it out.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "drive.h"
#include "emu/rig.h"
#include "track_host.h"

namespace ihs_host {

inline std::unique_ptr<emu::Rig> start_program(emu::RigOptions options) {
  return testsupport::start_program(std::move(options), 0, true);
}

// A command without a stream: the frame, its argument bytes, then the acknowledge byte.
inline int command(unsigned char cmd, std::vector<unsigned char> args = {}) {
  send_vesk_cmd(fd, cmd, args.data(), static_cast<int>(args.size()));
  return burst_read(fd);
}

inline int peek(std::uint16_t addr) {
  return command(CMD_PEEK_BYTE,
                 {static_cast<unsigned char>(addr), static_cast<unsigned char>(addr >> 8)});
}

// The ticks at which the drive changed CLK since recording began (each change is one stream
// byte or the final release), from the rig's record of the lines.
inline std::vector<emu::Tick> clk_changes(const emu::Rig& rig) {
  std::vector<emu::Tick> ticks;
  std::uint8_t clk = emu::kIecClk;  // the recording begins with CLK held
  for (const emu::LineChange& c : rig.line_changes()) {
    if ((c.low & emu::kIecClk) != clk) {
      clk = c.low & emu::kIecClk;
      ticks.push_back(c.tick);
    }
  }
  return ticks;
}

// A command with a start byte and an 8,192-byte stream (19, 22): the start byte, the stream,
// the acknowledge byte, and the ticks of the drive's CLK changes from the start byte on (the
// stream's 8,192 handshake writes, then the release of the lines).
inline track_host::TrackRead read_stream(emu::Rig& rig, unsigned char cmd,
                                         std::vector<emu::Tick>& clk) {
  send_vesk_cmd(fd, cmd, nullptr, 0);
  track_host::TrackRead r;
  r.start = burst_read(fd);
  rig.record_lines(true);
  r.bytes.assign(track_host::kStreamBytes, 0);
  const int moved = burst_read_track(fd, r.bytes.data(), static_cast<unsigned>(r.bytes.size()));
  rig.record_lines(false);
  if (moved == static_cast<int>(track_host::kStreamBytes)) r.ack = rig.link_trace().back().byte;
  clk = clk_changes(rig);
  if (clk.size() > track_host::kStreamBytes + 1) clk.resize(track_host::kStreamBytes + 1);
  return r;
}

struct MapResult {
  int start = -1;
  std::vector<std::uint8_t> stream;  // up to and with the end byte $55
  int ack = -1;
};

// map_track_density: the frame, the start byte; then the stream as it appears on the cable (a
// byte at each change of CLK, the data lines' level at that moment), until the end byte $55 or
// `bound` of rig time; then the acknowledge byte.
inline MapResult map_track_density(emu::Rig& rig, emu::Tick bound = 8 * emu::kTicksPerRevolution) {
  MapResult r;
  send_vesk_cmd(fd, CMD_MAP_TRACK_DENSITY, nullptr, 0);
  r.start = burst_read(fd);
  std::vector<std::pair<emu::Tick, std::uint8_t>> levels{{rig.now(), rig.cable().levels()}};
  rig.cable().set_host_listener([&](emu::Tick t, std::uint8_t v) { levels.push_back({t, v}); });
  rig.record_lines(true);
  const emu::Tick until = rig.now() + bound;
  std::size_t taken = 0, l = 0;
  bool ended = false;
  while (!ended && rig.now() < until) {
    rig.sleep(2 * emu::kTicksPerMillisecond);
    const std::vector<emu::Tick> clk = clk_changes(rig);
    for (; taken < clk.size() && !ended; ++taken) {
      while (l + 1 < levels.size() && levels[l + 1].first <= clk[taken]) ++l;
      r.stream.push_back(levels[l].second);
      ended = levels[l].second == 0x55;
    }
  }
  rig.record_lines(false);
  rig.cable().set_host_listener({});
  if (ended) r.ack = burst_read(fd);
  return r;
}

}  // namespace ihs_host
