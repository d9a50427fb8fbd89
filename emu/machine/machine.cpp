#include "emu/machine/machine.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace emu {
namespace {

constexpr std::uint8_t kTrack0Halftrack = 2;

// Opcodes of the idle loops skip_idle_passes() knows.
constexpr bool is_branch(std::uint8_t op) { return (op & 0x1F) == 0x10; }
constexpr bool branch_taken(std::uint8_t op, std::uint8_t p) {
  constexpr std::uint8_t kFlag[4] = {cpu_flag::kN, cpu_flag::kV, cpu_flag::kC, cpu_flag::kZ};
  return ((p & kFlag[op >> 6]) != 0) == ((op & 0x20) != 0);
}
// Absolute-mode reads that change no memory: LDA LDX LDY BIT CMP CPX CPY AND ORA EOR,
// four cycles each, the operand read in the last.
constexpr bool is_absolute_read(std::uint8_t op) {
  switch (op) {
    case 0xAD: case 0xAE: case 0xAC: case 0x2C: case 0xCD: case 0xEC: case 0xCC:
    case 0x2D: case 0x0D: case 0x4D:
      return true;
    default:
      return false;
  }
}
constexpr int kPcrModePulse = 5;
static_assert(kTicksPerCycle1MHz == 1u << 4 && kTicksPerCycle2MHz == 1u << 3);

}  // namespace

Machine::Machine(DriveModel model, IecBus& bus, MachineOptions options,
                 std::unique_ptr<DiskPort> disk)
    : model_(model),
      iec_(bus),
      options_(options),
      disk_(disk ? std::move(disk) : std::make_unique<NoDiskPort>()),
      cia_(options.cia_ir_timing),
      dos_(model, *this) {
  if (options_.device < 8 || options_.device > 11)
    throw std::invalid_argument("drive device number must be 8 to 11 (two jumpers)");
  // Address decoding. The 1541 decodes A15, A12-A10 and A11 for RAM only: $2000-$7FFF mirror
  // $0000-$1FFF and $8000-$BFFF the ROM. On the 1571 the WD1770 answers in $2000-$3FFF and
  // the CIA in $4000-$7FFF (A13/A14 select them; the registers repeat every 4 and 16 bytes).
  // $0800-$0FFF of the 1571 is taken as open bus, not a RAM mirror: the emulators disagree,
  // and open bus makes a program that runs over the end of RAM read garbage instead of
  // silently wrapping onto zero page.
  for (unsigned page = 0; page < 256; ++page) {
    const unsigned addr = page << 8;
    Region r = kRom;
    if (addr < 0x8000) {
      const unsigned a = model_ == DriveModel::k1541 ? (addr & 0x1FFF) : addr;
      if (a < 0x0800) r = kRam;
      else if (a < 0x1800) r = kOpen;
      else if (a < 0x1C00) r = kVia1;
      else if (a < 0x2000) r = kVia2;
      else if (a < 0x4000) r = kFdc;
      else r = kCia;
    }
    regions_[page] = r;
  }
  ev_.fill(kNever);
  reset_low_ = (iec_.low() & kIecReset) != 0;
  iec_.set_drive_listener([this](Tick t, std::uint8_t low) { on_lines(t, low); });
  do_reset();
}

Machine::~Machine() {
  iec_.set_drive_listener(nullptr);
  if (cable_) cable_->set_drive_listener(nullptr);
}

// --- parallel cable ---

void Machine::attach_parallel_cable(ParallelCable* cable) {
  if (cable_) cable_->set_drive_listener(nullptr);
  cable_ = cable;
  if (!cable_) return;
  cable_->set_drive_listener([this](Tick t, std::uint8_t levels) { on_parallel(t, levels); });
  on_parallel(now_, cable_->levels());
  apply_parallel_outputs(now_);
  refresh_all();
}

void Machine::on_parallel(Tick t, std::uint8_t levels) {
  idle_.valid = false;
  const std::uint64_t c = std::min(cycle_at_or_after(t), cycle_);
  if (model_ == DriveModel::k1541) {
    via1_.advance_to(c);
    via1_.set_port_a_pins(levels);
    touch(kSrcVia1);
  } else {
    cia_.advance_to(c);
    cia_.set_port_b_pins(levels);
    touch(kSrcCia);
  }
  lines_changed_ = true;
}

