// The wiring both drive boards share, written once for each model: VIA1 port B on the serial
// bus, VIA2 on the disk (stepper, motor, density, SOE, read/write, the data byte, SYNC, write
// protect, the index sensor) and byte ready. A model (Board1541, Board1571) derives from
// WiredBoard<itself> and gives the hooks:
//   kHasCiaAndFdc                 whether the CIA and the WD1770 are fitted (cia_chip(),
//   fdc_chip()) prepare_via1_port_a(t)        VIA1 port A's pins before a read of it
//   after_via1_write(t)           what a VIA1 write reaches besides the serial bus
//   kHasQuietPortAWrites, via1_port_a_write_is_quiet(t), after_quiet_via1_port_a_write(t)
//                                 a write of ORA that reaches nothing but what the latter does
//                                 (none by default)
//   fast_serial_holds()           lines the model's own drivers hold low
//   after_lines_changed(t)        what a change of the bus lines reaches besides VIA1
//   after_disk_event(t)           what a disk event reaches besides VIA2
//   reset_own_chips(c, t), after_reset(t)
//   plan_bus_outputs(t)           the model's planned changes of its holds after t (none by
//                                 default)
// The bus is brought to an access's tick before VIA1 or the CIA is touched (planned line
// changes up to it made, iec_bus.h), and before a CIA event to the changes before its tick.
// The hooks are called directly (not virtually), so that each model's accesses inline whole.
#pragma once

#include <array>
#include <type_traits>

#include "emu/machine/board.h"
#include "emu/machine/board_pins.h"
#include "emu/machine/idle_loop.h"

namespace emu {

template <class Model>
class WiredBoard : public DriveBoard {
 public:
  // --- chip accesses (each whole, board.h) ---

  ChipAnswer via1_read(std::uint8_t reg, Tick t, Cycle c) final {
    return via_access<EventSource::kVia1>(via1_, t, reg, [&] {
      w_.iec.sync_through(t);
      if (Via6522::is_port_a(reg)) model().prepare_via1_port_a(t);
      via1_.advance_to(c);
      return via1_.read(reg);
    });
  }

  // A write of ORA that the model says reaches nothing but what it does itself then
  // (via1_port_a_write_is_quiet) and that is quiet in the scheduler and on the VIA is made on
  // a path of its own that calls nothing (and so saves no register), every other write on the
  // full path (a model without such writes takes the full path inline).
  bool via1_write(std::uint8_t reg, std::uint8_t value, Tick t, Cycle c) final {
    if constexpr (Model::kHasQuietPortAWrites) {
      if (reg == Via6522::kOra && via1_write_is_quiet(Via6522::kOra, t, c)) {
        via1_.advance_within_timers_to(c);
        via1_.write(Via6522::kOra, value);
        model().after_quiet_via1_port_a_write(t);
        return Model::kHasCiaAndFdc;  // as via_access answers for a VIA1 access not asked
      }
      return via1_write_in_full(reg, value, t, c);
    } else {
      return via1_write_by_register(reg, value, t, c);
    }
  }

  ChipAnswer via2_read(std::uint8_t reg, Tick t, Cycle c) final {
    switch (reg) {
      case Via6522::kOrb: return via2_read_of(Via6522::kOrb, t, c);
      case Via6522::kOra: return via2_read_of(Via6522::kOra, t, c);
      case Via6522::kOraNoHandshake: return via2_read_of(Via6522::kOraNoHandshake, t, c);
      default: return via2_read_of(reg, t, c);
    }
  }

  bool via2_write(std::uint8_t reg, std::uint8_t value, Tick t, Cycle c) final {
    const ChipAnswer a = via_access<EventSource::kVia2>(via2_, t, reg, [&] {
      via2_.advance_to(c);
      via2_.write(reg, value);
      if (releases_byte_ready(reg)) byte_ready_latched_ = false;
      apply_via2_outputs(t);
      w_.scheduler.refresh(EventSource::kDisk);
      return std::uint8_t{0};
    });
    return a.irq;
  }

