// The 1571's board: VIA1, VIA2, the CIA (fast serial on DATA and SRQ, the parallel cable on
// port B) and the WD1770 (which sees the index pulse). VIA1 port A carries the 1571's own
// lines: track 0 sense, the fast-serial direction, the side, the 2 MHz switch and the gate
// array's copy of byte ready.
#include "emu/machine/board_wiring.h"

#include <span>
#include <utility>

#include "emu/disk/disk.h"
#include "emu/machine/board_pins.h"

namespace emu {
namespace {

namespace pa1 = pins::via1_pa;

class Board1571 final : public WiredBoard<Board1571>, private IecBus::DriveReactions {
 public:
  explicit Board1571(const Wiring& wiring)
      : WiredBoard(wiring), cia_chip_(wiring.options.cia_ir_timing) {
    cia_ = &cia_chip_;
    fdc_ = &fdc_chip_;
    byte_ready_on_via1_pa7_ = true;
    cia_chip_.set_pc_wired(false);  // the cable has no strobe: PC goes nowhere
    w_.iec.set_drive_reactions(this);
  }
  ~Board1571() override { w_.iec.set_drive_reactions(nullptr); }

  // A13/A14 select the WD1770 ($2000-$3FFF, registers repeating every 4 bytes) and the CIA
  // ($4000-$7FFF, every 16). The RAM's select ignores A11: $0800-$0FFF is RAM $0000-$07FF
  // again (a store to $0F80 changes $0780). $1000-$17FF is open bus.
  Region decode(std::uint16_t addr) const override {
    if (addr >= 0x8000) return Region::kRom;
    if (addr < 0x1000) return Region::kRam;
    if (addr < 0x1800) return Region::kOpen;
    if (addr < 0x1C00) return Region::kVia1;
    if (addr < 0x2000) return Region::kVia2;
    if (addr < 0x4000) return Region::kFdc;
    return Region::kCia;
  }
  std::uint16_t rom_address(std::uint16_t addr) const override { return addr; }

  // Port B's pins are only read later: the CIA is not caught up for them, and its next event
  // stays as it was.
  void cable_levels_changed(Tick, std::uint8_t levels) override {
    cia_chip_.set_port_b_pins(levels);
  }
  void apply_cable_outputs(Tick t) override {
    // The port's own change: its pins taken here rather than through the machine.
    if (cable_ && cable_->set_drive_own(t, cia_chip_.ddrb(), cia_chip_.port_b_output()))
      take_own_cable(t);
  }

 private:
  friend class WiredBoard<Board1571>;
  static constexpr bool kHasCiaAndFdc = true;
  Cia6526& cia_chip() { return cia_chip_; }
  Wd1770& fdc_chip() { return fdc_chip_; }

  // PA0 track-0 sense, PA7 byte ready (0 = ready). PA3/PA4 are unconnected inputs and read 0.
  // PA6, an output the DOS keeps at 0, is left unconnected: a drive cannot pull the host's ATN
  // on the bus model, and no program here sets it.
  void prepare_via1_port_a(Tick t) {
    bool ready = byte_ready_latched_;
    if (!ready && byte_ready_pulses() && t >= byte_ready_tick_) {
      ready = t - byte_ready_tick_ < kCellTicks[density()] / 2;
    }
    std::uint8_t pins = pa1::kPulledUp;
    if (w_.disk.halftrack() != Disk::kFirstHalftrack) pins |= pa1::kTrack0Sense;
    if (!ready) pins |= pa1::kByteReady;
    w_.scheduler.mark_stale(EventSource::kVia1);
    via1_.set_port_a_pins(pins);
  }
  bool byte_ready_pulses() const {
    return !w_.clock.fast() && w_.options.byte_ready_at_1mhz == ByteReadyLevel::kPulse &&
           byte_ready_tick_ != kNever;
  }

  // The CIA is brought to the write's cycle: its serial outputs (fast_serial_holds) are not
  // stepped by events while they are planned.
  void after_via1_write(Tick t) {
    if (cia_chip_.serial_steps_planned() && cia_chip_.serial_output_mode())
      cia_chip_.advance_to(chip_cycle(t));
    follow_speed_switch();
    fast_serial_out_ = (via1_.port_a_output() & pa1::kFastSerialOut) != 0;
    apply_cia_inputs(t);
  }
  void follow_speed_switch() {
    const bool fast = (via1_.port_a_output() & pa1::kTwoMhz) != 0;
    if (fast == w_.clock.fast()) return;
    w_.clock.set_speed(fast);
    w_.scheduler.refresh_all();
  }

