// The parallel cable: eight data lines between the host's adapter and a port of the drive
// (VIA1 port A on the 1541, CIA port B on the 1571). The lines are not open-collector: each
// bit is driven by whichever side has it as an output; a bit nobody drives is pulled up to 1.
// Should both sides drive a bit, the low level wins (as the stronger pull-down of two
// push-pull drivers fighting would).
#pragma once

#include <cstdint>
#include <functional>

#include "emu/clock.h"

namespace emu {

class ParallelCable {
 public:
  using Listener = std::function<void(Tick, std::uint8_t levels)>;

  // The host drives all eight lines or none.
  void set_host(Tick t, bool driving, std::uint8_t value) {
    host_driving_ = driving;
    host_value_ = value;
    update(t);
  }
  // The drive's port: the bits of `mask` are outputs with the levels in `value`.
  void set_drive(Tick t, std::uint8_t mask, std::uint8_t value) {
    drive_mask_ = mask;
    drive_value_ = value;
    drive_changing_ = true;
    update(t);
    drive_changing_ = false;
  }
  // The same for the drive port's own write, with the drive's side not told: true when the
  // levels changed, and the drive then takes them itself (levels()). The host's watch and
  // listener and the probe are told as set_drive tells them.
  bool set_drive_own(Tick t, std::uint8_t mask, std::uint8_t value) {
    drive_mask_ = mask;
    drive_value_ = value;
    const std::uint8_t v = others_part_ & static_cast<std::uint8_t>(value | ~mask);
    // Nobody to tell (the commonest case, a stream's byte after its watch has taken the last):
    // the levels taken, the host reads them when it looks at the cable.
    if (own_change_untold(t)) [[likely]]
      return take_levels(v);
    return set_drive_own_told(t, v);
  }
  // Whether the drive port's own change at t has nobody to tell, and set_drive_own then only
  // takes the levels; set_drive_own_untold is set_drive_own in that case.
  bool own_change_untold(Tick t) const { return !telling_ && !watches(t); }
  bool set_drive_own_untold(std::uint8_t mask, std::uint8_t value) {
    drive_mask_ = mask;
    drive_value_ = value;
    return take_levels(others_part_ & static_cast<std::uint8_t>(value | ~mask));
  }
  // A fault of the cable: bits that always read 0.
  void set_stuck_low(Tick t, std::uint8_t bits) {
    stuck_low_ = bits;
    update(t);
  }

  std::uint8_t levels() const { return levels_; }
  bool host_driving() const { return host_driving_; }
  // Whether the change the listeners are being told of is the drive port's own.
  bool drive_changing() const { return drive_changing_; }

  // The drive's side is told of every change of the levels (its own port's too, inside its
  // access: drive_changing()), the host's listener likewise. The drive's side is an object
  // the cable calls directly, without a std::function in between; null detaches it.
  class DriveSide {
   public:
    virtual void on_cable(Tick t, std::uint8_t levels) = 0;

   protected:
    ~DriveSide() = default;
  };
  void set_drive_side(DriveSide* side) { drive_side_ = side; }
  void set_host_listener(Listener l) {
    host_listener_ = std::move(l);
    telling_ = host_listener_ || probe_;
  }
  // The host's reader of a stream on the lines, told before the listeners of every change
  // of the levels, with the levels before it (one at a time; null ends it). A watch that has
  // no use for the changes from a tick on says so (watch_before): it is told of the changes
  // before that tick only, until it moves it (a reader that waits for a tick of its own and
  // takes the levels of later changes when it looks at the cable again).
  class Watch {
   public:
    virtual void levels_changing(Tick t, std::uint8_t old_levels, std::uint8_t new_levels) = 0;

   protected:
    ~Watch() = default;
  };
  void set_host_watch(Watch* watch) {
    watch_ = watch;
    watch_before_ = watch ? kNever : 0;
  }
  void watch_before(Tick t) { watch_before_ = t; }  // called by the watch set, only
  // A probe (a line recorder), told at every setter call after both sides: the levels, whether
  // the host drives, and the drive port's output bits.
  using Probe =
      std::function<void(Tick, std::uint8_t levels, bool host_driving, std::uint8_t drive_mask)>;
  void set_probe(Probe p) {
    probe_ = std::move(p);
    telling_ = host_listener_ || probe_;
  }

 private:
  bool watches(Tick t) const { return t < watch_before_; }  // never without a watch
  bool take_levels(std::uint8_t v) {
    if (v == levels_) return false;
    levels_ = v;
    return true;
  }
  [[gnu::noinline]] void tell_probe(Tick t) { probe_(t, levels_, host_driving_, drive_mask_); }

  [[gnu::noinline]] bool set_drive_own_told(Tick t, std::uint8_t v) {
    const bool changed = v != levels_;
    drive_changing_ = true;
    if (changed) {
      if (watches(t)) watch_->levels_changing(t, levels_, v);
      levels_ = v;
      if (host_listener_) host_listener_(t, levels_);
    }
    if (probe_) [[unlikely]]
      tell_probe(t);
    drive_changing_ = false;
    return changed;
  }
  void update(Tick t) {
    // What the host's side and a stuck bit leave of the lines, kept for the drive's writes.
    others_part_ = static_cast<std::uint8_t>((host_driving_ ? host_value_ : 0xFF) & ~stuck_low_);
    const std::uint8_t v = others_part_ & static_cast<std::uint8_t>(drive_value_ | ~drive_mask_);
    if (v != levels_) {
      if (watches(t)) watch_->levels_changing(t, levels_, v);
      levels_ = v;
      if (drive_side_) drive_side_->on_cable(t, levels_);
      if (host_listener_) host_listener_(t, levels_);
    }
    if (probe_) [[unlikely]]
      tell_probe(t);
  }

  bool host_driving_ = false;
  std::uint8_t host_value_ = 0xFF;
  std::uint8_t drive_mask_ = 0;
  std::uint8_t drive_value_ = 0xFF;
  std::uint8_t stuck_low_ = 0;
  std::uint8_t levels_ = 0xFF;
  std::uint8_t others_part_ = 0xFF;  // the host's levels (0xFF undriven) without the stuck bits
  bool drive_changing_ = false;
  bool telling_ = false;  // a host's listener or a probe is told of every change
  Watch* watch_ = nullptr;
  Tick watch_before_ = 0;  // the watch is told of the changes before this tick
  DriveSide* drive_side_ = nullptr;
  Listener host_listener_;
  Probe probe_;
};

}  // namespace emu