  // The CIA's IRQ output may move with any access of it.
  ChipAnswer cia_read(std::uint8_t reg, Tick t, Cycle c) final {
    if constexpr (Model::kHasCiaAndFdc) {
      Cia6526& cia = model().cia_chip();
      return {w_.scheduler
                  .access(
                      EventSource::kCia, t, [] { return false; },
                      [&] {
                        w_.iec.sync_reactions_through(t);  // a byte clocked in by a
                                                           // planned edge
                        cia.advance_to(c);
                        return cia.read(reg);
                      })
                  .value,
              true};
    }
    return {0, false};
  }

  bool cia_write(std::uint8_t reg, std::uint8_t value, Tick t, Cycle c) final {
    if constexpr (Model::kHasCiaAndFdc) {
      Cia6526& cia = model().cia_chip();
      w_.scheduler.access(
          EventSource::kCia, t, [] { return false; },
          [&] {
            w_.iec.sync_through(t);
            cia.advance_to(c);
            cia.write(reg, value);
            if (reg == Cia6526::kPrb || reg == Cia6526::kDdrb) model().apply_cable_outputs(t);
            // The ports do not reach the serial port's outputs (SP and CNT on the bus).
            if (reg != Cia6526::kPra && reg != Cia6526::kPrb && reg != Cia6526::kDdra &&
                reg != Cia6526::kDdrb)
              apply_bus_outputs(t);
            return std::uint8_t{0};
          });
      return true;
    }
    return false;
  }

  std::uint8_t fdc_read(std::uint8_t reg, Tick t) final {
    if constexpr (Model::kHasCiaAndFdc) {
      Wd1770& fdc = model().fdc_chip();
      return w_.scheduler
          .access(
              EventSource::kFdc, t, [] { return false; },
              [&] {
                fdc.advance_to(t);
                return fdc.read(reg);
              })
          .value;
    }
    return 0;
  }

  void fdc_write(std::uint8_t reg, std::uint8_t value, Tick t) final {
    if constexpr (Model::kHasCiaAndFdc) {
      Wd1770& fdc = model().fdc_chip();
      w_.scheduler.access(
          EventSource::kFdc, t, [] { return false; },
          [&] {
            fdc.advance_to(t);
            fdc.write(reg, value);
            return std::uint8_t{0};
          });
    }
  }

  // --- the serial bus ---

  // A change VIA1 does not see (SRQ alone, or the drive's own outputs coming back as they
  // were) leaves it alone: its pins would be set to what they are, with no edge. A change of
  // port B's pins alone is only read later (unless T2 counts PB6's pulses): VIA1 takes the
  // levels without being caught up, and its next event stays what it was.
  // A change of SRQ alone is not on VIA1's pins at all.
  CpuPinChange lines_changed(Tick t, std::uint8_t low) final {
    const std::uint8_t changed = low ^ lines_seen_;
    lines_seen_ = low;
    bool ca1_moved = false;
    if ((changed & (kIecAtn | kIecClk | kIecData)) != 0) {
      const std::uint8_t pins = bus_pins();
      const bool ca1 = (low & kIecAtn) != 0;  // CA1 = ATN IN, inverted like PB7
      if (ca1 != via1_.ca1_level() || via1_.port_b_pins_count(pins)) {
        w_.scheduler.mark_stale(EventSource::kVia1);
        via1_.advance_to(chip_cycle(t));
        via1_.set_port_b_pins(pins);
        ca1_moved = ca1 != via1_.ca1_level();
        via1_.set_ca1(ca1);
      } else if (pins != via1_.port_b_pins()) {
        via1_.set_port_b_pins(pins);
      }
    }
    CpuPinChange change = model().after_lines_changed(t);
    // An active CA1 edge sets the flag, and with CA1 enabled in IER pulls IRQ at once.
    if (ca1_moved) change.irq = true;
    w_.scheduler.mark_lines_changed();
    return change;
  }

  // --- events ---