void Machine::apply_parallel_outputs(Tick t) {
  if (!cable_) return;
  if (model_ == DriveModel::k1541) {
    cable_->set_drive(t, via1_.ddra(), via1_.port_a_output());
  } else {
    cable_->set_drive(t, cia_.ddrb(), cia_.port_b_output());
  }
}

// --- peers ---

void Machine::add_peer(BusPeer* peer) {
  peers_.push_back(peer);
  peer_ev_.push_back(kNever);
  refresh_all();
}

void Machine::remove_peer(BusPeer* peer) {
  const auto it = std::find(peers_.begin(), peers_.end(), peer);
  if (it == peers_.end()) return;
  peer_ev_.erase(peer_ev_.begin() + (it - peers_.begin()));
  peers_.erase(it);
  refresh_all();
}

// --- the time loop ---

// Whether the code at PC is one of the idle loops of skip_idle_passes(); asked at every instruction boundary,
// so the common answer (no) is found inline.
[[gnu::always_inline]] inline bool Machine::idle_loop_at_pc(IdleLoopCode& code) const {
  const std::uint16_t pc = cpu_.regs.pc;
  if (regions_[pc >> 8] != kRam) return false;
  const std::uint8_t op = ram_[pc & 0x7FF];
  if (!is_branch(op) && op != 0x4C && !is_absolute_read(op)) return false;
  const auto next_pc = static_cast<std::uint16_t>(pc + 5);
  if (regions_[next_pc >> 8] != kRam) return false;
  auto byte = [this, pc](unsigned i) { return ram_[(pc + i) & 0x7FF]; };
  code.op = op;
  if (is_branch(op) && byte(1) == 0xFE) {
    code.length = ((pc + 2) >> 8) != (pc >> 8) ? 4 : 3;
  } else if (op == 0x4C && byte(1) == (pc & 0xFF) && byte(2) == (pc >> 8)) {
    code.length = 3;
  } else if (is_absolute_read(op) && is_branch(byte(3)) && byte(4) == 0xFB) {
    code.addr = static_cast<std::uint16_t>(byte(1) | (byte(2) << 8));
    code.length = (next_pc >> 8) != (pc >> 8) ? 8 : 7;
    code.reads = 1;
  } else {
    return false;
  }
  return true;
}

void Machine::run_until(Tick t) {
  refresh_all();  // a peer may have been given work since the last run
  idle_.valid = false;  // and the lines, the disk or RAM may have been changed
  return_requested_ = false;
  for (;;) {
    if (next_event_ <= now_) process_events(now_);
    if (return_requested_) {
      return_requested_ = false;
      break;
    }
    if (reset_release_pending_) {
      reset_release_pending_ = false;
      do_reset();
      continue;
    }
    if (now_ >= t) break;
    const bool cpu_runs = !dos_.serving() && !stop_ && !reset_low_;
    if (!cpu_runs) [[unlikely]] {
      const bool irq = cpu_irq_;
      if (dos_.serving() && irq && irq_serviced_at_ != now_) {
        irq_serviced_at_ = now_;
        dos_.service_irq();
        finish_access();
        continue;
      }
      idle_to(std::min(t, next_event_));
      continue;
    }
    if (cpu_.regs.pc >= 0x8000) [[unlikely]] {
      enter_rom();
      continue;
    }
    IdleLoopCode code;
    if (idle_loop_at_pc(code) && skip_idle_passes(t, code)) continue;
    try {
      cpu_.step();
    } catch (const CpuHalt& halt) {
      stop(now_, halt.pc, halt.what());
    }
  }
  touch_all();  // the host may change anything before the next run
}

void Machine::idle_to(Tick t) {
  if (t <= now_) return;
  const Tick k = (t - now_ + cycle_ticks_ - 1) / cycle_ticks_;
  now_ += k * cycle_ticks_;
  cycle_ += k;
}

