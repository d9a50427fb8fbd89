// A 1541 or 1571 drive on the rig's master clock: the 6502, VIA1 (serial bus), VIA2 (disk),
// on the 1571 the CIA (fast serial, parallel port) and the WD1770 (index), the IEC lines, the
// disk behind its seam, the DOS stand-in in place of the ROM, and the bus peers.
//
// Time. One tick is 1/16 µs; a CPU cycle is 16 ticks at 1 MHz and 8 at 2 MHz (1571, VIA1
// PA5), a change of PA5 taking effect from the cycle after the write. Every CPU bus access is
// made at its own tick. Chips, disk and peers are caught up lazily: before the CPU touches a
// chip, and at every instruction boundary where the earliest pending event (a chip's, the
// disk's or a peer's) has fallen due, every event up to that tick is carried out in tick
// order, each at its own tick. RAM accesses and instruction boundaries with nothing due cost
// one compare.
//
// Each source's next event is kept until something may have changed it: every change of a
// chip's, the disk's or the wiring's state marks that source stale, and only stale sources
// are asked again. Peers act on the drive only through the bus lines and the parallel
// cable; whatever the host does between runs (probes, the disk, the DOS) leaves every source
// stale, as does the end of each run.
//
// run_until(t) runs the CPU (or lets the DOS idle) until now() >= t and all events up to
// now() are done; the last instruction may end up to a few cycles past t.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "emu/chips/cia6526.h"
#include "emu/chips/via6522.h"
#include "emu/chips/wd1770.h"
#include "emu/clock.h"
#include "emu/cpu/cpu6502.h"
#include "emu/dos/dos_host.h"
#include "emu/dos/dos_stand_in.h"
#include "emu/iec/iec_bus.h"
#include "emu/iec/parallel_cable.h"
#include "emu/machine/bus_peer.h"
#include "emu/machine/disk_port.h"
#include "emu/machine/drive_model.h"

namespace emu {

// Why the CPU stopped: an undocumented opcode, or a ROM address the stand-in does not serve.
struct MachineStop {
  Tick tick = 0;
  std::uint16_t pc = 0;
  std::string message;
};

// How the 1571's VIA1 PA7 (byte ready, 0 = ready) behaves at 1 MHz. At 2 MHz the gate array
// always holds it low from the byte-ready edge until the next VIA2 access.
enum class ByteReadyLevel {
  kPulse,                // low for half a bit cell after the edge (the electronics' own pulse)
  kHeldUntilVia2Access,  // as at 2 MHz
};

// Watches everything the drive does on its buses, for whole-run traces: every CPU bus access
// and every access of the DOS stand-in with its tick, every event carried out, every run of
// idle-loop passes skipped. Off by default; with no observer the CPU's accesses take the
// same path as without the hook (the access map only sends them elsewhere while one is set).
class MachineObserver {
 public:
  enum class Access : std::uint8_t { kCpuRead, kCpuWrite, kDosRead, kDosWrite };
  virtual void on_access(Tick tick, Access kind, std::uint16_t addr, std::uint8_t value) = 0;
  // An event of the drive's own sources (0 VIA1, 1 VIA2, 2 CIA, 3 WD1770, 4 disk) or of a
  // peer (5), carried out at `tick`.
  virtual void on_event(Tick tick, int source) = 0;
  // Idle-loop passes skipped from `from` to `to`.
  virtual void on_idle_skip(Tick from, Tick to) = 0;

 protected:
  ~MachineObserver() = default;
};

struct MachineOptions {
  int device = 8;  // 8..11, set by the jumpers read on VIA1 PB5-6
  ByteReadyLevel byte_ready_at_1mhz = ByteReadyLevel::kPulse;
  CiaIrTiming cia_ir_timing = CiaIrTiming::k6526A;
};

class Machine final : private DosHost {
 public:
  // `disk` is the disk seam; without one the drive is empty.
  Machine(DriveModel model, IecBus& bus, MachineOptions options = {},
          std::unique_ptr<DiskPort> disk = nullptr);
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;
  ~Machine();

  DriveModel model() const { return model_; }
  int device() const { return options_.device; }

  // The drive's RESET: chips and CPU reset, then the DOS's reset routine (version message).
  // Takes the CPU's 7 reset cycles. The bus's RESET line does the same when released.
  void reset();

  Tick now() const { return now_; }
  std::uint64_t cycles() const { return cycle_; }
  bool fast() const { return cycle_ticks_ == kTicksPerCycle2MHz; }
  void run_until(Tick t);
  // Asked by a peer while it is run (its exchange has ended): run_until returns at the next
  // instruction boundary, before t, so that the host's next step starts from that moment.
  void request_return() { return_requested_ = true; }