  CpuPinChange carry_out(EventSource source, Tick e) final {
    const Cycle c = chip_cycle(e);
    switch (source) {
      case EventSource::kVia1: via1_.advance_to(c); return {.irq = true};
      case EventSource::kVia2:
        via2_.advance_to(c);
        apply_via2_outputs(e);
        return {.irq = true};
      case EventSource::kCia:
        if constexpr (Model::kHasCiaAndFdc) {
          w_.iec.sync_before(e);
          model().cia_chip().advance_to(c);
          apply_bus_outputs(e);
        }
        return {.irq = true};
      case EventSource::kFdc:
        if constexpr (Model::kHasCiaAndFdc) model().fdc_chip().advance_to(e);
        return {};
      case EventSource::kDisk: {
        CpuPinChange change;
        if (mechanism_ && mechanism_->keeps_whole_byte_at(e) && !w_.scheduler.disk_edge_held()) {
          // The commonest event while reading: the whole byte the mechanism kept, its byte
          // ready at e (what advance_disk(e) and the edge's delivery do, without the round
          // trip through the scheduler).
          mechanism_->take_kept_byte(e);
          const std::uint64_t n = mechanism_->byte_ready_count();
          if (n != byte_readies_seen_) {
            byte_readies_seen_ = n;
            change = byte_ready_edge(e, c);
          }
          model().after_disk_event(e);
          return change;
        }
        advance_disk(e);
        const Tick edge = w_.scheduler.take_disk_edge(e);
        if (edge != kNever) change = byte_ready_edge(edge, edge == e ? c : chip_cycle(edge));
        model().after_disk_event(e);
        return change;
      }
    }
    return {};
  }

  CpuPinChange carry_out_kept_byte(Tick e) final {
    DiskMechanism* const m = mechanism_;
    if (!m || !m->keeps_whole_byte_at(e) || w_.scheduler.disk_edge_held()) return {};
    const bool next_kept = m->take_kept_byte(e);
    // Due at a boundary the CPU has reached: its cycle is not past the CPU's (chip_cycle).
    const Cycle c = w_.clock.cycle_at_or_after(e);
    // The commonest case, a new byte ready, the byte after it kept too and VIA2 reaching no
    // timer's flag on the way to the edge, is carried out below without a call (and so without
    // saving registers for one); every other case, and a rarer turn on the way, by a call of
    // its own at the end, which does what is left.
    if (!next_kept || m->byte_ready_count() == byte_readies_seen_ ||
        !via2_.advances_within_timers_to(c)) [[unlikely]]
      return kept_byte_taken(e, c, next_kept);
    byte_readies_seen_ = m->byte_ready_count();
    CpuPinChange change;
    if (via2_.ca2_output()) {  // byte_ready_edge(e, c)
      via2_.advance_within_timers_to(c);
      via2_.set_port_a_pins(m->data());
      const bool irq_raised = via2_.pulse_ca1();
      byte_ready_on_via1_pa7(e);
      if (irq_raised) [[unlikely]]
        return kept_byte_raised_irq(e);
      change = {.overflow = true};
    }
    model().after_disk_event(e);
    if (!w_.scheduler.took_disk_event_before(m->kept_byte_tick())) [[unlikely]]
      return next_found_again(change);
    return change;
  }

  // --- reset ---

  void reset() final {
    w_.iec.sync_through(w_.clock.now());
    w_.scheduler.mark_all_stale();
    const Cycle c = w_.clock.cycle();
    const Tick now = w_.clock.now();
    via1_.advance_to(c);
    // CA1 takes the present ATN level before the reset clears the flags: no edge comes of it.
    via1_.set_ca1((w_.iec.low() & kIecAtn) != 0);
    via1_.reset();
    via2_.advance_to(c);
    via2_.reset();
    model().reset_own_chips(c, now);
    byte_ready_latched_ = false;
    byte_ready_tick_ = kNever;
    via1_.set_port_b_pins(bus_pins());
    lines_seen_ = w_.iec.low();
    // Out of reset VIA2's lines are inputs pulled high, and the disk sees them so whatever was
    // applied before (at power-on nothing was): port B $FF (motor on, stepper phase 3, density
    // 3), SOE high, read mode. The coil of phase 3 pulls a head resting next to it over, as
    // from half-track 36 to 37: the power-on step.
    via2_pb_applied_ = static_cast<std::uint8_t>(~via2_.port_b_output());
    soe_applied_ = write_mode_applied_ = write_data_applied_ = -1;
    apply_via2_outputs(now);
    model().after_reset(now);
    apply_bus_outputs(now);
    model().apply_cable_outputs(now);
  }