// An idle loop: a branch to itself (BVC * waiting for byte ready), JMP *, or an absolute
// read of an I/O register and a branch back to it (BIT $1800 / BPL *-3). Once two passes in a
// row have ended with the registers they began with, taken the same cycles, made the one I/O
// read and no other access, carried out no event and left the next event where it was, every
// further pass is the same as long as no event falls into it: the register read changes only
// at events (the pins of a port, the disk's SYNC) or by CPU writes, and its side effects
// (clearing the CB1/CA1 flags) were made by the first pass already. Those passes are skipped
// in one step, up to the last that ends by the next event and by `limit`; the clock and the
// cycle count move on, the chips catch up lazily at their next access as they would have.
bool Machine::skip_idle_passes(Tick limit, const IdleLoopCode& code) {
  const std::uint16_t pc = cpu_.regs.pc;
  const std::uint8_t op = code.op;
  const std::uint64_t length = code.length;
  const int reads = code.reads;
  const std::uint16_t addr = code.addr;
  const bool steady = idle_.valid && idle_.pc == pc && idle_.regs == cpu_.regs &&
                      cycle_ - idle_.cycle == length &&
                      activity_ - idle_.activity == static_cast<std::uint64_t>(reads) &&
                      idle_.next_event == next_event_;
  idle_.steady = steady ? idle_.steady + 1 : 0;
  idle_.valid = true;
  idle_.pc = pc;
  idle_.regs = cpu_.regs;
  idle_.cycle = cycle_;
  idle_.activity = activity_;
  idle_.next_event = next_event_;
  // A loop without reads runs the same until the next event unless an interrupt comes in
  // first, and the IRQ line moves only at events and accesses: without IRQ it goes at once.
  // So it does with IRQ held and masked once a pass has been made: the I flag cannot change
  // in the loop, and the instruction before this boundary was the loop's own, not an SEI,
  // CLI or PLP whose old I the CPU would still see.
  const bool masked = idle_.steady >= 1 && (cpu_.regs.p & cpu_flag::kI) != 0;
  const bool at_once = reads == 0 && (!cpu_irq_ || masked) &&
                       (op == 0x4C || branch_taken(op, cpu_.regs.p));
  if (idle_.steady < 2 && !at_once) return false;
  if (reads && !idle_read_is_pure(regions_[addr >> 8], addr, now_ + 3 * cycle_ticks_)) return false;
  const Tick pass = length * cycle_ticks_;
  const Tick horizon = std::min(limit, next_event_);
  if (horizon <= now_) return false;
  const std::uint64_t k = (horizon - now_) / pass;
  if (k == 0) return false;
  now_ += k * pass;
  cycle_ += k * length;
  idle_.cycle = cycle_;
  activity_ += k * static_cast<std::uint64_t>(reads);
  idle_.activity = activity_;
  return true;
}

// Whether reading `addr` gives the same value and leaves the same state on every pass of an
// idle loop between two events. Port, data direction and control registers qualify; timers,
// interrupt flags (a masked flag rises without an event), shift registers, the CIA's port B
// (its PC handshake pulse) and the WD1770 do not. VIA2's port A qualifies only latched: the
// disk's data byte moves on with every byte, ready or not.
bool Machine::idle_read_is_pure(Region r, std::uint16_t addr, Tick read_tick) const {
  const std::uint8_t reg = addr & 0x0F;
  switch (r) {
    case kRam:
    case kRom:
    case kOpen:
      return r != kOpen;
    case kVia1:
    case kVia2: {
      const Via6522& via = r == kVia1 ? via1_ : via2_;
      switch (reg) {
        case 0x0: case 0x2: case 0x3: case 0xB: case 0xC: case 0xE:
          return true;
        case 0x1:
        case 0xF:
          if (reg == 0x1 && ((via.pcr() >> 1) & 7) == kPcrModePulse) return false;
          if (r == kVia2) return (via.acr() & 0x01) != 0;
          // The 1571's byte-ready pulse on PA7 ends by time, not at an event.
          if (model_ == DriveModel::k1571 && !fast() &&
              options_.byte_ready_at_1mhz == ByteReadyLevel::kPulse && byte_ready_tick_ != kNever) {
            const int density = (via2_.port_b_output() >> 5) & 3;
            return read_tick >= byte_ready_tick_ + kCellTicks[density] / 2;
          }
          return true;
        default:
          return false;
      }
    }
    case kCia:
      return reg == 0x0 || reg == 0x2 || reg == 0x3 || reg == 0xE || reg == 0xF;
    case kFdc:
      return false;
  }
  return false;
}