  // With PA1 = 1 the fast-serial driver sends: the CIA's SP low holds DATA and its CNT low
  // holds SRQ.
  std::uint8_t fast_serial_holds() const {
    if (!fast_serial_out_) return 0;
    std::uint8_t holds = 0;
    if (!cia_chip_.sp_output()) holds |= kIecData;
    if (!cia_chip_.cnt_output()) holds |= kIecSrq;
    return holds;
  }

  // The CIA's serial output ahead, planned on the bus (after the drive's holds of tick t are
  // made): each half-step's CNT and SP levels at its own tick, with port B's CLK and DATA as
  // they are. The half-steps then cost no events; the adapter finds the bits it waits for in
  // the plan. Without plans (a holds probe listens) every half-step is an event again.
  void plan_bus_outputs(Tick) {
    ++reaction_version_;  // the CIA's port or the driver's direction may have changed
    const bool allowed = w_.iec.plans_allowed();
    const bool sending = allowed && fast_serial_out_ && cia_chip_.serial_output_mode();
    if (allowed == cia_chip_.serial_steps_planned() && !sending && !drive_planned_) [[likely]] {
      if (w_.iec.host_planned()) w_.scheduler.mark_lines_changed();  // the reactions may move
      return;
    }
    plan_serial_output(allowed, sending);
  }
  [[gnu::noinline]] void plan_serial_output(bool allowed, bool sending) {
    if (allowed != cia_chip_.serial_steps_planned()) {
      cia_chip_.set_serial_steps_planned(allowed);
      w_.scheduler.mark_stale(EventSource::kCia);
      w_.scheduler.mark_lines_changed();
    }
    if (!sending && !drive_planned_) {
      if (w_.iec.host_planned()) w_.scheduler.mark_lines_changed();
      return;
    }
    namespace pb1 = pins::via1_pb;
    const std::uint8_t pb = via1_.port_b_output();
    std::uint8_t base = 0;
    if (pb & pb1::kDataOut) base |= kIecData;
    if (pb & pb1::kClkOut) base |= kIecClk;
    std::array<PlannedHolds, Cia6526::kMaxSerialSteps> plan;
    std::size_t m = 0;
    std::uint8_t last = w_.iec.drive_own_holds();
    if (sending) {
      cia_chip_.for_each_serial_step([&](const Cia6526::SerialStep& step) {
        std::uint8_t holds = base;
        if (!step.sp) holds |= kIecData;
        if (!step.cnt) holds |= kIecSrq;
        if (holds == last) return;
        plan[m++] = {w_.clock.tick_of(Cycle(step.cycle)), holds};
        last = holds;
      });
    }
    if (m == 0 && !drive_planned_) {
      if (w_.iec.host_planned()) w_.scheduler.mark_lines_changed();
      return;
    }
    // SP and CNT reach only VIA1's DATA pin in the drive while the driver sends (the CIA's
    // inputs are held high then): the drive is told once per run of them.
    w_.iec.plan_drive(std::span<const PlannedHolds>(plan.data(), m), true);
    drive_planned_ = m != 0;
    w_.scheduler.mark_lines_changed();  // the adapter looks ahead through the plan
  }

  // The host's planned changes the drive must see at their own tick: the rising SRQ edge that
  // ends a byte coming into the CIA (SDR and the flag change in its cycle), and any change of
  // ATN or RESET. The others only move the shifter or VIA1's pins, read later.
  // Kept while the bus's version and the board's state stay and the change found is not made
  // yet (the CIA's count follows the changes made as the walk counts them).
  Tick first_reaction(const IecBus& bus) const override {
    if (reaction_cache_.bus != bus.version() || reaction_cache_.board != reaction_version_ ||
        reaction_cache_.tick < bus.host_plan_next()) {
      reaction_cache_ = {bus.version(), reaction_version_, find_first_reaction(bus)};
    }
    return reaction_cache_.tick;
  }
  Tick find_first_reaction(const IecBus& bus) const {
    const bool receiving = !fast_serial_out_ && !cia_chip_.serial_output_mode();
    int bits = cia_chip_.bits_in();
    bool cnt = cia_cnt_in_;
    Tick at = kNever;
    bus.for_each_planned([&](Tick t, std::uint8_t old_low, std::uint8_t new_low) {
      if (((old_low ^ new_low) & (kIecAtn | kIecReset)) != 0) {
        at = t;
        return true;
      }
      const bool level = (new_low & kIecSrq) == 0;
      if (receiving && level && !cnt) {
        if (bits == 7) {
          at = t;
          return true;
        }
        ++bits;
      }
      cnt = level;
      return false;
    });
    return at;
  }