  // Peers are run in tick order with the drive's own events; they must outlive the machine
  // or be removed first.
  void add_peer(BusPeer* peer);
  void remove_peer(BusPeer* peer);

  // The parallel cable's eight data lines on VIA1 port A (1541) or CIA port B (1571); null
  // detaches it. The cable must outlive the machine or be detached first.
  void attach_parallel_cable(ParallelCable* cable);

  DosStandIn& dos() { return dos_; }
  const DosStandIn& dos() const { return dos_; }

  // RAM ($0000-$07FF), without going through the clock.
  std::uint8_t peek(std::uint16_t addr) const { return ram_[addr & 0x7FF]; }
  void poke(std::uint16_t addr, std::uint8_t value) { ram_[addr & 0x7FF] = value; }

  // Probes. Reading a chip's registers through these has side effects; use peek() on them.
  Via6522& via1() { return via1_; }
  Via6522& via2() { return via2_; }
  Cia6526* cia() { return model_ == DriveModel::k1571 ? &cia_ : nullptr; }
  Wd1770* fdc() { return model_ == DriveModel::k1571 ? &fdc_ : nullptr; }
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

  // The CPU's bus (public for the CPU template; not for other callers).
  struct CpuBus {
    Machine* m;
    std::uint8_t read(std::uint16_t addr) { return m->cpu_read(addr); }
    void write(std::uint16_t addr, std::uint8_t v) { m->cpu_write(addr, v); }
  };

 private:
  enum Region : std::uint8_t { kRam, kOpen, kVia1, kVia2, kFdc, kCia, kRom, kObserved };
  enum Source : std::size_t { kSrcVia1, kSrcVia2, kSrcCia, kSrcFdc, kSrcDisk, kSrcCount };
  static constexpr std::uint8_t kAllSources = (1u << kSrcCount) - 1;

  // --- the CPU's bus ---
  [[gnu::always_inline]] std::uint8_t cpu_read(std::uint16_t addr) {
    const Tick t = now_;
    const std::uint64_t c = cycle_;
    now_ += cycle_ticks_;
    ++cycle_;
    const Region r = access_regions_[addr >> 8];
    if (r == kRam) return bus_value_ = ram_[addr & 0x7FF];
    if (r == kObserved) [[unlikely]] return bus_value_ = observed_read(addr, t, c);
    return bus_value_ = io_read(r, addr, t, c);
  }
  [[gnu::always_inline]] void cpu_write(std::uint16_t addr, std::uint8_t v) {
    const Tick t = now_;
    const std::uint64_t c = cycle_;
    now_ += cycle_ticks_;
    ++cycle_;
    bus_value_ = v;
    const Region r = access_regions_[addr >> 8];
    if (r == kRam) {
      ram_[addr & 0x7FF] = v;
      return;
    }
    if (r == kObserved) [[unlikely]] return observed_write(addr, v, t, c);
    io_write(r, addr, v, t, c);
  }
  std::uint8_t io_read(Region r, std::uint16_t addr, Tick t, std::uint64_t c);
  void io_write(Region r, std::uint16_t addr, std::uint8_t v, Tick t, std::uint64_t c);
  std::uint8_t observed_read(std::uint16_t addr, Tick t, std::uint64_t c);
  void observed_write(std::uint16_t addr, std::uint8_t v, Tick t, std::uint64_t c);

  // --- DosHost ---
  std::uint8_t dos_read(std::uint16_t addr) override;
  void dos_write(std::uint16_t addr, std::uint8_t value) override;
  CpuRegisters& dos_cpu() override { return cpu_.regs; }
  void dos_place_head(int halftrack) override;
  int dos_halftrack() const override { return disk_->halftrack(); }
  bool dos_disk_inserted() const override { return disk_->disk_inserted(); }
  // The tick and cycle a DOS access is made at: the event being carried out, else now.
  Tick access_tick() const { return in_events_ ? event_tick_ : now_; }

  // --- time ---
  std::uint64_t cycle_at_or_after(Tick t) const {
    if (t <= base_tick_) return base_cycle_;
    return base_cycle_ + ((t - base_tick_ + cycle_ticks_ - 1) >> cycle_shift_);
  }
  Tick chip_tick(std::uint64_t cycle) const;
  void catch_up(Tick t) {
    if (next_event_ <= t && !in_events_) process_events(t);
  }
  void process_events(Tick limit);
  void dispatch(std::size_t source, Tick e);
  // Marks a source whose state may have changed: its next event is asked again at the next
  // refresh of the stale sources.
  void touch(Source source) { stale_ |= static_cast<std::uint8_t>(1u << source); }
  void touch_all() { stale_ = kAllSources; }
  void refresh(std::size_t source);
  void refresh_stale();
  void refresh_peers();
  void refresh_all();
  void recompute_next() {
    static_assert(kSrcCount == 5);
    const Tick a = std::min(ev_[0], ev_[1]);
    const Tick b = std::min(ev_[2], ev_[3]);
    next_event_ = std::min(std::min(a, b), std::min(ev_[4], peer_next_));
  }
  void idle_to(Tick t);
  void burn_cycles(int n);
  // An idle loop's code (see skip_idle_passes).
  struct IdleLoopCode {
    std::uint8_t op = 0;
    std::uint64_t length = 0;  // cycles of one pass
    int reads = 0;             // I/O reads in one pass (0 or 1)
    std::uint16_t addr = 0;    // the address read
  };
  bool idle_loop_at_pc(IdleLoopCode& code) const;
  bool skip_idle_passes(Tick limit, const IdleLoopCode& code);
  bool idle_read_is_pure(Region r, std::uint16_t addr, Tick read_tick) const;
  void set_speed(bool fast);
  void finish_access();

