#include "emu/machine/machine.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "emu/disk/disk.h"
#include "emu/machine/board_pins.h"

namespace emu {

Machine::Machine(DriveModel model, IecBus& bus, MachineOptions options, DiskPort* disk)
    : model_(model),
      iec_(bus),
      options_(options),
      own_mechanism_(disk ? nullptr : std::make_unique<DiskMechanism>()),
      disk_(disk ? disk : own_mechanism_.get()),
      board_(DriveBoard::make(model, {iec_, *disk_, clock_, scheduler_, options_, idle_})),
      dos_(model, *this) {
  if (options_.device < 8 || options_.device > 11)
    throw std::invalid_argument("drive device number must be 8 to 11 (two jumpers)");
  for (unsigned page = 0; page < 256; ++page) {
    regions_[page] = board_->decode(static_cast<std::uint16_t>(page << 8));
  }
  access_regions_ = regions_;
  scheduler_.bind(board_->sources(), this);
  idle_.bind({&cpu_.regs, &cpu_irq_, &clock_, &scheduler_, &regions_, &ram_, board_.get()});
  reset_low_ = (iec_.low() & kIecReset) != 0;
  iec_.set_drive_side(this);
  do_reset();
}

Machine::~Machine() {
  iec_.set_drive_side(nullptr);
  if (cable_) cable_->set_drive_side(nullptr);
}

// --- observer ---

void Machine::set_observer(MachineObserver* observer) {
  observer_ = observer;
  scheduler_.set_observer(observer);
  if (observer_) {
    access_regions_.fill(Region::kObserved);
  } else {
    access_regions_ = regions_;
  }
}

std::uint8_t Machine::observed_read(std::uint16_t addr, Tick t, Cycle c) {
  const Region r = regions_[addr >> 8];
  const std::uint8_t v = r == Region::kRam ? ram_[addr & 0x7FF] : io_read(r, addr, t, c);
  observer_->on_access(t, MachineObserver::Access::kCpuRead, addr, v);
  return v;
}

void Machine::observed_write(std::uint16_t addr, std::uint8_t v, Tick t, Cycle c) {
  observer_->on_access(t, MachineObserver::Access::kCpuWrite, addr, v);
  const Region r = regions_[addr >> 8];
  if (r == Region::kRam) {
    store_ram(addr, v);
  } else {
    io_write(r, addr, v, t, c);
  }
}

// --- the lines and the cable ---

void Machine::attach_parallel_cable(ParallelCable* cable) {
  if (cable_) cable_->set_drive_side(nullptr);
  cable_ = cable;
  board_->attach_cable(cable);
  if (!cable_) return;
  cable_->set_drive_side(this);
  on_cable(now(), cable_->levels());
  board_->apply_cable_outputs(now());
  scheduler_.refresh_all();
}

// The drive's own change of the cable (a port write, inside its access) reaches no peer: a
// peer reads the cable when it runs and has no listener on it, so its next event stays.
void Machine::on_cable(Tick t, std::uint8_t levels) {
  idle_.forget();
  board_->cable_levels_changed(t, levels);
  if (!cable_->drive_changing()) scheduler_.mark_lines_changed();
}

void Machine::on_lines(Tick t, std::uint8_t low) {
  idle_.forget();
  const bool reset_low = (low & kIecReset) != 0;
  if (reset_low != reset_low_) {
    reset_low_ = reset_low;
    scheduler_.end_run();
    if (reset_low) {
      dos_.go_absent();
    } else {
      reset_release_pending_ = true;
    }
  }
  follow(board_->lines_changed(t, low), t);
}

// --- the time loop ---

void Machine::run_until(Tick t) {
  scheduler_.refresh_all();  // a peer may have been given work since the last run
  idle_.forget();            // and the lines, the disk or RAM may have been changed
  return_requested_ = false;
  for (;;) {
    if (scheduler_.next_event() <= now()) scheduler_.process(now());
    if (return_requested_) {
      return_requested_ = false;
      break;
    }
    if (reset_release_pending_) {
      reset_release_pending_ = false;
      do_reset();
      continue;
    }
    if (now() >= t) break;
    const bool cpu_runs = !dos_.serving() && !stop_ && !reset_low_;
    if (!cpu_runs) [[unlikely]] {
      const bool irq = cpu_irq_;
      if (dos_.serving() && irq && irq_serviced_at_ != now()) {
        irq_serviced_at_ = now();
        dos_.service_irq();
        scheduler_.finish();
        continue;
      }
      clock_.run_to(std::min(t, scheduler_.next_event()));
      continue;
    }
    if (cpu_.regs.pc >= 0x8000) [[unlikely]] {
      enter_rom();
      continue;
    }
    if (idle_.may_begin_at(cpu_.regs.pc)) {
      const std::uint64_t passes = idle_.passes_to_skip(t);
      if (passes != 0) {
        const std::uint64_t cycles = passes * idle_.pass_cycles();
        if (observer_) observer_->on_idle_skip(now(), now() + cycles * clock_.cycle_ticks());
        clock_.run(cycles);
        scheduler_.count_accesses(passes * idle_.pass_reads());
        idle_.skipped(clock_.cycle(), scheduler_.activity());
        continue;
      }
    }
    try {
      if (observer_ || cpu_.regs.pc > 0x7FD) {
        CpuSide side{this};
        cpu_.step_on(side);  // an observer may look at the registers at every access
      } else {
        // Instructions follow one another without a pass through this loop for as long as
        // it would do nothing but carry out the events due and step again: nothing asked of
        // the run and its end not reached (both in the run's bound, which events due before
        // it leave where it is), the CPU running in RAM's own addresses on code known to begin
        // no idle loop; it steps instead where an instruction's bytes may not all lie in RAM.
        // (Only this loop makes the DOS serve, and only on its way into ROM.)
        scheduler_.begin_run(t);
        RunSide run{this};
        cpu_.run_on(run, [&](RunSide& side, std::uint16_t pc) {
          if (side.now >= side.bound) [[unlikely]] {
            // Past the bound the run kept (0 for a look at the CPU's pins): ask again, carry
            // out the events due, and have the CPU look.
            side.hand_back();
            pins_moved_ = false;
            side.bound = scheduler_.run_bound();
            if (now() >= side.bound) {
              const Tick e = scheduler_.next_event();
              if (e > now()) return RunStep::kEnd;
              // The disk's kept whole byte, when it comes first, carried out by the board in one
              // call; the rest (and everything an observer watches) by the scheduler's loop.
              if (scheduler_.disk_event_first()) follow(board_->carry_out_kept_byte(e), e);
              if (scheduler_.next_event() <= now()) scheduler_.process(now());
              pins_moved_ = false;
              side.bound = scheduler_.run_bound();
              if (now() >= side.bound) return RunStep::kEnd;
            }
            return idle_.begins_none_in_ram(pc) ? RunStep::kLook : RunStep::kEnd;
          }
          return idle_.begins_none_in_ram(pc) ? RunStep::kGoOn : RunStep::kEnd;
        });
      }
    } catch (const CpuHalt& halt) {
      stop(now(), halt.pc, halt.what());
    }
  }
  iec_.sync_through(now());     // the lines as they are now, for whoever looks next
  scheduler_.mark_all_stale();  // the host may change anything before the next run
}

// --- the CPU's I/O accesses ---

[[gnu::always_inline]] inline std::uint8_t Machine::io_read(Region r, std::uint16_t addr, Tick t,
                                                            Cycle c) {
  const std::uint8_t reg = addr & 0x0F;
  // VIA2 first: the disk's port, which a program reading the disk reads at every byte.
  if (r == Region::kVia2) [[likely]] {
    scheduler_.count_access();
    return followed(board_->via2_read(reg, t, c), t);
  }
  switch (r) {
    case Region::kObserved: return observed_read(addr, t, c);  // counted as the access it is
    case Region::kRam: scheduler_.count_access(); return ram_[addr & 0x7FF];
    case Region::kOpen: scheduler_.count_access(); return bus_value_;
    case Region::kRom: scheduler_.count_access(); return dos_.rom_byte(board_->rom_address(addr));
    case Region::kVia1: scheduler_.count_access(); return followed(board_->via1_read(reg, t, c), t);
    case Region::kVia2: break;  // above
    case Region::kCia: scheduler_.count_access(); return followed(board_->cia_read(reg, t, c), t);
    case Region::kFdc: scheduler_.count_access(); return board_->fdc_read(addr & 0x03, t);
  }
  return bus_value_;
}

[[gnu::always_inline]] inline void Machine::io_write(Region r, std::uint16_t addr, std::uint8_t v,
                                                     Tick t, Cycle c) {
  const std::uint8_t reg = addr & 0x0F;
  // VIA1 first: the serial port and the 1541's parallel port, written at every byte sent.
  if (r == Region::kVia1) [[likely]] {
    scheduler_.count_access();
    followed(board_->via1_write(reg, v, t, c), t);
    return;
  }
  if (r == Region::kObserved) [[unlikely]] {
    observed_write(addr, v, t, c);  // counted as the access it is
    return;
  }
  scheduler_.count_access();
  switch (r) {
    case Region::kRam: store_ram(addr, v); return;
    case Region::kOpen:
    case Region::kRom:
    case Region::kObserved: return;
    case Region::kVia1: return;  // above
    case Region::kVia2: followed(board_->via2_write(reg, v, t, c), t); return;
    case Region::kCia: followed(board_->cia_write(reg, v, t, c), t); return;
    case Region::kFdc: board_->fdc_write(addr & 0x03, v, t); return;
  }
}

std::uint8_t Machine::cpu_io_read(Region r, std::uint16_t addr) {
  return io_read(r, addr, clock_.last_cycle_tick(), clock_.last_cycle());
}

void Machine::cpu_io_write(Region r, std::uint16_t addr, std::uint8_t v) {
  io_write(r, addr, v, clock_.last_cycle_tick(), clock_.last_cycle());
}

// --- reset, ROM, stop ---

void Machine::reset() {
  scheduler_.catch_up(now());
  do_reset();
  scheduler_.refresh_all();
}

void Machine::do_reset() {
  idle_.forget();
  board_->reset();
  stop_.reset();
  update_irq(now());
  dos_.go_absent();
  if (reset_low_) {
    scheduler_.refresh_all();
    return;
  }
  cpu_.reset();  // the vector at $FFFC leads to the DOS's reset entry
  scheduler_.refresh_all();
  enter_rom();
}

void Machine::enter_rom() {
  const std::uint16_t pc = cpu_.regs.pc;
  const DosStandIn::RomEntry entry = dos_.enter_rom(pc);
  switch (entry.action) {
    case DosStandIn::Action::kContinue: clock_.run(static_cast<std::uint64_t>(entry.cycles)); break;
    case DosStandIn::Action::kServe: break;
    case DosStandIn::Action::kStop: {
      char text[96];
      std::snprintf(text, sizeof text,
                    "CPU reached ROM address $%04X, where the DOS stand-in has no routine", pc);
      stop(now(), pc, text);
      break;
    }
  }
  scheduler_.finish();
}

void Machine::stop(Tick t, std::uint16_t pc, std::string message) {
  stop_ = MachineStop{t, pc, std::move(message)};
  dos_.go_absent();
}

// --- DosBoardPort ---

std::uint8_t Machine::dos_read(std::uint16_t addr) {
  const Region r = regions_[addr >> 8];
  const Tick t = access_tick();
  const std::uint8_t v =
      r == Region::kRam ? ram_[addr & 0x7FF] : io_read(r, addr, t, clock_.chip_cycle(t));
  if (observer_) observer_->on_access(t, MachineObserver::Access::kDosRead, addr, v);
  return v;
}

void Machine::dos_write(std::uint16_t addr, std::uint8_t value) {
  const Tick t = access_tick();
  if (observer_) observer_->on_access(t, MachineObserver::Access::kDosWrite, addr, value);
  const Region r = regions_[addr >> 8];
  if (r == Region::kRam) {
    store_ram(addr, value);
    return;
  }
  io_write(r, addr, value, t, clock_.chip_cycle(t));
}

// The stepper phase bits follow the head: phase 0 on track 1, one phase per half-track.
void Machine::dos_place_head(int halftrack) {
  namespace pb2 = pins::via2_pb;
  halftrack = std::clamp(halftrack, Disk::kFirstHalftrack, Disk::kLastHalftrack);
  const std::uint8_t pb = board_->via2().peek(Via6522::kOrb);
  const int phase = (halftrack - Disk::kFirstHalftrack) & pb2::kStepper;
  dos_write(pins::kVia2Base + Via6522::kOrb,
            static_cast<std::uint8_t>((pb & ~pb2::kStepper) | phase));
  disk_->set_halftrack(halftrack);
  scheduler_.mark_stale(EventSource::kDisk);
}

}  // namespace emu