 protected:
  // VIA1's CA2 and CB2 are wired to nothing on either board: the pulses a port access starts
  // on them are no events.
  explicit WiredBoard(const Wiring& wiring)
      : DriveBoard(wiring), bus_pins_(make_bus_pins(wiring.options.device)) {
    via1_.set_control_outputs_wired(false, false);
  }

  Cycle chip_cycle(Tick t) const { return w_.clock.chip_cycle(t); }
  // The cable's levels after the drive port's own change of them, taken as the machine
  // would pass a change of the drive's own on (no peer hears of it).
  void take_own_cable(Tick t) {
    w_.idle.forget();
    model().cable_levels_changed(t, cable_->levels());
  }
  void plan_bus_outputs(Tick) {}

  // Hooks a model may narrow: what a write of a VIA1 register reaches besides the serial bus,
  // and whether the bus lines can see it (both: all of it, unless the model says otherwise).
  void after_via1_write_of(Tick t, std::uint8_t) { model().after_via1_write(t); }
  static constexpr bool bus_sees_via1_write(std::uint8_t) { return true; }
  // Whether a write of port A at t (the bus not seeing it) reaches nothing but what
  // after_quiet_via1_port_a_write does, which calls nothing and marks nothing stale: what
  // after_via1_write_of does for it then. None unless the model says so.
  static constexpr bool kHasQuietPortAWrites = false;
  static constexpr bool via1_port_a_write_is_quiet(Tick) { return false; }
  void after_quiet_via1_port_a_write(Tick) {}

 private:
  Model& model() { return static_cast<Model&>(*this); }
  const Model& model() const { return static_cast<const Model&>(*this); }

  [[gnu::noinline]] bool via1_write_in_full(std::uint8_t reg, std::uint8_t value, Tick t, Cycle c) {
    return via1_write_by_register(reg, value, t, c);
  }
  // The port registers, which drive programs read and write most, each on a path of its own
  // with the register known on it (the register's decisions along the access made once).
  [[gnu::always_inline]] bool via1_write_by_register(std::uint8_t reg, std::uint8_t value, Tick t,
                                                     Cycle c) {
    switch (reg) {
      case Via6522::kOrb: return via1_write_of(Via6522::kOrb, value, t, c);
      case Via6522::kOra: return via1_write_of(Via6522::kOra, value, t, c);
      case Via6522::kOraNoHandshake: return via1_write_of(Via6522::kOraNoHandshake, value, t, c);
      default: return via1_write_of(reg, value, t, c);
    }
  }
  // Whether a write of `reg` at t would take the full path (via1_write_of) through nothing but
  // the VIA's advance and write and the model's quiet write: no event before it, VIA1's next
  // event kept, no planned line change to make, no timer to count.
  [[gnu::always_inline]] bool via1_write_is_quiet(std::uint8_t reg, Tick t, Cycle c) const {
    return model().via1_port_a_write_is_quiet(t) &&
           w_.scheduler.access_is_quiet(EventSource::kVia1, t) &&
           via1_.access_keeps_next_event(reg) && !w_.iec.planned() &&
           via1_.advances_within_timers_to(c);
  }

  // The whole accesses of via1_write and via2_read, for a register known or not.
  [[gnu::always_inline]] bool via1_write_of(std::uint8_t reg, std::uint8_t value, Tick t, Cycle c) {
    const ChipAnswer a = via_access<EventSource::kVia1>(
        via1_, t, reg, [&]() __attribute__((always_inline)) {
          w_.iec.sync_through(t);
          via1_.advance_to(c);
          via1_.write(reg, value);
          model().after_via1_write_of(t, reg);
          if (model().bus_sees_via1_write(reg)) apply_bus_outputs(t);
          return std::uint8_t{0};
        });
    return a.irq;
  }

  [[gnu::always_inline]] ChipAnswer via2_read_of(std::uint8_t reg, Tick t, Cycle c) {
    return via_access<EventSource::kVia2>(
        via2_, t, reg, [&]() __attribute__((always_inline)) {
          prepare_via2_pins(t);
          via2_.advance_to(c);
          const std::uint8_t value = via2_.read(reg);
          if (releases_byte_ready(reg)) byte_ready_latched_ = false;
          // A read changes no output but CA2, which a port A read can start a handshake or pulse
          // on (what the chip's events change is applied at the events).
          if (reg == Via6522::kOra && via2_.ca2_follows_port_a()) apply_via2_outputs(t);
          return value;
        });
  }