void Machine::burn_cycles(int n) {
  now_ += static_cast<Tick>(n) * cycle_ticks_;
  cycle_ += static_cast<std::uint64_t>(n);
}

void Machine::process_events(Tick limit) {
  if (in_events_) return;
  in_events_ = true;
  while (next_event_ <= limit) {
    const Tick e = next_event_;
    event_tick_ = e;
    ++activity_;
    std::size_t s = 0;
    while (s < kSrcCount && ev_[s] != e) ++s;
    if (s < kSrcCount) {
      dispatch(s, e);
      refresh(s);
      if (ev_[s] <= e) {
        ev_[s] = e + 1;  // a source may not report the same instant twice
        touch(static_cast<Source>(s));  // until it is asked again
      }
    } else {
      for (std::size_t i = 0; i < peers_.size(); ++i) {
        if (peer_ev_[i] != e) continue;
        peers_[i]->run_to(e);
        lines_changed_ = true;  // the peer may have rescheduled itself
        break;
      }
    }
    finish_access();
  }
  in_events_ = false;
}

void Machine::dispatch(std::size_t source, Tick e) {
  const std::uint64_t c = std::min(cycle_at_or_after(e), cycle_);
  touch(static_cast<Source>(source));
  switch (source) {
    case kSrcVia1:
      via1_.advance_to(c);
      update_irq();
      break;
    case kSrcVia2:
      via2_.advance_to(c);
      update_irq();
      apply_via2_outputs(e);
      break;
    case kSrcCia:
      cia_.advance_to(c);
      apply_bus_outputs(e);
      update_irq();
      break;
    case kSrcFdc:
      fdc_.advance_to(e);
      break;
    case kSrcDisk:
      advance_disk(e);
      if (pending_byte_ready_ <= e) {
        const Tick b = pending_byte_ready_;
        pending_byte_ready_ = kNever;
        byte_ready_edge(b);
      }
      if (model_ == DriveModel::k1571 && disk_->index() != index_applied_) {
        index_applied_ = disk_->index();
        fdc_.advance_to(e);
        fdc_.set_index(index_applied_);
        touch(kSrcFdc);
        refresh(kSrcFdc);
      }
      break;
    default:
      break;
  }
}

Tick Machine::chip_tick(std::uint64_t cycle) const {
  if (cycle == kNever) return kNever;
  if (cycle < base_cycle_) return base_tick_;
  return base_tick_ + (cycle - base_cycle_) * cycle_ticks_;
}

void Machine::refresh(std::size_t source) {
  stale_ &= static_cast<std::uint8_t>(~(1u << source));
  switch (source) {
    case kSrcVia1: ev_[kSrcVia1] = chip_tick(via1_.next_event_cycle()); break;
    case kSrcVia2: ev_[kSrcVia2] = chip_tick(via2_.next_event_cycle()); break;
    case kSrcCia:
      ev_[kSrcCia] = model_ == DriveModel::k1571 ? chip_tick(cia_.next_event_cycle()) : kNever;
      break;
    case kSrcFdc:
      ev_[kSrcFdc] = model_ == DriveModel::k1571 ? fdc_.next_event_tick() : kNever;
      break;
    case kSrcDisk:
      ev_[kSrcDisk] = std::min(disk_->next_event_tick(), pending_byte_ready_);
      break;
    default:
      break;
  }
}

// A source that is not stale has not changed since it was last asked: its answer would be
// the one kept.
void Machine::refresh_stale() {
  for (std::size_t s = 0; stale_ != 0 && s < kSrcCount; ++s) {
    if (stale_ & (1u << s)) refresh(s);
  }
}

void Machine::refresh_peers() {
  peer_next_ = kNever;
  for (std::size_t i = 0; i < peers_.size(); ++i) {
    peer_ev_[i] = peers_[i]->next_event_tick();
    peer_next_ = std::min(peer_next_, peer_ev_[i]);
  }
}

void Machine::refresh_all() {
  touch_all();
  refresh_stale();
  refresh_peers();
  lines_changed_ = false;
  recompute_next();
}

