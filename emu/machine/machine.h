// A 1541 or 1571 drive on the rig's master clock: the 6502, the board with its chips (VIA1
// serial bus, VIA2 disk; on the 1571 the CIA for fast serial and the parallel port, and the
// WD1770), the IEC lines, the disk behind its seam, the DOS stand-in in place of the ROM, and
// the bus peers.
//
// The machine holds the memory map, the CPU and its bus, run_until, reset and ROM entry, and
// the board's side of the DOS. The rooms around it (docs/machine.md):
//   CpuClock  (emu/cpu_clock.h)       the CPU's tick and cycle, the speed, the conversions;
//   Scheduler (scheduler.h)           every source's next event, staleness, the peers, and the
//                                     one path of a chip access;
//   DriveBoard (board.h, board_*.cpp) the chips and their ports' wiring, one board per model;
//   IdleLoops (idle_loop.h)           recognising and skipping the passes of idle loops.
//
// Time. One tick is 1/16 µs; a CPU cycle is 16 ticks at 1 MHz and 8 at 2 MHz (1571, VIA1
// PA5), a change of PA5 taking effect from the cycle after the write. Every CPU bus access is
// made at its own tick. Chips, disk and peers are caught up lazily: before the CPU reaches a
// chip, and at every instruction boundary where the earliest pending event (a chip's, the
// disk's or a peer's) has fallen due, every event up to that tick is carried out in tick
// order, each at its own tick. RAM accesses and instruction boundaries with nothing due cost
// one compare. Peers act on the drive only through the bus lines and the parallel cable;
// whatever the host does between runs (probes, the disk, the DOS) leaves every source stale,
// as does the end of each run.
//
// run_until(t) runs the CPU (or lets the DOS idle) until now() >= t and all events up to
// now() are done; the last instruction may end up to a few cycles past t.
#pragma once

#include <array>
#include <cassert>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "emu/bus_peer.h"
#include "emu/chips/cia6526.h"
#include "emu/chips/via6522.h"
#include "emu/chips/wd1770.h"
#include "emu/clock.h"
#include "emu/cpu/cpu6502.h"
#include "emu/cpu_clock.h"
#include "emu/disk/disk_mechanism.h"
#include "emu/dos/dos_board_port.h"
#include "emu/dos/dos_stand_in.h"
#include "emu/drive_model.h"
#include "emu/iec/iec_bus.h"
#include "emu/iec/parallel_cable.h"
#include "emu/machine/board.h"
#include "emu/disk/disk_port.h"
#include "emu/machine/idle_loop.h"
#include "emu/machine/machine_observer.h"
#include "emu/machine/machine_options.h"
#include "emu/machine/scheduler.h"

