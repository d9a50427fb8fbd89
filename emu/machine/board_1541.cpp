// The 1541's board: VIA1 and VIA2 only. The address decoding ignores A13/A14 (RAM and the
// VIAs repeat every 8 KB below $8000, the ROM every 16 KB above), and the parallel cable's
// eight lines are VIA1 port A.
#include "emu/machine/board.h"

namespace emu {
namespace {

class Board1541 final : public DriveBoard {
 public:
  explicit Board1541(const Wiring& wiring) : DriveBoard(wiring) {}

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

  void cable_levels_changed(Tick t, std::uint8_t levels) override {
    via1_.advance_to(chip_cycle(t));
    via1_.set_port_a_pins(levels);
    w_.scheduler.mark_stale(EventSource::kVia1);
  }
  void apply_cable_outputs(Tick t) override {
    if (cable_) cable_->set_drive(t, via1_.ddra(), via1_.port_a_output());
  }

 private:
  void after_via1_write(Tick t) override { apply_cable_outputs(t); }
};

}  // namespace

std::unique_ptr<DriveBoard> make_board_1541(const DriveBoard::Wiring& wiring) {
  return std::make_unique<Board1541>(wiring);
}

}  // namespace emu