  // --- wiring ---
  void on_lines(Tick t, std::uint8_t low);
  void apply_bus_outputs(Tick t);
  void apply_via2_outputs(Tick t);
  void apply_cia_inputs(Tick t);
  void prepare_via1_port_a(Tick t);
  void prepare_via2_pins(Tick t);
  void after_via1_write(Tick t);
  void update_irq();
  void on_parallel(Tick t, std::uint8_t levels);
  void apply_parallel_outputs(Tick t);
  void advance_disk(Tick t);
  void byte_ready_edge(Tick e);
  std::uint8_t bus_pins() const;
  void do_reset();
  void enter_rom();
  void stop(Tick t, std::uint16_t pc, std::string message);

  DriveModel model_;
  IecBus& iec_;
  MachineOptions options_;
  std::unique_ptr<DiskPort> disk_;
  ParallelCable* cable_ = nullptr;

  CpuBus cpu_bus_{this};
  Cpu6502<CpuBus> cpu_{cpu_bus_};
  Via6522 via1_;
  Via6522 via2_;
  Cia6526 cia_;
  Wd1770 fdc_;
  DosStandIn dos_;
  std::array<std::uint8_t, 0x800> ram_{};
  std::array<Region, 256> regions_{};
  // The map the CPU's accesses take: regions_, or all kObserved while an observer watches.
  std::array<Region, 256> access_regions_{};
  MachineObserver* observer_ = nullptr;
  std::uint8_t bus_value_ = 0;

  Tick now_ = 0;              // tick at which the next CPU cycle begins
  std::uint64_t cycle_ = 0;   // index of that cycle (the chips count in these)
  Tick cycle_ticks_ = kTicksPerCycle1MHz;
  unsigned cycle_shift_ = 4;  // cycle_ticks_ == 1 << cycle_shift_
  Tick base_tick_ = 0;        // cycle base_cycle_ began at base_tick_; same length since
  std::uint64_t base_cycle_ = 0;

  std::array<Tick, kSrcCount> ev_{};
  std::uint8_t stale_ = kAllSources;  // sources whose ev_ may no longer be their next event
  std::vector<BusPeer*> peers_;
  std::vector<Tick> peer_ev_;
  Tick peer_next_ = kNever;
  Tick next_event_ = kNever;
  bool in_events_ = false;
  Tick event_tick_ = 0;
  bool lines_changed_ = false;

  // Line and disk state last applied.
  std::uint8_t drive_holds_ = 0;
  bool atna_ = false;
  bool reset_low_ = false;
  bool reset_release_pending_ = false;
  std::uint8_t via2_pb_applied_ = 0xFF;
  int soe_applied_ = -1, write_mode_applied_ = -1, write_data_applied_ = -1;
  std::uint64_t byte_readies_seen_ = 0;
  bool index_applied_ = false;
  bool byte_ready_latched_ = false;  // 1571 PA7 held low by the gate array
  Tick byte_ready_tick_ = kNever;    // tick of the last byte-ready edge
  Tick pending_byte_ready_ = kNever;  // an edge the disk passed while sampled ahead
  bool cia_sp_in_ = true, cia_cnt_in_ = true;
  bool cpu_irq_ = false;
  Tick irq_serviced_at_ = kNever;

  std::optional<MachineStop> stop_;
  bool return_requested_ = false;

  // The idle loop last seen at an instruction boundary (see skip_idle_passes).
  struct IdleLoop {
    std::uint16_t pc = 0;
    bool valid = false;
    int steady = 0;               // passes in a row that ended in the state they began in
    CpuRegisters regs{};
    std::uint64_t cycle = 0;      // cycle the last pass began in
    std::uint64_t activity = 0;   // activity_ then
    Tick next_event = 0;          // next_event_ then
  };
  IdleLoop idle_;
  std::uint64_t activity_ = 0;  // I/O accesses and events carried out so far
};

}  // namespace emu
