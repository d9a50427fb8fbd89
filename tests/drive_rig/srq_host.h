// Host side of the full SRQ program for the tests: a 1571 rig with the program uploaded and
// started over the SRQ link, a scripted disk seam that also records the bytes the drive puts
// out to write, and a write stream whose every byte the host shifts in at a chosen delay after
// the drive's CLK change.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "drive.h"
#include "emu/adapter/srq_link.h"
#include "emu/rig.h"
#include "scripted_disk.h"
#include "track_host.h"

namespace srq_host {

// A 1571 rig made current, the driver open, floppycode1571srq uploaded and started.
inline std::unique_ptr<emu::Rig> start_program(emu::RigOptions options = {}) {
  options.model = emu::DriveModel::k1571;
  return testsupport::start_program(std::move(options), 1);
}

// The scripted disk with a record of every byte the drive puts out to write and its tick.
class RecordingDisk final : public emu::DiskPort {
 public:
  track_host::ScriptedDisk& script() { return inner_; }
  struct Store {
    emu::Tick tick;
    std::uint8_t byte;
  };
  const std::vector<Store>& stores() const { return stores_; }
  bool write_mode() const { return write_mode_; }

  void advance_to(emu::Tick t) override { inner_.advance_to(t); }
  emu::Tick now() const override { return inner_.now(); }
  emu::Tick next_event_tick() const override { return inner_.next_event_tick(); }
  void set_motor(bool on) override { inner_.set_motor(on); }
  void set_stepper_phase(int phase) override { inner_.set_stepper_phase(phase); }
  void set_density(int d) override { inner_.set_density(d); }
  void set_write_mode(bool write) override { write_mode_ = write; }
  void set_byte_ready_enabled(bool soe) override { inner_.set_byte_ready_enabled(soe); }
  void set_write_data(std::uint8_t byte) override { stores_.push_back({inner_.now(), byte}); }
  bool sync() const override { return inner_.sync(); }
  std::uint8_t data() const override { return inner_.data(); }
  std::uint64_t byte_ready_count() const override { return inner_.byte_ready_count(); }
  emu::Tick last_byte_ready_tick() const override { return inner_.last_byte_ready_tick(); }
  bool index() const override { return inner_.index(); }
  bool index_sensor_line() const override { return inner_.index_sensor_line(); }
  bool write_protected() const override { return inner_.write_protected(); }
  int halftrack() const override { return inner_.halftrack(); }
  void set_halftrack(int h) override { inner_.set_halftrack(h); }
  bool disk_inserted() const override { return true; }

 private:
  track_host::ScriptedDisk inner_;
  std::vector<Store> stores_;
  bool write_mode_ = false;
};

// Rig options whose disk seam is a RecordingDisk; `*out` points at it once the rig is built.
inline emu::RigOptions recording_disk(RecordingDisk** out) {
  emu::RigOptions o;
  o.disk_port = [out] {
    auto d = std::make_unique<RecordingDisk>();
    *out = d.get();
    return d;
  };
  return o;
}

// The write stream of srq_write_track with the host's timing under the test's control: byte 0 at
// once, every later byte `delays[i]` ticks after the drive's CLK change for the byte before
// (seen without reaction time), then the acknowledge byte, which is the result (-1 when the
// drive did not answer in time). `toggles` gets the tick of each CLK change. The first may
// wait for the index or a SYNC mark; a later one that does not come within 100 µs means the
// drive has ended the stream (a byte came too late): the acknowledge byte is taken then.
inline emu::Exchange<int> delayed_stream(emu::Adapter& a, std::vector<std::uint8_t> bytes,
                                         std::vector<emu::Tick> delays,
                                         std::vector<emu::Tick>& toggles) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) {
      const bool held = (i % 2) == 1;
      const std::uint8_t low = held ? emu::kIecClk : 0, high = held ? 0 : emu::kIecClk;
      const bool toggled = co_await emu::Adapter::Until{
          a,
          [low, high](std::uint8_t, std::uint8_t now) {
            return (now & low) == low && (now & high) == 0;
          },
          0, i == 1 ? a.timing().wait_timeout : 100 * emu::kTicksPerMicrosecond, true};
      if (!toggled) break;
      toggles.push_back(a.matched_tick());
      if (delays[i] > 0) co_await a.delay(delays[i]);
    }
    co_await emu::srq::clock_out(a, bytes[i]);
  }
  const int ack = co_await emu::srq::receive_byte(a);
  co_return ack;
}

// Runs an exchange on the rig's adapter to its end.
template <class T>
std::optional<T> run_exchange(emu::Rig& rig, emu::Exchange<T> ex) {
  const emu::Adapter::Running running =
      rig.adapter().start(ex.handle(), rig.now() + emu::kTicksPerMillisecond);
  for (int slice = 0; slice < 4000 && !ex.done(); ++slice) rig.sleep(emu::kTicksPerMillisecond);
  if (!ex.done()) return std::nullopt;
  return ex.result();
}

}  // namespace srq_host