// After a change of the lines or the cable (by the drive, or by a peer that was run) the
// peers, which hear of every change, are asked again, and so is every source the change
// reached (VIA1's port B and CA1, the CIA's serial inputs or port B, VIA1's port A).
void Machine::finish_access() {
  if (lines_changed_) {
    refresh_stale();
    refresh_peers();
    lines_changed_ = false;
  }
  recompute_next();
}

void Machine::set_speed(bool fast) {
  // The new cycle length counts from the cycle after the write: the next CPU cycle.
  base_tick_ = now_;
  base_cycle_ = cycle_;
  cycle_ticks_ = fast ? kTicksPerCycle2MHz : kTicksPerCycle1MHz;
  cycle_shift_ = fast ? 3 : 4;
  refresh_all();
}

// --- the CPU's I/O accesses ---

std::uint8_t Machine::io_read(Region r, std::uint16_t addr, Tick t, std::uint64_t c) {
  ++activity_;
  std::uint8_t v = bus_value_;
  switch (r) {
    case kRam:
      return ram_[addr & 0x7FF];
    case kOpen:
      return bus_value_;
    case kRom:
      return dos_.rom_byte(model_ == DriveModel::k1541 ? (addr | 0xC000) : addr);
    case kVia1: {
      catch_up(t);
      const std::uint8_t reg = addr & 0x0F;
      if (reg == 0x01 || reg == 0x0F) prepare_via1_port_a(t);
      touch(kSrcVia1);
      via1_.advance_to(c);
      v = via1_.read(reg);
      update_irq();
      refresh(kSrcVia1);
      break;
    }
    case kVia2:
      catch_up(t);
      prepare_via2_pins(t);
      touch(kSrcVia2);
      via2_.advance_to(c);
      v = via2_.read(addr & 0x0F);
      byte_ready_latched_ = false;
      update_irq();
      apply_via2_outputs(t);  // a port A access can start a CA2 handshake or pulse
      refresh(kSrcVia2);
      break;
    case kCia:
      catch_up(t);
      touch(kSrcCia);
      cia_.advance_to(c);
      v = cia_.read(addr & 0x0F);
      update_irq();
      refresh(kSrcCia);
      break;
    case kFdc:
      catch_up(t);
      touch(kSrcFdc);
      fdc_.advance_to(t);
      v = fdc_.read(addr & 0x03);
      refresh(kSrcFdc);
      break;
  }
  finish_access();
  return v;
}

void Machine::io_write(Region r, std::uint16_t addr, std::uint8_t v, Tick t, std::uint64_t c) {
  ++activity_;
  switch (r) {
    case kRam:
      ram_[addr & 0x7FF] = v;
      return;
    case kOpen:
    case kRom:
      return;
    case kVia1:
      catch_up(t);
      touch(kSrcVia1);
      via1_.advance_to(c);
      via1_.write(addr & 0x0F, v);
      after_via1_write(t);
      update_irq();
      refresh(kSrcVia1);
      break;
    case kVia2:
      catch_up(t);
      touch(kSrcVia2);
      via2_.advance_to(c);
      via2_.write(addr & 0x0F, v);
      byte_ready_latched_ = false;
      apply_via2_outputs(t);
      update_irq();
      refresh(kSrcVia2);
      refresh(kSrcDisk);
      break;
    case kCia:
      catch_up(t);
      touch(kSrcCia);
      cia_.advance_to(c);
      cia_.write(addr & 0x0F, v);
      if ((addr & 0x0D) == 0x01) apply_parallel_outputs(t);  // PRB or DDRB
      apply_bus_outputs(t);
      update_irq();
      refresh(kSrcCia);
      break;
    case kFdc:
      catch_up(t);
      touch(kSrcFdc);
      fdc_.advance_to(t);
      fdc_.write(addr & 0x03, v);
      refresh(kSrcFdc);
      break;
  }
  finish_access();
}

// --- wiring ---

std::uint8_t Machine::bus_pins() const {
  const std::uint8_t low = iec_.low();
  std::uint8_t pins = 0x1A;  // the output bits' pins; reads return ORB for them
  if (low & kIecData) pins |= 0x01;
  if (low & kIecClk) pins |= 0x04;
  if (low & kIecAtn) pins |= 0x80;
  pins |= static_cast<std::uint8_t>(((options_.device - 8) & 3) << 5);
  return pins;
}