  // A run of the host's changes before its next reaction: their edges shifted into the CIA
  // in order (none ends a byte), the drive then told of the lines after the last. That call
  // says that an input changed, as the last of the changes one by one would have said.
  void take_host_run(std::span<const IecBus::LineChange> run) override {
    if (fast_serial_out_) return;  // both inputs held high
    bool sp = cia_sp_in_, cnt = cia_cnt_in_;
    for (const IecBus::LineChange& c : run) {
      const bool s = !(c.low & kIecData), k = !(c.low & kIecSrq);
      if (s == sp && k == cnt) continue;
      cia_inputs_taken_ = true;
      if (!cia_chip_.take_serial_inputs(s, k)) {
        cia_sp_in_ = sp;
        cia_cnt_in_ = cnt;
        take_cia_inputs(c.tick, s, k);
      }
      sp = s;
      cnt = k;
    }
    cia_sp_in_ = sp;
    cia_cnt_in_ = cnt;
  }

  CpuPinChange after_lines_changed(Tick t) { return {.irq = apply_cia_inputs(t)}; }

  // With PA1 = 0 the fast-serial driver turns round: SRQ's level is the CIA's CNT input and
  // DATA's its SP input. With PA1 = 1 both inputs are held high. True when an input changed.
  bool apply_cia_inputs(Tick t) {
    const bool output = fast_serial_out_;
    const std::uint8_t low = w_.iec.low();
    const bool sp = output || !(low & kIecData);
    const bool cnt = output || !(low & kIecSrq);
    if (sp == cia_sp_in_ && cnt == cia_cnt_in_) return std::exchange(cia_inputs_taken_, false);
    cia_inputs_taken_ = false;
    take_cia_inputs(t, sp, cnt);
    return true;
  }
  [[gnu::noinline]] void take_cia_inputs(Tick t, bool sp, bool cnt) {
    // Only the edge that ends a byte acts in its own cycle: the chip is brought there for it.
    const bool ends_byte = cnt != cia_cnt_in_ && cia_chip_.cnt_edge_ends_byte(cnt);
    if (ends_byte) {
      w_.scheduler.mark_stale(EventSource::kCia);
      cia_chip_.advance_to(chip_cycle(t));
    }
    // Data first: a host that moves DATA and SRQ at the same tick means the bit for that edge.
    if (sp != cia_sp_in_) cia_chip_.set_sp_input(sp);
    if (cnt != cia_cnt_in_) cia_chip_.set_cnt_input(cnt);
    cia_sp_in_ = sp;
    cia_cnt_in_ = cnt;
    if (ends_byte) w_.scheduler.refresh(EventSource::kCia);
  }

  void after_disk_event(Tick e) {
    const bool index = mechanism_ ? mechanism_->index() : w_.disk.index();
    if (index == index_applied_) return;
    index_applied_ = index;
    fdc_chip_.advance_to(e);
    fdc_chip_.set_index(index_applied_);
    w_.scheduler.mark_stale(EventSource::kFdc);
    w_.scheduler.refresh(EventSource::kFdc);
  }

  void reset_own_chips(Cycle c, Tick now) {
    cia_chip_.advance_to(c);
    cia_chip_.reset();
    fdc_chip_.advance_to(now);
    fdc_chip_.reset();
    cia_sp_in_ = cia_cnt_in_ = true;
    cia_inputs_taken_ = false;
  }
  // With its port A all inputs, PA5 floats high: the 1571 comes out of reset at 2 MHz.
  void after_reset(Tick now) {
    follow_speed_switch();
    fast_serial_out_ = (via1_.port_a_output() & pa1::kFastSerialOut) != 0;
    apply_cia_inputs(now);
  }

  Cia6526 cia_chip_;
  Wd1770 fdc_chip_;
  bool drive_planned_ = false;    // a plan of the CIA's output is on the bus
  bool fast_serial_out_ = false;  // VIA1 PA1: the fast-serial driver sends
  std::uint64_t reaction_version_ = 0;
  struct ReactionCache {
    std::uint64_t bus = ~0ull, board = ~0ull;
    Tick tick = kNever;
  };
  mutable ReactionCache reaction_cache_;
  bool cia_sp_in_ = true, cia_cnt_in_ = true;
  bool cia_inputs_taken_ = false;  // a run of the host's changes moved the inputs (take_host_run)
  bool index_applied_ = false;
};

}  // namespace

std::unique_ptr<DriveBoard> make_board_1571(const DriveBoard::Wiring& wiring) {
  return std::make_unique<Board1571>(wiring);
}

}  // namespace emu
