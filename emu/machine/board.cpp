#include "emu/machine/board.h"

#include "emu/machine/board_pins.h"

namespace emu {

namespace pb1 = pins::via1_pb;
namespace pb2 = pins::via2_pb;

EventSources DriveBoard::sources() const {
  return EventSources{&via1_, &via2_, cia_, fdc_, &w_.disk, &w_.clock};
}

// --- chip accesses ---

std::uint8_t DriveBoard::via1_read(std::uint8_t reg, Tick t, Cycle c) {
  if (Via6522::is_port_a(reg)) prepare_via1_port_a(t);
  via1_.advance_to(c);
  return via1_.read(reg);
}

void DriveBoard::via1_write(std::uint8_t reg, std::uint8_t value, Tick t, Cycle c) {
  via1_.advance_to(c);
  via1_.write(reg, value);
  after_via1_write(t);
  apply_bus_outputs(t);
}

std::uint8_t DriveBoard::via2_read(std::uint8_t reg, Tick t, Cycle c) {
  prepare_via2_pins(t);
  via2_.advance_to(c);
  const std::uint8_t value = via2_.read(reg);
  byte_ready_latched_ = false;
  apply_via2_outputs(t);  // a port A access can start a CA2 handshake or pulse
  return value;
}

void DriveBoard::via2_write(std::uint8_t reg, std::uint8_t value, Tick t, Cycle c) {
  via2_.advance_to(c);
  via2_.write(reg, value);
  byte_ready_latched_ = false;
  apply_via2_outputs(t);
  w_.scheduler.refresh(EventSource::kDisk);
}

std::uint8_t DriveBoard::cia_read(std::uint8_t reg, Cycle c) {
  cia_->advance_to(c);
  return cia_->read(reg);
}

void DriveBoard::cia_write(std::uint8_t reg, std::uint8_t value, Tick t, Cycle c) {
  cia_->advance_to(c);
  cia_->write(reg, value);
  if (reg == Cia6526::kPrb || reg == Cia6526::kDdrb) apply_cable_outputs(t);
  apply_bus_outputs(t);
}

std::uint8_t DriveBoard::fdc_read(std::uint8_t reg, Tick t) {
  fdc_->advance_to(t);
  return fdc_->read(reg);
}

void DriveBoard::fdc_write(std::uint8_t reg, std::uint8_t value, Tick t) {
  fdc_->advance_to(t);
  fdc_->write(reg, value);
}

// VIA2's port A shows the disk's data byte, which moves on with every byte, ready or not:
// only a latched read stays the same between events.
bool DriveBoard::read_is_pure(Region region, std::uint8_t reg, Tick read_tick) const {
  switch (region) {
    case Region::kRam:
    case Region::kRom:
      return true;
    case Region::kVia1:
      return via1_.read_is_pure(reg) && (!Via6522::is_port_a(reg) || via1_port_a_steady_at(read_tick));
    case Region::kVia2:
      return via2_.read_is_pure(reg) && !via2_.reads_live_port_a(reg);
    case Region::kCia:
      return Cia6526::read_is_pure(reg);
    case Region::kFdc:
      return Wd1770::read_is_pure(reg);
    case Region::kOpen:
    case Region::kObserved:
      return false;
  }
  return false;
}

// --- the serial bus ---

std::uint8_t DriveBoard::bus_pins() const {
  const std::uint8_t low = w_.iec.low();
  std::uint8_t pins = pb1::kOutputs;  // reads return ORB for them
  if (low & kIecData) pins |= pb1::kDataIn;
  if (low & kIecClk) pins |= pb1::kClkIn;
  if (low & kIecAtn) pins |= pb1::kAtnIn;
  pins |= static_cast<std::uint8_t>(((w_.options.device - 8) << pb1::kDeviceJumpersShift) &
                                    pb1::kDeviceJumpers);
  return pins;
}

CpuPinChange DriveBoard::lines_changed(Tick t, std::uint8_t low) {
  w_.scheduler.mark_stale(EventSource::kVia1);
  via1_.advance_to(chip_cycle(t));
  via1_.set_port_b_pins(bus_pins());
  via1_.set_ca1((low & kIecAtn) != 0);  // CA1 = ATN IN, inverted like PB7
  const CpuPinChange change = after_lines_changed(t);
  w_.scheduler.mark_lines_changed();
  return change;
}

// The drive's holds on the bus: DATA OUT and CLK OUT through the inverting drivers, ATN
// acknowledge into the acknowledge gate, and what the model adds (the 1571's fast serial).
void DriveBoard::apply_bus_outputs(Tick t) {
  const std::uint8_t pb = via1_.port_b_output();
  std::uint8_t holds = fast_serial_holds();
  if (pb & pb1::kDataOut) holds |= kIecData;
  if (pb & pb1::kClkOut) holds |= kIecClk;
  const bool atna = (pb & pb1::kAtnAck) != 0;
  if (holds == drive_holds_ && atna == atna_) return;
  // Two setters, two updates of the lines: pick the order in which DATA does not glitch
  // (holds first unless that shows, for an instant, a DATA level that neither the old nor
  // the new state has).
  IecBus& iec = w_.iec;
  const bool atn = (iec.host_holds() & kIecAtn) != 0;
  const bool old_data = (drive_holds_ & kIecData) || (atna_ != atn);
  const bool new_data = (holds & kIecData) || (atna != atn);
  const bool mid_data = (holds & kIecData) || (atna_ != atn);
  drive_holds_ = holds;
  atna_ = atna;
  if (old_data == new_data && mid_data != old_data) {
    iec.set_drive_atna(t, atna);
    iec.set_drive_holds(t, holds);
  } else {
    iec.set_drive_holds(t, holds);
    iec.set_drive_atna(t, atna);
  }
}

// --- the disk ---

// A read of VIA2's ports in a cycle sees the disk as it is close to that cycle's end (data
// must be stable ~100 ns before the end of phi2): the disk is sampled 2 ticks before the end
// of the cycle. A byte-ready edge it passes on the way is still delivered at its own tick.
void DriveBoard::prepare_via2_pins(Tick t) {
  advance_disk(t + w_.clock.cycle_ticks() - 2);
  const DiskPort& disk = w_.disk;
  std::uint8_t pb = 0xFF;
  if (disk.sync()) pb &= static_cast<std::uint8_t>(~pb2::kSync);
  if (disk.write_protected()) pb &= static_cast<std::uint8_t>(~pb2::kWriteProtect);
  if (!disk.index_sensor_line()) pb &= static_cast<std::uint8_t>(~pb2::kIndexSensor);
  w_.scheduler.mark_stale(EventSource::kVia2);
  via2_.set_port_b_pins(pb);
  via2_.set_port_a_pins(disk.data());
  w_.scheduler.refresh(EventSource::kDisk);
}

void DriveBoard::advance_disk(Tick t) {
  w_.scheduler.mark_stale(EventSource::kDisk);
  DiskPort& disk = w_.disk;
  if (t > disk.now()) disk.advance_to(t);
  const std::uint64_t n = disk.byte_ready_count();
  if (n != byte_readies_seen_) {
    byte_readies_seen_ = n;
    w_.scheduler.hold_disk_edge(disk.last_byte_ready_tick());
  }
}

// Port B: stepper, motor, density. CA2 = SOE, CB2 = read (high) or write (low), port A the
// byte to write.
void DriveBoard::apply_via2_outputs(Tick t) {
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

// BYTE READY: SO (V flag) while SOE is high, the VIA2 CA1 falling edge with the byte on port A
// (latched there by ACR bit 0), and on the 1571 PA7 of VIA1.
CpuPinChange DriveBoard::byte_ready_edge(Tick e) {
  if (!via2_.ca2_output()) return {};
  w_.scheduler.mark_stale(EventSource::kVia2);
  via2_.advance_to(chip_cycle(e));
  via2_.set_port_a_pins(w_.disk.data());
  via2_.set_ca1(false);
  via2_.set_ca1(true);
  byte_ready_tick_ = e;
  if (w_.clock.fast() || w_.options.byte_ready_at_1mhz == ByteReadyLevel::kHeldUntilVia2Access)
    byte_ready_latched_ = true;
  w_.scheduler.refresh(EventSource::kVia2);
  return {.irq = true, .overflow = true};
}

// --- events ---

CpuPinChange DriveBoard::carry_out(EventSource source, Tick e) {
  const Cycle c = chip_cycle(e);
  switch (source) {
    case EventSource::kVia1:
      via1_.advance_to(c);
      return {.irq = true};
    case EventSource::kVia2:
      via2_.advance_to(c);
      apply_via2_outputs(e);
      return {.irq = true};
    case EventSource::kCia:
      cia_->advance_to(c);
      apply_bus_outputs(e);
      return {.irq = true};
    case EventSource::kFdc:
      fdc_->advance_to(e);
      return {};
    case EventSource::kDisk: {
      advance_disk(e);
      CpuPinChange change;
      const Tick edge = w_.scheduler.take_disk_edge(e);
      if (edge != kNever) change = byte_ready_edge(edge);
      after_disk_event(e);
      return change;
    }
  }
  return {};
}

// --- reset ---

void DriveBoard::reset() {
  w_.scheduler.mark_all_stale();
  const Cycle c = w_.clock.cycle();
  const Tick now = w_.clock.now();
  via1_.advance_to(c);
  // CA1 takes the present ATN level before the reset clears the flags: no edge comes of it.
  via1_.set_ca1((w_.iec.low() & kIecAtn) != 0);
  via1_.reset();
  via2_.advance_to(c);
  via2_.reset();
  reset_own_chips(c, now);
  byte_ready_latched_ = false;
  byte_ready_tick_ = kNever;
  via1_.set_port_b_pins(bus_pins());
  apply_via2_outputs(now);
  after_reset(now);
  apply_bus_outputs(now);
  apply_cable_outputs(now);
}

}  // namespace emu

namespace emu {

std::unique_ptr<DriveBoard> make_board_1541(const DriveBoard::Wiring& wiring);
std::unique_ptr<DriveBoard> make_board_1571(const DriveBoard::Wiring& wiring);

std::unique_ptr<DriveBoard> DriveBoard::make(DriveModel model, const DriveBoard::Wiring& wiring) {
  return model == DriveModel::k1541 ? make_board_1541(wiring) : make_board_1571(wiring);
}

}  // namespace emu