namespace emu {

// Why the CPU stopped: an undocumented opcode, or a ROM address the stand-in does not serve.
struct MachineStop {
  Tick tick = 0;
  std::uint16_t pc = 0;
  std::string message;
};

class Machine final : private EventSink,
                      private DosBoardPort,
                      private IecBus::Side,
                      private ParallelCable::DriveSide {
 public:
  // `disk` is the disk seam (the drive's mechanism or a scripted one), which must outlive the
  // machine; without one the drive has an empty mechanism of its own.
  Machine(DriveModel model, IecBus& bus, MachineOptions options = {}, DiskPort* disk = nullptr);
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;
  ~Machine();

  DriveModel model() const { return model_; }
  int device() const { return options_.device; }

  // The drive's RESET: chips and CPU reset, then the DOS's reset routine (version message).
  // Takes the CPU's 7 reset cycles. The bus's RESET line does the same when released.
  void reset();

  Tick now() const { return clock_.now(); }
  std::uint64_t cycles() const { return clock_.cycle().index(); }
  bool fast() const { return clock_.fast(); }
  void run_until(Tick t);
  // Asked by a peer while it is run (its exchange has ended): run_until returns at the next
  // instruction boundary, before t, so that the host's next step starts from that moment.
  void request_return() {
    return_requested_ = true;
    scheduler_.end_run();
  }

  // Peers are run in tick order with the drive's own events; they must outlive the machine
  // or be removed first.
  void add_peer(BusPeer* peer) { scheduler_.add_peer(peer); }
  void remove_peer(BusPeer* peer) { scheduler_.remove_peer(peer); }

  // The parallel cable's eight data lines on VIA1 port A (1541) or CIA port B (1571); null
  // detaches it. The cable must outlive the machine or be detached first.
  void attach_parallel_cable(ParallelCable* cable);

  DosStandIn& dos() { return dos_; }
  const DosStandIn& dos() const { return dos_; }

  // RAM ($0000-$07FF), without going through the clock.
  std::uint8_t peek(std::uint16_t addr) const { return ram_[addr & 0x7FF]; }
  void poke(std::uint16_t addr, std::uint8_t value) { store_ram(addr, value); }

  // Probes. Reading a chip's registers through these has side effects; use peek() on them.
  Via6522& via1() { return board_->via1(); }
  Via6522& via2() { return board_->via2(); }
  Cia6526* cia() { return board_->cia(); }
  Wd1770* fdc() { return board_->fdc(); }
  DiskPort& disk() { return *disk_; }
  IecBus& iec() { return iec_; }
  CpuRegisters& cpu_registers() { return cpu_.regs; }
  const CpuRegisters& cpu_registers() const { return cpu_.regs; }

  // The observer sees every access from now on; null ends it. It must outlive the machine or
  // be removed first.
  void set_observer(MachineObserver* observer);

  // Set once the CPU has stopped; the CPU then stays halted (time, chips and peers go on, so
  // the host's bounded waits end) until the next reset.
  const std::optional<MachineStop>& stopped() const { return stop_; }

  // The CPU's side of the bus (public for the CPU template; not for other callers): every
  // access through the map the CPU's accesses take (all observed while an observer watches).
  struct CpuSide {
    Machine* m;
    [[gnu::always_inline]] std::uint8_t read(std::uint16_t addr) { return m->cpu_read(addr); }
    [[gnu::always_inline]] void write(std::uint16_t addr, std::uint8_t v) { m->cpu_write(addr, v); }
    bool irq_polled() const { return m->irq_polled(); }
    [[gnu::always_inline]] void branch_kept_its_page() { m->branch_kept_its_page(); }
  };
  // The same bus for a run of instructions, which is made only while no observer watches:
  // RAM's own addresses ($0000-$07FF, where the code, zero page and stack are) without the
  // look-up in the map, and the instruction's own bytes fetched from RAM unchecked (a run
  // begins and goes on only at code that lies there whole: IdleLoops::begins_none_in_ram).
  // A handle the CPU holds for the run, with the clock's tick and the last value on the data
  // bus kept in it (in host registers) and handed back to the machine before every I/O
  // access, at every boundary where events are due and when the run ends: nothing else looks
  // at either while the CPU is in RAM. It keeps the cycle's length, asked again after each
  // I/O access (a VIA1 write can change the speed), and the run's bound (Scheduler::run_bound),
  // which only an I/O access or an event can move: it is asked again after each I/O access,
  // and dropped to 0 when the access moved the CPU's pins (SO, IRQ) or the CPU asks for a
  // look at the next boundary, so that the boundary past it has the CPU look at its pins.
  struct RunSide {
    Machine* m;
    Tick now;
    Tick ticks;
    Tick bound;
    std::uint8_t bus_value;

    explicit RunSide(Machine* machine)
        : m(machine),
          now(machine->clock_.now()),
          ticks(machine->clock_.cycle_ticks()),
          bound(machine->scheduler_.run_bound()),
          bus_value(machine->bus_value_) {}
    [[gnu::always_inline]] void hand_back() const {
      m->clock_.set_now(now);
      m->bus_value_ = bus_value;
    }
    [[gnu::always_inline]] void run_ended() const { hand_back(); }

    [[gnu::always_inline]] void step() { now += ticks; }
    [[gnu::always_inline]] std::uint8_t fetch(std::uint16_t addr) {
      assert(addr < m->ram_.size());
      step();
      return bus_value = m->ram_[addr];
    }
    [[gnu::always_inline]] std::uint8_t read(std::uint16_t addr) {
      step();
      if (addr < m->ram_.size()) [[likely]]
        return bus_value = m->ram_[addr];
      const Region r = m->regions_[addr >> 8];
      if (r == Region::kRam) return bus_value = m->ram_[addr & 0x7FF];
      hand_back();
      bus_value = m->cpu_io_read(r, addr);
      after_access();
      return bus_value;
    }
    [[gnu::always_inline]] void write(std::uint16_t addr, std::uint8_t v) {
      step();
      bus_value = v;
      if (addr < m->ram_.size()) [[likely]] {
        m->store_ram(addr, v);
        return;
      }
      const Region r = m->regions_[addr >> 8];
      if (r == Region::kRam) {
        m->store_ram(addr, v);
        return;
      }
      hand_back();
      m->cpu_io_write(r, addr, v);
      after_access();
    }
    // What an I/O access can have changed: the speed (1571: VIA1 PA5), the bound, the pins.
    [[gnu::always_inline]] void after_access() {
      ticks = m->clock_.cycle_ticks();
      bound = m->bound_after_access();
    }
    [[gnu::always_inline]] void look_next() { bound = 0; }
    [[gnu::always_inline]] bool irq_polled() const { return m->irq_polled_at(now); }
    [[gnu::always_inline]] void branch_kept_its_page() { m->branch_kept_page_end_ = now; }
  };

 private:
  // --- the CPU's bus ---
  // Whether IRQ was low when the instruction just run polled it: before its last cycle, or
  // for a taken branch that kept its page, before its second.
  bool irq_polled() const { return irq_polled_at(clock_.now()); }
  bool irq_polled_at(Tick now) const {
    Tick poll = now - clock_.cycle_ticks();
    if (branch_kept_page_end_ == now) poll -= clock_.cycle_ticks();
    return irq_low_since_ < poll;
  }
  // The run's bound after an I/O access: 0 when the access moved the CPU's pins.
  [[gnu::always_inline]] Tick bound_after_access() const {
    return pins_moved_ ? 0 : scheduler_.run_bound();
  }
  [[gnu::always_inline]] void branch_kept_its_page() {
    branch_kept_page_end_ = clock_.now();  // its last cycle, just stepped over
  }
  [[gnu::always_inline]] std::uint8_t cpu_read(std::uint16_t addr) {
    clock_.step();
    const Region r = access_regions_[addr >> 8];
    if (r == Region::kRam) return bus_value_ = ram_[addr & 0x7FF];
    return bus_value_ = cpu_io_read(r, addr);
  }
  [[gnu::always_inline]] void cpu_write(std::uint16_t addr, std::uint8_t v) {
    clock_.step();
    bus_value_ = v;
    const Region r = access_regions_[addr >> 8];
    if (r == Region::kRam) {
      store_ram(addr, v);
      return;
    }
    cpu_io_write(r, addr, v);
  }
  // Every store to RAM: the idle loops forget what they decided of the code there.
  [[gnu::always_inline]] void store_ram(std::uint16_t addr, std::uint8_t v) {
    ram_[addr & 0x7FF] = v;
    idle_.ram_written(addr);
  }
  // A CPU access that is not to RAM, made in the cycle just stepped over. (The tick and cycle
  // are taken from the clock here, not in the inlined access, so that a RAM access does no
  // more than step the clock and look up the map.)
  std::uint8_t cpu_io_read(Region r, std::uint16_t addr);
  void cpu_io_write(Region r, std::uint16_t addr, std::uint8_t v);
  // I/O, ROM and open bus; with an observer, every access (kObserved).
  std::uint8_t io_read(Region r, std::uint16_t addr, Tick t, Cycle c);
  void io_write(Region r, std::uint16_t addr, std::uint8_t v, Tick t, Cycle c);
  std::uint8_t observed_read(std::uint16_t addr, Tick t, Cycle c);
  void observed_write(std::uint16_t addr, std::uint8_t v, Tick t, Cycle c);
  // The one path of an access to a chip: through the scheduler, the CPU's IRQ pin following
  // the chips after it (the WD1770's INTRQ is not wired to the CPU). A VIA port access that
  // keeps the chip's next event keeps its IRQ output too, and then the pin is left as it is
  // where nothing else on the access's way can move an IRQ: VIA2's wiring reaches only the
  // disk; VIA1's reaches the lines, which move VIA1's own IRQ only through a CA1 edge (which
  // marks VIA1 stale), and on the 1571 the CIA's inputs too.
  template <class Access>
  [[gnu::always_inline]] std::uint8_t chip_access(EventSource source, Tick t, std::uint8_t reg,
                                                  Access&& access) {
    bool kept = false;
    const auto keeps = [&] {
      if (source == EventSource::kVia1) kept = board_->via1().access_keeps_next_event(reg);
      if (source == EventSource::kVia2) kept = board_->via2().access_keeps_next_event(reg);
      return kept;
    };
    return scheduler_.access(source, t, keeps, [&] {
      const std::uint8_t value = access();
      bool irq_stays = false;
      if (source == EventSource::kVia2) irq_stays = kept;
      if (source == EventSource::kVia1)
        irq_stays = kept && model_ == DriveModel::k1541 && !scheduler_.stale(EventSource::kVia1);
      if (source != EventSource::kFdc && !irq_stays) update_irq(t);
      return value;
    });
  }

  // --- DosBoardPort ---
  std::uint8_t dos_read(std::uint16_t addr) override;
  void dos_write(std::uint16_t addr, std::uint8_t value) override;
  CpuRegisters& dos_cpu() override { return cpu_.regs; }
  void dos_place_head(int halftrack) override;
  bool dos_disk_inserted() const override { return disk_->disk_inserted(); }
  // The tick and cycle a DOS access is made at: the event being carried out, else now.
  Tick access_tick() const { return scheduler_.access_tick(clock_.now()); }

  // --- EventSink ---
  void carry_out(EventSource source, Tick tick) override {
    follow(board_->carry_out(source, tick), tick);
  }

  // --- the CPU's pins and the lines ---
  void follow(CpuPinChange change, Tick t) {
    if (change.overflow) {
      cpu_.set_overflow();
      pins_moved_ = true;
    }
    if (change.irq) update_irq(t);
  }
  // The IRQ line as the chips drive it from tick t on.
  void update_irq(Tick t) {
    const bool irq = board_->irq();
    if (irq == cpu_irq_) return;  // the CPU's pin has the level already
    pins_moved_ = true;
    if (irq) irq_low_since_ = t;
    cpu_irq_ = irq;
    cpu_.set_irq(irq);
  }
  void on_lines(Tick t, std::uint8_t low) override;
  void on_cable(Tick t, std::uint8_t levels) override;

  void do_reset();
  void enter_rom();
  void stop(Tick t, std::uint16_t pc, std::string message);

  DriveModel model_;
  IecBus& iec_;
  MachineOptions options_;
  std::unique_ptr<DiskMechanism> own_mechanism_;  // the empty drive, when given no seam
  DiskPort* disk_;
  ParallelCable* cable_ = nullptr;

  CpuClock clock_;
  Scheduler scheduler_;
  std::unique_ptr<DriveBoard> board_;
  CpuSide cpu_side_{this};
  Cpu6502<CpuSide> cpu_{cpu_side_};
  DosStandIn dos_;
  std::array<std::uint8_t, 0x800> ram_{};
  std::array<Region, 256> regions_{};
  // The map the CPU's accesses take: regions_, or all kObserved while an observer watches.
  std::array<Region, 256> access_regions_{};
  MachineObserver* observer_ = nullptr;
  std::uint8_t bus_value_ = 0;
  IdleLoops idle_;

  bool reset_low_ = false;
  bool reset_release_pending_ = false;
  bool cpu_irq_ = false;
  Tick irq_low_since_ = 0;         // when IRQ last went low
  Tick branch_kept_page_end_ = 0;  // the end of the last taken branch that kept its page
  Tick irq_serviced_at_ = kNever;
  // Set when SO falls or IRQ changes; a run of instructions clears it at the boundary where
  // the CPU looks at its pins.
  bool pins_moved_ = false;

  std::optional<MachineStop> stop_;
  // With it, and with every change of reset_low_, a run of instructions ends at the next
  // boundary for the run loop to look (Scheduler::end_run).
  bool return_requested_ = false;
};

}  // namespace emu