void Machine::on_lines(Tick t, std::uint8_t low) {
  idle_.valid = false;
  const bool reset_low = (low & kIecReset) != 0;
  if (reset_low != reset_low_) {
    reset_low_ = reset_low;
    if (reset_low) {
      dos_.go_absent();
    } else {
      reset_release_pending_ = true;
    }
  }
  const std::uint64_t c = std::min(cycle_at_or_after(t), cycle_);
  touch(kSrcVia1);
  via1_.advance_to(c);
  via1_.set_port_b_pins(bus_pins());
  via1_.set_ca1((low & kIecAtn) != 0);  // CA1 = ATN IN, inverted like PB7
  if (model_ == DriveModel::k1571) apply_cia_inputs(t);
  lines_changed_ = true;
}

// The drive's holds on the bus: VIA1 PB1 (DATA) and PB3 (CLK) through the inverting drivers,
// PB4 as ATNA into the acknowledge gate, and on the 1571 the fast-serial driver: with VIA1
// PA1 = 1 the CIA's SP low holds DATA and its CNT low holds SRQ.
void Machine::apply_bus_outputs(Tick t) {
  const std::uint8_t pb = via1_.port_b_output();
  std::uint8_t holds = 0;
  if (pb & 0x02) holds |= kIecData;
  if (pb & 0x08) holds |= kIecClk;
  if (model_ == DriveModel::k1571 && (via1_.port_a_output() & 0x02)) {
    if (!cia_.sp_output()) holds |= kIecData;
    if (!cia_.cnt_output()) holds |= kIecSrq;
  }
  const bool atna = (pb & 0x10) != 0;
  if (holds == drive_holds_ && atna == atna_) return;
  // Two setters, two updates of the lines: pick the order in which DATA does not glitch
  // (holds first unless that shows, for an instant, a DATA level that neither the old nor
  // the new state has).
  const bool atn = (iec_.host_holds() & kIecAtn) != 0;
  const bool old_data = (drive_holds_ & kIecData) || (atna_ != atn);
  const bool new_data = (holds & kIecData) || (atna != atn);
  const bool mid_data = (holds & kIecData) || (atna_ != atn);
  drive_holds_ = holds;
  atna_ = atna;
  if (old_data == new_data && mid_data != old_data) {
    iec_.set_drive_atna(t, atna);
    iec_.set_drive_holds(t, holds);
  } else {
    iec_.set_drive_holds(t, holds);
    iec_.set_drive_atna(t, atna);
  }
}

// With VIA1 PA1 = 0 the fast-serial driver turns round: SRQ's level is the CIA's CNT input
// and DATA's its SP input. With PA1 = 1 both inputs are held high.
void Machine::apply_cia_inputs(Tick t) {
  const bool output = (via1_.port_a_output() & 0x02) != 0;
  const std::uint8_t low = iec_.low();
  const bool sp = output || !(low & kIecData);
  const bool cnt = output || !(low & kIecSrq);
  if (sp == cia_sp_in_ && cnt == cia_cnt_in_) return;
  touch(kSrcCia);
  cia_.advance_to(std::min(cycle_at_or_after(t), cycle_));
  // Data first: a host that moves DATA and SRQ at the same tick means the bit for that edge.
  if (sp != cia_sp_in_) cia_.set_sp_input(sp);
  if (cnt != cia_cnt_in_) cia_.set_cnt_input(cnt);
  cia_sp_in_ = sp;
  cia_cnt_in_ = cnt;
  update_irq();
  refresh(kSrcCia);
}

void Machine::after_via1_write(Tick t) {
  if (model_ == DriveModel::k1541) apply_parallel_outputs(t);
  if (model_ == DriveModel::k1571) {
    const std::uint8_t pa = via1_.port_a_output();
    const bool fast = (pa & 0x20) != 0;
    if (fast != this->fast()) set_speed(fast);
    apply_cia_inputs(t);
  }
  apply_bus_outputs(t);
}

