// MOS 6526 CIA, as wired in the 1571 at $4000: timer A as the baud generator of the serial
// port (SP on bus DATA, CNT on SRQ), port B and PC for a parallel cable.
//
// Counted in the chip's own phi2 cycles and caught up lazily: timers are computed from the
// cycle they started counting, and only a byte in flight in the serial port is stepped.
//
// Not modelled: the time-of-day clock (the 1571 board gives it no 50/60 Hz input): its
// registers store what is written and never count, and the alarm never fires.
// A bus access in cycle c is made after advance_to(c) and sees every change of cycle c.
//
// Timer pipeline (continuous mode, latch N): the counter reads N in the underflow cycle (it
// reloads at once) and in the cycle after (the count after a load is swallowed), then N-1 ...
// 1; an underflow every N+1 cycles. A CRA write in cycle w that starts the timer makes cycle
// w+2 its first counting cycle; a force load makes the latch readable in w+1 and swallows the
// count of w+2. A CRA write that stops it lets cycle w+1 still count.
// So after CRA := $11 (start and force load, as the 1571's DOS writes it) in cycle w with latch
// N, the counter reads N in w+1 and w+2, N-1 in w+3, and the first underflow falls in w+N+2.
// That is what the timer facts give (START takes effect two cycles after the write, the force
// load one cycle after it and swallows one count); a model that starts the timer one cycle
// later (first underflow in w+N+3) does not follow from them. Moving the start by that cycle
// leaves every timing table of the drive programs on the rig as it is (the SRQ windows, the
// track stream's pauses); only the pipeline above changes.
#pragma once

#include <array>
#include <cstdint>

#include "emu/clock.h"

namespace emu {

// When ICR bit 7 (IR) and the IRQ pin follow a source flag. The 1571 clocks its CIA at 2 MHz,
// which only the 6526A is rated for, so the 6526A behaviour is the default: IR rises in the
// same cycle as the flag. The old 6526 raises IR one cycle later; a read in the flag's own
// cycle then returns the flag without IR and still clears both.
// The SRQ test program's receive windows bear the default out: the spacings it takes whole
// from every phase, 34-63 / 36-59 / 38-55 / 34-51 cycles at densities 0-3, come out whole
// only with the 6526A's timing; with the old part's, no spacing is taken whole from every
// phase. (Other emulations of the 1571 model the old 6526, with no choice.)
enum class CiaIrTiming { k6526A, kOld6526 };

class Cia6526 {
 public:
  // Registers (RS3-RS0).
  enum Reg : std::uint8_t {
    kPra = 0x0,
    kPrb = 0x1,
    kDdra = 0x2,
    kDdrb = 0x3,
    kTaLo = 0x4,
    kTaHi = 0x5,
    kTbLo = 0x6,
    kTbHi = 0x7,
    kTod10ths = 0x8,
    kTodSec = 0x9,
    kTodMin = 0xA,
    kTodHr = 0xB,
    kSdr = 0xC,
    kIcr = 0xD,
    kCra = 0xE,
    kCrb = 0xF,
  };
  static constexpr std::uint8_t kIcrTimerA = 0x01;
  static constexpr std::uint8_t kIcrTimerB = 0x02;
  static constexpr std::uint8_t kIcrAlarm = 0x04;
  static constexpr std::uint8_t kIcrSerial = 0x08;
  static constexpr std::uint8_t kIcrFlag = 0x10;

  explicit Cia6526(CiaIrTiming ir_timing = CiaIrTiming::k6526A) : ir_timing_(ir_timing) {}
  CiaIrTiming ir_timing() const { return ir_timing_; }

  // RES: registers 0, timer latches and counters $FFFF, all masks clear, CNT/SP/PC high.
  void reset();

  void advance_to(Cycle cycle);
  Cycle cycle() const { return Cycle(now_); }
  // Next cycle at which an output changes by itself: a CNT or SP edge of a byte being sent,
  // the IRQ output becoming active, a PC edge. kNeverCycle when none. Valid until the next
  // access or input change; the caller asks again after each.
  Cycle next_event_cycle() const;
  // Whether PC reaches anything on the board: a pulse on a PC wired to nothing is no event
  // (pc_output() still tells the level). Wired unless the board says otherwise.
  void set_pc_wired(bool wired) { pc_wired_ = wired; }

  // Register access at the cycle last advanced to. An ICR read clears the flags and IR; a PRB
  // read or write pulses PC.
  std::uint8_t read(std::uint8_t reg);
  void write(std::uint8_t reg, std::uint8_t value);
  std::uint8_t peek(std::uint8_t reg) const;
  // Whether reading `reg` changes nothing and, while the pins stay as they are, gives the same
  // value up to the next event: port A, the DDRs and the control registers. Not port B (a read
  // pulses PC), the timers, the TOD, SDR or ICR.
  static constexpr bool read_is_pure(std::uint8_t reg) {
    switch (reg & 0x0F) {
      case kPra:
      case kDdra:
      case kDdrb:
      case kCra:
      case kCrb: return true;
      default: return false;
    }
  }

