// A disk seam for the index-hole programs whose every signal comes at a tick the test
// chooses: the sensor line (VIA2 PB3 while DDRB bit 3 is 0), SYNC (PB7) and the byte-ready
// edges. Each VIA2 read is reported with the tick at which it samples the port, so that a
// test can place byte-ready edges against the read that found the index edge.
#pragma once

#include <cstdint>
#include <functional>
#include <set>

#include "emu/disk/disk_port.h"
#include "scripted_disk.h"

namespace ihs_host {

class IndexSeam final : public track_host::ScriptedMechanics {
 public:
  // Called at each VIA2 read with the tick at which the port is sampled and the line's level.
  std::function<void(emu::Tick sample, bool line)> on_read;

  // The line and SYNC toggle at the ticks added; byte-ready edges come at theirs.
  void set_line(bool level) { line_ = level; }
  void toggle_line_at(emu::Tick t) { line_changes_.insert(t); }
  void set_sync(bool sync) { sync_ = sync; }
  void toggle_sync_at(emu::Tick t) { sync_changes_.insert(t); }
  void edge_at(emu::Tick t) { edges_.insert(t); }
  std::uint64_t edges() const { return count_; }

  void advance_to(emu::Tick t) override {
    for (;;) {
      const emu::Tick n = next_event_tick();
      if (n > t) break;
      if (!line_changes_.empty() && *line_changes_.begin() == n) {
        line_ = !line_;
        line_changes_.erase(line_changes_.begin());
      } else if (!sync_changes_.empty() && *sync_changes_.begin() == n) {
        sync_ = !sync_;
        sync_changes_.erase(sync_changes_.begin());
      } else {
        data_ = track_host::ScriptedDisk::byte_of(count_++);
        last_ = n;
        edges_.erase(edges_.begin());
      }
    }
    if (t > now_) now_ = t;
  }
  emu::Tick now() const override { return now_; }
  emu::Tick next_event_tick() const override {
    emu::Tick n = emu::kNever;
    for (const auto* s : {&line_changes_, &sync_changes_, &edges_}) {
      if (!s->empty()) n = std::min(n, *s->begin());
    }
    return n;
  }
  bool sync() const override { return sync_; }
  std::uint8_t data() const override { return data_; }
  std::uint64_t byte_ready_count() const override { return count_; }
  emu::Tick last_byte_ready_tick() const override { return last_; }
  bool index_sensor_line() const override {
    if (on_read) on_read(now_, line_);
    return line_;
  }

 private:
  emu::Tick now_ = 0;
  bool line_ = true;
  bool sync_ = false;
  std::set<emu::Tick> line_changes_, sync_changes_, edges_;
  std::uint64_t count_ = 0;
  emu::Tick last_ = 0;
  std::uint8_t data_ = 0;
};

}  // namespace ihs_host