// VIA1 port A of the 1571: PA0 track-0 sense, PA7 byte ready (0 = ready). PA3/PA4 are
// unconnected inputs and read 0, as both emulators have them. PA6, an output the DOS keeps
// at 0, is left unconnected (one emulator pulls ATN with it, the other ignores it; a drive
// cannot pull the host's ATN on the bus model, and no program here sets it).
void Machine::prepare_via1_port_a(Tick t) {
  if (model_ != DriveModel::k1571) return;  // the 1541's port A: free pins / parallel cable
  bool ready = byte_ready_latched_;
  if (!ready && !fast() && options_.byte_ready_at_1mhz == ByteReadyLevel::kPulse &&
      byte_ready_tick_ != kNever && t >= byte_ready_tick_) {
    const int density = (via2_.port_b_output() >> 5) & 3;
    ready = t - byte_ready_tick_ < kCellTicks[density] / 2;
  }
  std::uint8_t pins = 0x66;
  if (disk_->halftrack() != kTrack0Halftrack) pins |= 0x01;
  if (!ready) pins |= 0x80;
  touch(kSrcVia1);
  via1_.set_port_a_pins(pins);
}

// A read of VIA2's ports in a cycle sees the disk as it is close to that cycle's end (data
// must be stable ~100 ns before the end of phi2): the disk is sampled 2 ticks before the end
// of the cycle. A byte-ready edge it passes on the way is still delivered at its own tick.
void Machine::prepare_via2_pins(Tick t) {
  advance_disk(t + cycle_ticks_ - 2);
  std::uint8_t pb = 0xFF;
  if (disk_->sync()) pb &= static_cast<std::uint8_t>(~0x80);
  if (disk_->write_protected()) pb &= static_cast<std::uint8_t>(~0x10);
  // Index-hole sensor on the LED line: PB3's pin (read while DDRB bit 3 is 0; with the bit
  // at 1 the VIA returns its output register). Pulled high without the sensor.
  if (!disk_->index_sensor_line()) pb &= static_cast<std::uint8_t>(~0x08);
  touch(kSrcVia2);
  via2_.set_port_b_pins(pb);
  via2_.set_port_a_pins(disk_->data());
  refresh(kSrcDisk);
}

void Machine::advance_disk(Tick t) {
  touch(kSrcDisk);
  if (t > disk_->now()) disk_->advance_to(t);
  const std::uint64_t n = disk_->byte_ready_count();
  if (n != byte_readies_seen_) {
    byte_readies_seen_ = n;
    pending_byte_ready_ = disk_->last_byte_ready_tick();
  }
}

// VIA2 port B: PB0-1 stepper, PB2 motor, PB5-6 density. CA2 = SOE, CB2 = read (high) or
// write (low), port A the byte to write.
void Machine::apply_via2_outputs(Tick t) {
  const std::uint8_t pb = via2_.port_b_output();
  const int soe = via2_.ca2_output() ? 1 : 0;
  const int write_mode = via2_.cb2_output() ? 0 : 1;
  const int data = via2_.port_a_output();
  if (pb == via2_pb_applied_ && soe == soe_applied_ && write_mode == write_mode_applied_ &&
      data == write_data_applied_)
    return;
  touch(kSrcDisk);
  if (t > disk_->now()) disk_->advance_to(t);
  const std::uint8_t changed = pb ^ via2_pb_applied_;
  if (changed & 0x04) disk_->set_motor((pb & 0x04) != 0);
  if (changed & 0x03) disk_->set_stepper_phase(pb & 0x03);
  if (changed & 0x60) disk_->set_density((pb >> 5) & 3);
  if (soe != soe_applied_) disk_->set_byte_ready_enabled(soe != 0);
  if (write_mode != write_mode_applied_) disk_->set_write_mode(write_mode != 0);
  if (data != write_data_applied_) disk_->set_write_data(static_cast<std::uint8_t>(data));
  via2_pb_applied_ = pb;
  soe_applied_ = soe;
  write_mode_applied_ = write_mode;
  write_data_applied_ = data;
  refresh(kSrcDisk);
}

// BYTE READY: SO (V flag) while SOE is high, the VIA2 CA1 falling edge with the byte on port A
// (latched there by ACR bit 0), and on the 1571 PA7 of VIA1.
void Machine::byte_ready_edge(Tick e) {
  if (!via2_.ca2_output()) return;
  cpu_.set_overflow();
  touch(kSrcVia2);
  via2_.advance_to(std::min(cycle_at_or_after(e), cycle_));
  via2_.set_port_a_pins(disk_->data());
  via2_.set_ca1(false);
  via2_.set_ca1(true);
  byte_ready_tick_ = e;
  if (fast() || options_.byte_ready_at_1mhz == ByteReadyLevel::kHeldUntilVia2Access)
    byte_ready_latched_ = true;
  update_irq();
  refresh(kSrcVia2);
}

