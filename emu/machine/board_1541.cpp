// The 1541's board: VIA1 and VIA2 only. The address decoding ignores A13/A14 (RAM and the
// VIAs repeat every 8 KB below $8000, the ROM every 16 KB above), and the parallel cable's
// eight lines are VIA1 port A.
#include "emu/machine/board_wiring.h"

namespace emu {
namespace {

class Board1541 final : public WiredBoard<Board1541> {
 public:
  explicit Board1541(const Wiring& wiring) : WiredBoard(wiring) {}

  Region decode(std::uint16_t addr) const override {
    if (addr >= 0x8000) return Region::kRom;
    const unsigned a = addr & 0x1FFF;
    if (a < 0x0800) return Region::kRam;
    if (a < 0x1800) return Region::kOpen;
    if (a < 0x1C00) return Region::kVia1;
    return Region::kVia2;
  }
  std::uint16_t rom_address(std::uint16_t addr) const override {
    return static_cast<std::uint16_t>(addr | 0xC000);
  }

  // Port A's pins are only read later (a read, or a CA1 edge latching them, takes the levels
  // they have then): VIA1 is not caught up for them, and its next event stays as it was.
  void cable_levels_changed(Tick, std::uint8_t levels) override { via1_.set_port_a_pins(levels); }
  void apply_cable_outputs(Tick t) override {
    // The port's own change: its pins taken here rather than through the machine.
    if (cable_ && cable_->set_drive_own(t, via1_.ddra(), via1_.port_a_output())) take_own_cable(t);
  }

 private:
  friend class WiredBoard<Board1541>;
  static constexpr bool kHasCiaAndFdc = false;
  Cia6526& cia_chip();
  Wd1770& fdc_chip();
  void prepare_via1_port_a(Tick) {}  // the port's pins are the cable's
  void after_via1_write(Tick t) { apply_cable_outputs(t); }
  // Port A (the cable) changes only with ORA and DDRA, and it is not on the serial bus.
  static constexpr bool writes_port_a(std::uint8_t reg) {
    return reg == Via6522::kOra || reg == Via6522::kOraNoHandshake || reg == Via6522::kDdra;
  }
  void after_via1_write_of(Tick t, std::uint8_t reg) {
    if (writes_port_a(reg)) apply_cable_outputs(t);
  }
  static constexpr bool bus_sees_via1_write(std::uint8_t reg) { return !writes_port_a(reg); }
  // A write of ORA with nobody on the cable's other side to tell takes the cable's levels.
  static constexpr bool kHasQuietPortAWrites = true;
  bool via1_port_a_write_is_quiet(Tick t) const { return !cable_ || cable_->own_change_untold(t); }
  void after_quiet_via1_port_a_write(Tick t) {
    if (cable_ && cable_->set_drive_own_untold(via1_.ddra(), via1_.port_a_output()))
      take_own_cable(t);
  }
  std::uint8_t fast_serial_holds() const { return 0; }
  CpuPinChange after_lines_changed(Tick) { return {}; }
  void after_disk_event(Tick) {}
  void reset_own_chips(Cycle, Tick) {}
  void after_reset(Tick) {}
};

}  // namespace

std::unique_ptr<DriveBoard> make_board_1541(const DriveBoard::Wiring& wiring) {
  return std::make_unique<Board1541>(wiring);
}

}  // namespace emu