  // A VIA's access through the scheduler's access path. A port access that keeps the chip's
  // next event (Via6522::access_keeps_next_event) keeps its IRQ output too: the CPU's IRQ pin
  // is then to follow only where the chip was marked stale on the way all the same (a CA1 edge
  // of the lines VIA1's port B reached, a PB6 pulse T2 counts) or where the access's way
  // reaches another chip's IRQ (VIA1's, the CIA's inputs on the 1571). VIA2's way reaches only
  // the disk.
  template <EventSource kSource, class Access>
  [[gnu::always_inline]] ChipAnswer via_access(const Via6522& via, Tick t, std::uint8_t reg,
                                               Access&& access) {
    const Scheduler::Answer a = w_.scheduler.access(
        kSource, t, [&] { return via.access_keeps_next_event(reg); }, access);
    constexpr bool reaches_cia = kSource == EventSource::kVia1 && Model::kHasCiaAndFdc;
    return {a.value, a.asked || reaches_cia};
  }

  // VIA1 port B's pins for the lines ATN, CLK and DATA (the low bits of IecBus::low()): the
  // inputs inverted from the lines, the device jumpers, and the outputs (reads return ORB for
  // them), made once.
  std::uint8_t bus_pins() const { return bus_pins_[w_.iec.low() & (kIecAtn | kIecClk | kIecData)]; }
  static std::array<std::uint8_t, 8> make_bus_pins(int device) {
    namespace pb1 = pins::via1_pb;
    std::array<std::uint8_t, 8> table{};
    for (unsigned low = 0; low < table.size(); ++low) {
      std::uint8_t pins = pb1::kOutputs;
      if (low & kIecData) pins |= pb1::kDataIn;
      if (low & kIecClk) pins |= pb1::kClkIn;
      if (low & kIecAtn) pins |= pb1::kAtnIn;
      pins |= static_cast<std::uint8_t>(((device - 8) << pb1::kDeviceJumpersShift) &
                                        pb1::kDeviceJumpers);
      table[low] = pins;
    }
    return table;
  }

  // The drive's holds on the bus: DATA OUT and CLK OUT through the inverting drivers, ATN
  // acknowledge into the acknowledge gate, and what the model's own drivers hold. The bus
  // picks the order of its two setters where it matters (iec_bus.h: set_drive_outputs).
  void apply_bus_outputs(Tick t) {
    namespace pb1 = pins::via1_pb;
    const std::uint8_t pb = via1_.port_b_output();
    std::uint8_t holds = model().fast_serial_holds();
    if (pb & pb1::kDataOut) holds |= kIecData;
    if (pb & pb1::kClkOut) holds |= kIecClk;
    const bool atna = (pb & pb1::kAtnAck) != 0;
    // The drive's holds as the bus has them: planned changes made since the last call count.
    IecBus& iec = w_.iec;
    if (holds != iec.drive_own_holds() || atna != iec.drive_atna()) {
      if (iec.set_drive_outputs(t, holds, atna)) take_own_lines(t);
    }
    model().plan_bus_outputs(t);
  }
  // The lines after the drive's own change of its holds, taken as the machine would pass a
  // change of them on (lines_changed), once for both setters: the change is at one tick, it
  // leaves ATN and RESET as they are (no CA1 edge), and between the two nothing reads the
  // drive. What the CPU's IRQ pin is to follow is followed by every caller (an access, the
  // CIA's event, the reset).
  void take_own_lines(Tick t) {
    w_.idle.forget();
    const std::uint8_t low = w_.iec.low();
    const std::uint8_t pins = bus_pins();
    // The same as lines_changed, in the case it comes to here: CA1 where it was, and no
    // PB6 pulse for T2 to count.
    if (((low & kIecAtn) != 0) != via1_.ca1_level() || via1_.port_b_pins_count(pins)) [[unlikely]] {
      (void)lines_changed(t, low);
      return;
    }
    lines_seen_ = low;
    via1_.set_port_b_pins(pins);
    (void)model().after_lines_changed(t);
    w_.scheduler.mark_lines_changed();
  }

