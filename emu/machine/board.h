// A drive's board: its chips (VIA1 and VIA2 on both; the CIA and the WD1770 on the 1571) and
// the wiring of their ports to the IEC lines, the disk, the parallel cable and each other.
// DriveBoard is what the machine sees of it; the wiring both boards share (VIA1 port B on the
// serial bus, VIA2 on the disk and byte ready) is WiredBoard (board_wiring.h), and Board1541
// and Board1571 (board_1541.cpp, board_1571.cpp) add their own through its few hooks.
//
// The machine calls the board for every chip access (inside the scheduler's one access path),
// every event of a source, every change of the bus lines or the cable, and at reset. The board
// marks and refreshes the scheduler's sources its wiring reaches; it does not drive the CPU:
// what it returns says when the CPU's IRQ or SO pin is to follow.
#pragma once

#include <cstdint>
#include <memory>

#include "emu/chips/cia6526.h"
#include "emu/chips/via6522.h"
#include "emu/chips/wd1770.h"
#include "emu/clock.h"
#include "emu/cpu_clock.h"
#include "emu/drive_model.h"
#include "emu/iec/iec_bus.h"
#include "emu/iec/parallel_cable.h"
#include "emu/machine/board_pins.h"
#include "emu/disk/disk_mechanism.h"
#include "emu/disk/disk_port.h"
#include "emu/machine/machine_options.h"
#include "emu/machine/scheduler.h"

namespace emu {

class IdleLoops;

// What answers at an address of the CPU's bus. kObserved stands in the access map while an
// observer watches, so that every access takes the observed path.
enum class Region : std::uint8_t { kRam, kOpen, kVia1, kVia2, kFdc, kCia, kRom, kObserved };

// What a board's reaction asks of the CPU's pins: follow the chips' IRQ outputs again, and
// (byte ready with SOE high) a falling edge on SO.
struct CpuPinChange {
  bool irq = false;
  bool overflow = false;
  CpuPinChange& operator|=(CpuPinChange o) {
    irq = irq || o.irq;
    overflow = overflow || o.overflow;
    return *this;
  }
};

class DriveBoard {
 public:
  // What the board is wired to; all of it outlives the board.
  struct Wiring {
    IecBus& iec;
    DiskPort& disk;
    CpuClock& clock;
    Scheduler& scheduler;
    MachineOptions options;
    IdleLoops& idle;  // told when the drive's own outputs change the lines or the cable
  };
  static std::unique_ptr<DriveBoard> make(DriveModel model, const Wiring& wiring);
  virtual ~DriveBoard() = default;
  DriveBoard(const DriveBoard&) = delete;
  DriveBoard& operator=(const DriveBoard&) = delete;

  // Address decoding, page by page, and the ROM's address lines for an address of its region.
  virtual Region decode(std::uint16_t addr) const = 0;
  virtual std::uint16_t rom_address(std::uint16_t addr) const = 0;

  Via6522& via1() { return via1_; }
  Via6522& via2() { return via2_; }
  const Via6522& via2() const { return via2_; }
  Cia6526* cia() { return cia_; }
  Wd1770* fdc() { return fdc_; }
  EventSources sources() const {
    return {&via1_, &via2_, cia_, fdc_, &w_.disk, &w_.clock, mechanism_};
  }
  // The chips' IRQ outputs, wired together.
  bool irq() const { return via1_.irq() || via2_.irq() || (cia_ && cia_->irq()); }

  // Chip accesses at tick t in cycle c, each whole: the scheduler's one access path
  // (Scheduler::access: the events before it carried out, the chip's source marked stale unless
  // the access keeps its next event, asked again afterwards, the next event found) around the
  // chip's access and the board's wiring. One call of the machine's per access. What a read
  // gives, and whether the CPU's IRQ pin is to follow the chips after it (the machine follows
  // it then): not where nothing on the access's way can have moved an IRQ output. The CIA and
  // the WD1770 are reached only where decode() puts them; the WD1770's INTRQ is not wired to
  // the CPU.
  struct ChipAnswer {
    std::uint8_t value;
    bool irq;
  };
  virtual ChipAnswer via1_read(std::uint8_t reg, Tick t, Cycle c) = 0;
  virtual bool via1_write(std::uint8_t reg, std::uint8_t value, Tick t, Cycle c) = 0;
  virtual ChipAnswer via2_read(std::uint8_t reg, Tick t, Cycle c) = 0;
  virtual bool via2_write(std::uint8_t reg, std::uint8_t value, Tick t, Cycle c) = 0;
  virtual ChipAnswer cia_read(std::uint8_t reg, Tick t, Cycle c) = 0;
  virtual bool cia_write(std::uint8_t reg, std::uint8_t value, Tick t, Cycle c) = 0;
  virtual std::uint8_t fdc_read(std::uint8_t reg, Tick t) = 0;
  virtual void fdc_write(std::uint8_t reg, std::uint8_t value, Tick t) = 0;