  // The first cycle from which a read of `reg`, made once every `pass` cycles (a loop that
  // polls it), may give another value than the last read of it or change the chip, while the
  // pins stay as they are: kNeverCycle for the pure reads above, the present cycle for the
  // rest, except ICR. Its flags rise only at a timer underflow (masked or not), a serial step
  // (an event) or an input edge, so a poll of ICR reads, pass after pass, the flags of the
  // timers that underflow between any two reads a pass apart (running on, with a period of
  // at most a pass) and nothing else, until the first underflow of any other timer. While
  // that is the value the last read gave and raises no IR, the poll can be skipped up to it.
  Cycle read_steady_until(std::uint8_t reg, std::uint64_t pass) const;

  // Serial port pins; the caller advances to the cycle of the edge first. In input mode each
  // rising CNT edge shifts the SP level in, MSB first; the eighth puts the byte in the SDR and
  // sets ICR bit 3 in that cycle.
  void set_cnt_input(bool level);
  void set_sp_input(bool level);
  // Whether setting CNT to `level` now is the eighth rising edge of a byte coming in, the one
  // edge of the input that acts in its own cycle (SDR and the flag). Every other input edge
  // only moves the shifter's own state, which neither the timers nor the next event read:
  // the caller need not bring the chip to its cycle first.
  bool cnt_edge_ends_byte(bool level) const {
    return level && !cnt_in_ && !serial_output_mode() && bits_in_ == 7;
  }
  // Both inputs at once, as set_sp_input and then set_cnt_input would take them, for an edge
  // that does not end a byte: false, taking nothing, for one that does (the caller brings the
  // chip to its cycle first and sets them one by one).
  bool take_serial_inputs(bool sp, bool cnt) {
    if (cnt_edge_ends_byte(cnt)) return false;
    sp_in_ = sp;
    if (cnt && !cnt_in_ && !serial_output_mode()) {
      shifter_ = static_cast<std::uint8_t>((shifter_ << 1) | (sp ? 1 : 0));
      ++bits_in_;
    }
    cnt_in_ = cnt;
    return true;
  }
  // The serial port's output ahead: every half-step it will make from the present cycle on,
  // as far as the state now decides it (the byte in the shifter, one taken to follow, one
  // written and waiting), with the levels of CNT and SP after it. The same cycles and levels
  // as advancing the chip cycle by cycle would give, until the next register write.
  struct SerialStep {
    std::uint64_t cycle;
    bool cnt, sp;
    bool flag;  // the eighth rising edge of a byte: SDR empty again, ICR bit 3 set
  };
  static constexpr std::size_t kMaxSerialSteps = 48;
  std::size_t serial_schedule(std::array<SerialStep, kMaxSerialSteps>& out) const;
  // The same, each step handed to f(const SerialStep&) in order (at most kMaxSerialSteps).
  template <class F>
  void for_each_serial_step(F&& f) const;
  // Whether the half-steps of the serial port are events of their own (the default), or
  // planned by the caller from serial_schedule(): then they are events only while the serial
  // flag is enabled as an interrupt source (the flag at a byte's end raises IR in its cycle).
  void set_serial_steps_planned(bool planned) { serial_planned_ = planned; }
  bool serial_steps_planned() const { return serial_planned_; }
  // Bits shifted in so far of the byte coming in.
  int bits_in() const { return bits_in_; }
  bool cnt_input() const { return cnt_in_; }

  // Levels the chip drives (high when idle or in input mode).
  bool cnt_output() const;
  bool sp_output() const;
  bool serial_output_mode() const { return (cra_ & 0x40) != 0; }

  void set_port_a_pins(std::uint8_t levels) { pins_a_ = levels; }
  void set_port_b_pins(std::uint8_t levels) { pins_b_ = levels; }
  std::uint8_t port_a_output() const;
  std::uint8_t port_b_output() const;
  std::uint8_t ddra() const { return ddra_; }
  std::uint8_t ddrb() const { return ddrb_; }
  // Low in the one cycle after each PRB read or write.
  bool pc_output() const { return now_ != pc_low_cycle_; }
  // FLAG input: a falling edge sets ICR bit 4.
  void set_flag_input(bool level);

  bool irq() const { return ir_at_ <= now_; }

 private:
  // A 16-bit down counter clocked by phi2 in the cycles [count_from, count_until].
  struct Timer {
    std::uint16_t latch = 0xFFFF;
    std::uint16_t value = 0xFFFF;        // counter before the cycle count_from
    std::uint64_t count_from = kNever;   // kNever: stopped
    std::uint64_t count_until = kNever;  // last counting cycle (stop written, one-shot end)
    bool one_shot = false;
    // Cycle of the first underflow at or after `from`, or kNever.
    std::uint64_t underflow_at_or_after(std::uint64_t from) const;
    std::uint16_t counter_at(std::uint64_t cycle) const;
    std::uint64_t period() const { return (latch == 0 ? 1u : latch) + 1u; }
    std::uint64_t first_underflow() const { return count_from + (value == 0 ? 0 : value - 1u); }
    // Rebase to the state seen in cycle `cycle` (counting stays as scheduled).
    void rebase(std::uint64_t cycle);
  };

