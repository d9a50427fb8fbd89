// The IEC serial bus: ATN, CLK, DATA, SRQ and RESET as open-collector, wired-AND lines.
//
// A line is low while any participant holds it. Participants are the host (the adapter) and
// the drive. The drive's DATA driver also has the ATN-acknowledge gate of the drive's board:
// DATA is held whenever the drive's ATNA output differs from the ATN line (held = 1). That
// gate is part of the bus model so that a change of ATN by the host moves DATA in the same
// instant, as the XOR gate does.
#pragma once

#include <cstdint>
#include <functional>

#include "emu/clock.h"

namespace emu {

// Bit masks of the lines; in every mask 1 means "held low".
enum IecLine : std::uint8_t {
  kIecAtn = 0x01,
  kIecClk = 0x02,
  kIecData = 0x04,
  kIecSrq = 0x08,
  kIecReset = 0x10,
};

class IecBus {
 public:
  // Called after every change of the lines' levels, with the tick of the change and the
  // mask of lines now low.
  using Listener = std::function<void(Tick, std::uint8_t low)>;
  // The same as an object the bus calls directly: the adapter, the drive and the rig's line
  // record are told of every change through it, without a std::function in between.
  class Side {
   public:
    virtual void on_lines(Tick t, std::uint8_t low) = 0;

   protected:
    ~Side() = default;
  };

  void set_host_holds(Tick t, std::uint8_t lines) {
    host_ = lines;
    update(t);
  }
  // The drive's own holds (CLK from its port, DATA from its port or its fast-serial driver,
  // SRQ from its fast-serial driver), without the ATN-acknowledge gate.
  void set_drive_holds(Tick t, std::uint8_t lines) {
    drive_ = lines & ~kIecAtn;
    update(t);
  }
  // The drive's ATNA output (VIA1 PB4).
  void set_drive_atna(Tick t, bool atna) {
    atna_ = atna;
    update(t);
  }

  std::uint8_t low() const { return low_; }
  bool is_low(IecLine line) const { return (low_ & line) != 0; }
  std::uint8_t host_holds() const { return host_; }
  std::uint8_t drive_holds() const { return drive_ | (ack_holds_data() ? kIecData : 0); }

  // One listener per side; each is told of every change, whoever caused it. Setting one
  // replaces what that side had, a Side or a Listener.
  void set_host_listener(Listener l) {
    host_listener_ = std::move(l);
    host_side_ = nullptr;
  }
  void set_drive_listener(Listener l) {
    drive_listener_ = std::move(l);
    drive_side_ = nullptr;
  }
  void set_host_side(Side* s) {
    host_side_ = s;
    host_listener_ = nullptr;
  }
  void set_drive_side(Side* s) {
    drive_side_ = s;
    drive_listener_ = nullptr;
  }
  // A probe (a line recorder) is told last, after both sides.
  void set_probe_listener(Listener l) {
    probe_listener_ = std::move(l);
    probe_side_ = nullptr;
  }
  void set_probe_side(Side* s) {
    probe_side_ = s;
    probe_listener_ = nullptr;
  }
  // A probe of what each side holds (for a recorder of the sides' drivers): told at every
  // setter call, whether or not the lines' levels changed, with the host's holds and the
  // drive's (acknowledge gate included).
  using HoldsListener = std::function<void(Tick, std::uint8_t host, std::uint8_t drive)>;
  void set_holds_probe(HoldsListener l) { holds_probe_ = std::move(l); }

  // A fault of the cable: these lines are held whatever the participants do.
  void set_stuck(Tick t, std::uint8_t lines) {
    stuck_ = lines;
    update(t);
  }

 private:
  bool ack_holds_data() const { return atna_ != ((host_ & kIecAtn) != 0); }
  [[gnu::noinline]] void tell_holds(Tick t) { holds_probe_(t, host_, drive_holds()); }

  void update(Tick t) {
    if (holds_probe_) [[unlikely]]
      tell_holds(t);
    const std::uint8_t now = host_ | drive_holds() | stuck_;
    if (now == low_) return;
    low_ = now;
    tell(t);
  }
  void tell(Tick t) {
    if (drive_side_) {
      drive_side_->on_lines(t, low_);
    } else if (drive_listener_) [[unlikely]] {
      drive_listener_(t, low_);
    }
    if (host_side_) {
      host_side_->on_lines(t, low_);
    } else if (host_listener_) [[unlikely]] {
      host_listener_(t, low_);
    }
    if (probe_side_) {
      probe_side_->on_lines(t, low_);
    } else if (probe_listener_) [[unlikely]] {
      probe_listener_(t, low_);
    }
  }

  std::uint8_t host_ = 0;
  std::uint8_t drive_ = 0;
  bool atna_ = false;
  std::uint8_t stuck_ = 0;
  std::uint8_t low_ = 0;
  Side* host_side_ = nullptr;
  Side* drive_side_ = nullptr;
  Side* probe_side_ = nullptr;
  Listener host_listener_;
  Listener drive_listener_;
  Listener probe_listener_;
  HoldsListener holds_probe_;
};

}  // namespace emu