void Machine::update_irq() {
  const bool irq =
      via1_.irq() || via2_.irq() || (model_ == DriveModel::k1571 && cia_.irq());
  cpu_irq_ = irq;
  cpu_.set_irq(irq);
}

// --- reset, ROM, stop ---

void Machine::reset() {
  catch_up(now_);
  do_reset();
  refresh_all();
}

void Machine::do_reset() {
  idle_.valid = false;
  touch_all();
  const std::uint64_t c = cycle_;
  via1_.advance_to(c);
  // CA1 takes the present ATN level before the reset clears the flags: no edge comes of it.
  via1_.set_ca1((iec_.low() & kIecAtn) != 0);
  via1_.reset();
  via2_.advance_to(c);
  via2_.reset();
  if (model_ == DriveModel::k1571) {
    cia_.advance_to(c);
    cia_.reset();
    fdc_.advance_to(now_);
    fdc_.reset();
    cia_sp_in_ = cia_cnt_in_ = true;
  }
  stop_.reset();
  byte_ready_latched_ = false;
  byte_ready_tick_ = kNever;
  via1_.set_port_b_pins(bus_pins());
  apply_via2_outputs(now_);
  // The density lines follow port B from the reset on, also when its value equals the one
  // taken as applied: the disk's own zone must not stay at another value until a change.
  disk_->set_density((via2_pb_applied_ >> 5) & 3);
  if (model_ == DriveModel::k1571) {
    // With its port A all inputs, PA5 floats high: the 1571 comes out of reset at 2 MHz.
    const bool fast = (via1_.port_a_output() & 0x20) != 0;
    if (fast != this->fast()) set_speed(fast);
    apply_cia_inputs(now_);
  }
  apply_bus_outputs(now_);
  apply_parallel_outputs(now_);
  update_irq();
  dos_.go_absent();
  if (reset_low_) {
    refresh_all();
    return;
  }
  cpu_.reset();  // the vector at $FFFC leads to the DOS's reset entry
  refresh_all();
  enter_rom();
}

void Machine::enter_rom() {
  const std::uint16_t pc = cpu_.regs.pc;
  const DosStandIn::RomEntry entry = dos_.enter_rom(pc);
  switch (entry.action) {
    case DosStandIn::Action::kContinue:
      burn_cycles(entry.cycles);
      break;
    case DosStandIn::Action::kServe:
      break;
    case DosStandIn::Action::kStop: {
      char text[96];
      std::snprintf(text, sizeof text,
                    "CPU reached ROM address $%04X, where the DOS stand-in has no routine", pc);
      stop(now_, pc, text);
      break;
    }
  }
  finish_access();
}

void Machine::stop(Tick t, std::uint16_t pc, std::string message) {
  stop_ = MachineStop{t, pc, std::move(message)};
  dos_.go_absent();
}

// --- DosHost ---

std::uint8_t Machine::dos_read(std::uint16_t addr) {
  const Region r = regions_[addr >> 8];
  if (r == kRam) return ram_[addr & 0x7FF];
  const Tick t = access_tick();
  return io_read(r, addr, t, std::min(cycle_at_or_after(t), cycle_));
}

void Machine::dos_write(std::uint16_t addr, std::uint8_t value) {
  const Region r = regions_[addr >> 8];
  if (r == kRam) {
    ram_[addr & 0x7FF] = value;
    return;
  }
  const Tick t = access_tick();
  io_write(r, addr, value, t, std::min(cycle_at_or_after(t), cycle_));
}

void Machine::dos_place_head(int halftrack) {
  halftrack = std::clamp(halftrack, 2, 85);
  const std::uint8_t pb = via2_.peek(0x00);
  dos_write(0x1C00, static_cast<std::uint8_t>((pb & ~0x03) | ((halftrack - 2) & 0x03)));
  disk_->set_halftrack(halftrack);
  touch(kSrcDisk);
}

}  // namespace emu