  // A read of VIA2's ports in a cycle sees the disk as it is close to that cycle's end (data
  // must be stable ~100 ns before the end of phi2): the disk is sampled 2 ticks before the end
  // of the cycle. A byte-ready edge it passes on the way is still delivered at its own tick.
  [[gnu::always_inline]] void prepare_via2_pins(Tick t) {
    if (mechanism_) {
      prepare_via2_pins_of(*mechanism_, t);
    } else {
      prepare_via2_pins_of(w_.disk, t);
    }
  }
  // The mechanism's next event does not depend on its being sampled: a sample before it
  // passes none of its edges, the event kept for it stays, and it is not asked again. (A seam
  // may answer a sample with a new event: it is asked after every one.) The read is inside
  // VIA2's access, which has marked VIA2 stale.
  template <class Seam>
  [[gnu::always_inline]] void prepare_via2_pins_of(Seam& disk, Tick t) {
    const Tick sample = t + w_.clock.cycle_ticks() - 2;
    if (std::is_same_v<Seam, DiskMechanism> &&
        w_.scheduler.kept_after(EventSource::kDisk, sample)) {
      if (sample > disk.now()) disk.advance_to(sample);
      set_via2_pins_from(disk);
    } else {
      sample_disk_passing_events(disk, sample);
    }
  }
  // A sample that may pass the disk's next event: the edges it passes held, the disk asked
  // again. Out of the read's line, which then keeps fewer registers.
  template <class Seam>
  [[gnu::noinline]] void sample_disk_passing_events(Seam& disk, Tick sample) {
    advance_disk_of(disk, sample);
    set_via2_pins_from(disk);
    w_.scheduler.refresh(EventSource::kDisk);
  }
  template <class Seam>
  void set_via2_pins_from(const Seam& disk) {
    namespace pb2 = pins::via2_pb;
    std::uint8_t pb = 0xFF;
    if (disk.sync()) pb &= static_cast<std::uint8_t>(~pb2::kSync);
    if (disk.write_protected()) pb &= static_cast<std::uint8_t>(~pb2::kWriteProtect);
    // Index-hole sensor on the LED line: PB3's pin (read while DDRB bit 3 is 0; with the bit
    // at 1 the VIA returns its output register). Pulled high without the sensor.
    if (!disk.index_sensor_line()) pb &= static_cast<std::uint8_t>(~pb2::kIndexSensor);
    via2_.set_port_b_pins(pb);
    via2_.set_port_a_pins(disk.data());
  }

  void advance_disk(Tick t) {
    if (mechanism_) {
      advance_disk_of(*mechanism_, t);
    } else {
      advance_disk_of(w_.disk, t);
    }
  }
  template <class Seam>
  void advance_disk_of(Seam& disk, Tick t) {
    w_.scheduler.mark_stale(EventSource::kDisk);
    if (t > disk.now()) disk.advance_to(t);
    const std::uint64_t n = disk.byte_ready_count();
    if (n != byte_readies_seen_) {
      byte_readies_seen_ = n;
      w_.scheduler.hold_disk_edge(disk.last_byte_ready_tick());
    }
  }

  // Port B: stepper, motor, density. CA2 = SOE, CB2 = read (high) or write (low), port A the
  // byte to write.
  void apply_via2_outputs(Tick t) {
    namespace pb2 = pins::via2_pb;
    const std::uint8_t pb = via2_.port_b_output();
    const int soe = via2_.ca2_output() ? 1 : 0;
    const int write_mode = via2_.cb2_output() ? 0 : 1;
    const int data = via2_.port_a_output();
    if (pb == via2_pb_applied_ && soe == soe_applied_ && write_mode == write_mode_applied_ &&
        data == write_data_applied_)
      return;
    w_.scheduler.mark_stale(EventSource::kDisk);
    DiskPort& disk = w_.disk;
    if (t > disk.now()) disk.advance_to(t);
    const std::uint8_t changed = pb ^ via2_pb_applied_;
    if (changed & pb2::kMotor) disk.set_motor((pb & pb2::kMotor) != 0);
    if (changed & pb2::kStepper) disk.set_stepper_phase(pb & pb2::kStepper);
    if (changed & pb2::kDensity) disk.set_density((pb & pb2::kDensity) >> pb2::kDensityShift);
    if (soe != soe_applied_) disk.set_byte_ready_enabled(soe != 0);
    if (write_mode != write_mode_applied_) disk.set_write_mode(write_mode != 0);
    if (data != write_data_applied_) disk.set_write_data(static_cast<std::uint8_t>(data));
    via2_pb_applied_ = pb;
    soe_applied_ = soe;
    write_mode_applied_ = write_mode;
    write_data_applied_ = data;
    w_.scheduler.refresh(EventSource::kDisk);
  }