  // Whether a read of `reg` in `region`, made at read_tick, gives the same value and leaves the
  // same state on every pass of an idle loop between two events: the chip's register
  // semantics, and whether the pins behind it stay as they are until the next event. VIA2's
  // port A shows the disk's data byte, which moves on with every byte, ready or not: only a
  // latched read stays the same. (Asked at every pass of a loop that polls: kept inline.)
  bool read_is_pure(Region region, std::uint8_t reg, Tick read_tick) const {
    switch (region) {
      case Region::kRam:
      case Region::kRom: return true;
      case Region::kVia1:
        return via1_.read_is_pure(reg) &&
               (!Via6522::is_port_a(reg) || via1_port_a_steady_at(read_tick));
      case Region::kVia2: return via2_.read_is_pure(reg) && !via2_.reads_live_port_a(reg);
      case Region::kCia: return Cia6526::read_is_pure(reg);
      case Region::kFdc: return Wd1770::read_is_pure(reg);
      case Region::kOpen:
      case Region::kObserved: return false;
    }
    return false;
  }

  // How reads of `reg` in `region` by an idle loop are judged, as far as it can be told once
  // for the loop: always pure (RAM, ROM, the chips' pure registers but VIA1's ports), never
  // (their reads change the chip, or the pins behind them move on by themselves), or to be
  // asked of read_steady_until() at every pass (the CIA's ICR and the VIAs' IFR, steady up to
  // a timer's underflow; VIA1's port A, whose PA7 on the 1571 may be a pulse that ends by
  // time; VIA1's port B, whose serial lines may have planned changes, iec_bus.h). The verdict
  // holds while read_config(region) stays the same.
  enum class ReadSteadiness : std::uint8_t { kPure, kNever, kAsk };
  ReadSteadiness read_steadiness(Region region, std::uint8_t reg) const {
    reg &= 0x0F;
    switch (region) {
      case Region::kRam:
      case Region::kRom: return ReadSteadiness::kPure;
      case Region::kVia1:
        // Port B too: the serial lines' planned changes are no events.
        if (reg == Via6522::kIfr ||
            ((Via6522::is_port_a(reg) || reg == Via6522::kOrb) && via1_.read_is_pure(reg)))
          return ReadSteadiness::kAsk;
        return via1_.read_is_pure(reg) ? ReadSteadiness::kPure : ReadSteadiness::kNever;
      case Region::kVia2:
        if (reg == Via6522::kIfr) return ReadSteadiness::kAsk;
        return via2_.read_is_pure(reg) && !via2_.reads_live_port_a(reg) ? ReadSteadiness::kPure
                                                                        : ReadSteadiness::kNever;
      case Region::kCia:
        if (Cia6526::read_is_pure(reg)) return ReadSteadiness::kPure;
        return reg == Cia6526::kIcr ? ReadSteadiness::kAsk : ReadSteadiness::kNever;
      case Region::kFdc:
      case Region::kOpen:
      case Region::kObserved: return ReadSteadiness::kNever;
    }
    return ReadSteadiness::kNever;
  }
  // The chip configuration read_steadiness() depends on: a VIA's PCR (CA2 in pulse mode makes
  // a read of ORA pulse it) and ACR (port A latched or live).
  std::uint16_t read_config(Region region) const {
    const auto of = [](const Via6522& via) {
      return static_cast<std::uint16_t>(via.pcr() << 8 | via.acr());
    };
    if (region == Region::kVia1) return of(via1_);
    if (region == Region::kVia2) return of(via2_);
    return 0;
  }