  void catch_up_timer(Timer& t, std::uint8_t flag, std::uint64_t to);
  void run_serial_to(std::uint64_t to);
  bool skip_regular_steps(std::uint64_t to);
  std::uint64_t next_serial_step() const;
  void serial_step(std::uint64_t at);
  void raise(std::uint8_t flags, std::uint64_t at);
  void write_control(Timer& t, std::uint8_t& cr, std::uint8_t value);
  std::uint8_t read_port_b() const;

  CiaIrTiming ir_timing_;
  std::uint64_t now_ = 0;
  std::uint8_t pra_ = 0, prb_ = 0, ddra_ = 0, ddrb_ = 0;
  std::uint8_t pins_a_ = 0xFF, pins_b_ = 0xFF;
  std::uint8_t cra_ = 0, crb_ = 0;
  std::array<std::uint8_t, 4> tod_{};  // stored, not counted (no TOD clock on the 1571 board)
  Timer ta_, tb_;

  std::uint8_t icr_flags_ = 0, icr_mask_ = 0;
  std::uint8_t icr_last_read_ = 0;  // the value the last ICR read returned
  std::uint64_t ir_at_ = kNever;    // cycle from which IR (and the IRQ pin) is active

  // Serial port.
  std::uint8_t sdr_ = 0;
  bool sdr_pending_ = false;       // output mode: SDR written, not yet in the shifter
  std::uint64_t sdr_load_at_ = 0;  // first cycle the pending byte may enter the shifter
  bool shifting_ = false;
  std::uint8_t shifter_ = 0;
  bool next_loaded_ = false;  // output: the byte that follows is already taken
  std::uint8_t next_byte_ = 0;
  int half_step_ = 0;                      // output: half-steps done of the byte in the shifter
  std::uint64_t last_step_ = 0;            // cycle of the last half-step
  std::uint64_t used_underflow_ = kNever;  // timer A's underflow that half-step followed
  int bits_in_ = 0;                        // input: bits shifted in
  bool cnt_out_ = true, sp_out_ = true;
  bool cnt_in_ = true, sp_in_ = true;
  bool flag_in_ = true;
  std::uint64_t pc_low_cycle_ = kNever;
  bool serial_planned_ = false;
  bool pc_wired_ = true;
};

// run_serial_to and serial_step on copies of the port's state: the half-steps read timer A's
// schedule and nothing else. A timer running on continuously underflows every period, so the
// underflow after a step's is the next period's.
template <class F>
void Cia6526::for_each_serial_step(F&& f) const {
  if (!serial_output_mode()) return;
  bool shifting = shifting_, pending = sdr_pending_, next_loaded = next_loaded_;
  bool sp = sp_out_;
  std::uint64_t last = last_step_;
  int half = half_step_;
  std::uint8_t shifter = shifter_, next_byte = next_byte_;
  const bool periodic = ta_.count_from != kNever && !ta_.one_shot && ta_.count_until == kNever;
  const std::uint64_t period = ta_.period();
  if (!shifting && pending && periodic) {
    // One byte written to an idle shifter, timer A running on: its 16 half-steps a period
    // apart from the first underflow the byte can use, and nothing after them.
    const std::uint64_t u = ta_.underflow_at_or_after(std::max(sdr_load_at_, last));
    if (u == kNever) return;
    std::uint8_t bits = sdr_;
    std::uint64_t at = u + 1;
    for (int bit = 0; bit < 8; ++bit) {
      sp = (bits & 0x80) != 0;
      bits = static_cast<std::uint8_t>(bits << 1);
      f(SerialStep{at, false, sp, false});
      at += period;
      f(SerialStep{at, true, sp, bit == 7});
      at += period;
    }
    return;
  }
  std::uint64_t used = kNever;  // the underflow the last step was made after
  std::size_t n = 0;
  while (n < kMaxSerialSteps) {
    if (!shifting) {
      if (!pending) break;
      shifter = sdr_;  // the idle shifter takes the byte in its load cycle
      pending = false;
      shifting = true;
      half = 0;
      last = std::max(sdr_load_at_, last);
      used = kNever;
      continue;
    }
    const std::uint64_t u = periodic && used != kNever && last == used + 1
                                ? used + period
                                : ta_.underflow_at_or_after(last);
    if (u == kNever) break;
    used = u;
    const std::uint64_t at = u + 1;
    last = at;
    ++half;
    if (half % 2 == 1) {
      sp = (shifter & 0x80) != 0;
      shifter = static_cast<std::uint8_t>(shifter << 1);
      if (half == 15 && pending && sdr_load_at_ <= at) {
        next_byte = sdr_;
        next_loaded = true;
        pending = false;
      }
      f(SerialStep{at, false, sp, false});
      ++n;
      continue;
    }
    const bool flag = half >= 16;
    f(SerialStep{at, true, sp, flag});
    ++n;
    if (!flag) continue;
    if (next_loaded) {
      shifter = next_byte;
      next_loaded = false;
      half = 0;
    } else {
      shifting = false;
    }
  }
}

}  // namespace emu