  // The 1571's gate array lets go of PA7 at an access of VIA2's ports (ORB, ORA, ORA without
  // handshake): a read, and a store as a write loop makes it after each byte ready. The other
  // registers leave it held.
  static constexpr bool releases_byte_ready(std::uint8_t reg) {
    return reg == Via6522::kOrb || reg == Via6522::kOra || reg == Via6522::kOraNoHandshake;
  }

  // BYTE READY: SO (V flag) while SOE is high, the VIA2 CA1 falling edge with the byte on port
  // A (latched there by ACR bit 0), and on the 1571 PA7 of VIA1.
  // The edge sets CA1's flag, latches port A and ends a CA2 handshake; of these only VIA2's
  // IRQ output reaches the CPU or the chip's next event (it has none from the timers while
  // IRQ is active). With CA1 not enabled in IER, or IRQ active already, neither changes:
  // VIA2 is not asked again and the CPU's IRQ pin is left as it is.
  [[gnu::always_inline]] CpuPinChange byte_ready_edge(Tick e, Cycle c) {
    if (!via2_.ca2_output()) return {};
    via2_.advance_to(c);
    via2_.set_port_a_pins(mechanism_ ? mechanism_->data() : w_.disk.data());
    const bool irq_raised = via2_.pulse_ca1();
    byte_ready_on_via1_pa7(e);
    if (!irq_raised) return {.overflow = true};
    w_.scheduler.refresh(EventSource::kVia2);
    return {.irq = true, .overflow = true};
  }
  [[gnu::always_inline]] void byte_ready_on_via1_pa7(Tick e) {
    if (byte_ready_on_via1_pa7_) {  // the 1571's gate array
      byte_ready_tick_ = e;
      if (w_.clock.fast() || w_.options.byte_ready_at_1mhz == ByteReadyLevel::kHeldUntilPortAccess)
        byte_ready_latched_ = true;
    }
  }

  // What carry_out_kept_byte(e) leaves to do after the kept byte taken (the next kept or not,
  // as given), with c the edge's cycle.
  [[gnu::noinline]] CpuPinChange kept_byte_taken(Tick e, Cycle c, bool next_kept) {
    CpuPinChange change;
    const std::uint64_t n = mechanism_->byte_ready_count();
    if (n != byte_readies_seen_) {
      byte_readies_seen_ = n;
      change = byte_ready_edge(e, c);
    }
    model().after_disk_event(e);
    w_.scheduler.took_disk_event(
        e, next_kept ? mechanism_->kept_byte_tick() : mechanism_->next_event_tick());
    return change;
  }
  // ... after the edge made VIA2's IRQ output active (the byte after it kept).
  [[gnu::noinline]] CpuPinChange kept_byte_raised_irq(Tick e) {
    w_.scheduler.refresh(EventSource::kVia2);
    model().after_disk_event(e);
    w_.scheduler.took_disk_event(e, mechanism_->kept_byte_tick());
    return {.irq = true, .overflow = true};
  }
  // ... after the scheduler took the disk's next event with more to find again.
  [[gnu::noinline]] CpuPinChange next_found_again(CpuPinChange change) {
    w_.scheduler.refind_next_after_disk_event();
    return change;
  }

  // Line and disk state last applied.
  std::uint8_t lines_seen_ = 0xFF;  // the lines at the last change told (all new at first)
  std::uint8_t via2_pb_applied_ = 0xFF;
  int soe_applied_ = -1, write_mode_applied_ = -1, write_data_applied_ = -1;
  std::uint64_t byte_readies_seen_ = 0;
  std::array<std::uint8_t, 8> bus_pins_;
};

}  // namespace emu