  // The tick up to which reads of `reg` in `region`, made at read_tick and every `pass`
  // cycles after it (and a pass before it), stay pure in that sense: kNever for a pure read,
  // read_tick for one that is not, and for the CIA's ICR and the VIAs' IFR the cycle the chip
  // computes (their timers' underflows are known ahead).
  Tick read_steady_until(Region region, std::uint8_t reg, Tick read_tick,
                         std::uint64_t pass) const {
    const auto via_ifr = [&](const Via6522& via) {
      const Cycle last_read(w_.clock.cycle_at_or_after(read_tick).index() - pass);
      return w_.clock.tick_of(via.read_steady_until(reg, last_read));
    };
    switch (region) {
      case Region::kCia: return w_.clock.tick_of(cia_->read_steady_until(reg, pass));
      case Region::kVia1:
        if ((reg & 0x0F) == Via6522::kIfr) return via_ifr(via1_);
        // Port B shows the serial lines, whose planned changes are no events.
        if ((reg & 0x0F) == Via6522::kOrb && via1_.read_is_pure(reg))
          return w_.iec.planned() ? w_.iec.next_planned_change(kIecAtn | kIecClk | kIecData)
                                  : kNever;
        break;
      case Region::kVia2:
        if ((reg & 0x0F) == Via6522::kIfr) return via_ifr(via2_);
        break;
      default: break;
    }
    return read_is_pure(region, reg, read_tick) ? kNever : read_tick;
  }

  // The IEC lines changed at t (1 bits = lines low).
  virtual CpuPinChange lines_changed(Tick t, std::uint8_t low) = 0;
  // The parallel cable: its eight data lines on VIA1 port A (1541) or CIA port B (1571).
  void attach_cable(ParallelCable* cable) { cable_ = cable; }
  virtual void cable_levels_changed(Tick t, std::uint8_t levels) = 0;
  virtual void apply_cable_outputs(Tick t) = 0;

  // An event of `source` at e, the source marked stale already.
  virtual CpuPinChange carry_out(EventSource source, Tick e) = 0;
  // The next event, due at e (not after the clock's now), the disk's and the first there
  // (Scheduler::disk_event_first), when it is the whole byte the mechanism kept (the
  // commonest event while reading): carried out as carry_out would, and the scheduler told
  // (Scheduler::took_disk_event). Nothing done for any other disk event: the scheduler's next
  // event is still e then.
  virtual CpuPinChange carry_out_kept_byte(Tick e) = 0;

  // RESET: the chips reset (CA1 of VIA1 first takes the ATN level, so that no edge comes of
  // it), the pins and outputs applied as the reset leaves them.
  virtual void reset() = 0;

 protected:
  explicit DriveBoard(const Wiring& wiring)
      : w_(wiring), mechanism_(dynamic_cast<DiskMechanism*>(&wiring.disk)) {}

  // The 1571's gate array copies byte ready to VIA1 PA7 and holds it low until an access of
  // VIA2's ports: the level changes only at a byte-ready edge (an event) and at such an
  // access (which a loop polling $180F does not make). With the pulse option at 1 MHz it is
  // low for half a bit cell after the edge instead, which ends by time, not at an event.
  bool via1_port_a_steady_at(Tick read_tick) const {
    if (!byte_ready_on_via1_pa7_ || w_.clock.fast() ||
        w_.options.byte_ready_at_1mhz != ByteReadyLevel::kPulse || byte_ready_tick_ == kNever)
      return true;
    return read_tick >= byte_ready_tick_ + kCellTicks[density()] / 2;
  }
  int density() const {
    return (via2_.port_b_output() & pins::via2_pb::kDensity) >> pins::via2_pb::kDensityShift;
  }

  Wiring w_;
  // The seam when it is the drive's own mechanism, reached without the seam's virtual calls on
  // the paths every port read and byte-ready takes; null for another disk.
  DiskMechanism* mechanism_;
  Via6522 via1_;
  Via6522 via2_;
  Cia6526* cia_ = nullptr;  // set by the 1571's board
  Wd1770* fdc_ = nullptr;
  ParallelCable* cable_ = nullptr;
  bool byte_ready_on_via1_pa7_ = false;  // set by the 1571's board
  // The byte-ready edges as the 1571's gate array copies them to VIA1 PA7.
  bool byte_ready_latched_ = false;  // held low until an access of VIA2 port A or B
  Tick byte_ready_tick_ = kNever;    // tick of the last byte-ready edge
};

}  // namespace emu
