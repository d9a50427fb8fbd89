// The drive's DOS, without its ROM: a native stand-in that serves the host's command-channel
// transactions while no uploaded program holds the CPU.
//
// Host side (the adapter calls these as whole transactions; the serial byte protocol of the
// DOS is not modelled bit by bit):
//   serving()  true while the DOS owns the CPU and answers on the bus. False while code that
//              "M-E" started runs (until it returns or jumps to $EB22), while RESET is held,
//              and after the machine stopped. A transaction then fails as for an absent
//              device: command() returns false, talk() returns nothing.
//   command()  one channel-15 command (LISTEN 15, the bytes, UNLISTEN): "M-W", "M-R", "M-E",
//              "I"/"I0", "UJ", "U0>M0"/"U0>M1" and "U0>H0"/"U0>H1" (1571; the 1541 takes
//              "U0" as its own command and ignores the rest). Each command first resets the
//              status to "00, OK,00,00"; an unknown one leaves "31,SYNTAX ERROR,00,00", one
//              of 42 or more bytes (a trailing CR not counted) "32,SYNTAX ERROR,00,00".
//              The bytes land in the DOS's command buffer at $0200 as they come: "M-W" copies
//              its count's bytes from $0206 on, a CR among them included, and bytes beyond
//              those sent are what an earlier command left there.
//              After "M-E" the target runs on the machine's clock: serving() stays false until
//              it gives the CPU back, so the host has to let rig time pass.
//   talk()     one channel-15 read (TALK 15 ... UNTALK) of at most `max` bytes: the reply
//              of an "M-R" (its bytes, then a CR) if one is pending, else the status text and
//              CR. The CR carries EOI. A reply read only in part goes on at the next read;
//              once its CR has gone, the status is "00, OK" (after an "M-R" of 255 bytes the
//              next status read sends only the CR).
//
// Machine side: the ROM area holds nothing but the vectors and these entry points, which the
// machine hands over when the CPU's PC reaches the ROM:
//   $EAA0 reset: chips set up as the DOS leaves them ($1C00 = $F0 on a 1541, $F4 on a 1571 with
//              its motor on; $1C0C = $EC, SOE off), the version message, serve.
//   $E6C1 message routine: status := error number A (BCD) with track and sector 0; RTS.
//   $EB22 idle entry: S := $45, LED off, VIA1 as the DOS has it, bus released, serve.
//   $FE67 IRQ: flags of all three chips cleared, the job queue run once; RTI.
//   the return address of "M-E": serve.
// Any other ROM address is not served: the machine stops with an error naming it.
//
// The job queue ($0000-$0005, track/sector at $0006+2b) is run from the VIA2 timer 1
// interrupt, as the DOS's controller does (every ~15 ms with the DOS's latch): bump ($C0)
// and seek ($B0) are carried out; the other jobs need a GCR reader the stand-in does not
// have and stay pending. A bump steps the head as the DOS does, one half-track per
// interrupt through VIA2 port B: first from the track the DOS believes it is on ($22) to
// the job's track, then a 0.1 s pause, then the result $01 and 92 steps outward against
// the stop (about 2 s in all from track 18 at 1 MHz).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "emu/dos/dos_board_port.h"
#include "emu/drive_model.h"

namespace emu {

class DosStandIn {
 public:
  // Entry points and vectors of the drives' ROMs (the same addresses in both).
  static constexpr std::uint16_t kMessageEntry = 0xE6C1;
  static constexpr std::uint16_t kIdleEntry = 0xEB22;
  static constexpr std::uint16_t kResetEntry = 0xEAA0;
  static constexpr std::uint16_t kIrqEntry = 0xFE67;
  static constexpr std::uint16_t kNmiEntry = 0xFF01;
  // Where an RTS of an "M-E" target lands: the end of the DOS's command handler.
  static constexpr std::uint16_t kCommandReturn = 0xCB03;
  // The stack pointer of the DOS's idle loop and of the "M-E" handler's JSR.
  static constexpr std::uint8_t kIdleStack = 0x45;

  enum class Action {
    kContinue,  // registers set; the CPU goes on at regs.pc
    kServe,     // the DOS has the CPU again
    kStop,      // not a DOS entry point
  };
  struct RomEntry {
    Action action;
    int cycles;  // drive cycles the routine stands for
  };

  DosStandIn(DriveModel model, DosBoardPort& host);

  // --- host side ---
  bool serving() const { return serving_; }
  bool command(std::span<const std::uint8_t> bytes);
  // `eoi`, when given, is set when the reply's last byte was among those sent.
  std::optional<std::vector<std::uint8_t>> talk(std::size_t max = SIZE_MAX, bool* eoi = nullptr);
  const std::string& status_text() const { return status_; }

  // --- machine side ---
  RomEntry enter_rom(std::uint16_t pc);
  // A byte of the ROM as a data read sees it: the vectors, else 0.
  std::uint8_t rom_byte(std::uint16_t addr) const;
  // The interrupt line is active while the DOS is idle.
  void service_irq();
  // RESET held, the machine stopped: nothing answers until the next reset entry.
  void go_absent() {
    serving_ = false;
    reply_.clear();
  }

  // Status texts.
  static std::string version_message(DriveModel model);
  void set_error(std::uint8_t bcd_number, int track = 0, int sector = 0);

 private:
  void init_chips();
  void start_program(std::uint16_t target);
  void initialise();
  void reset_dos();
  bool mode_command(std::span<const std::uint8_t> cmd);
  void memory_write(std::span<const std::uint8_t> cmd);
  void memory_read(std::span<const std::uint8_t> cmd, std::size_t length);
  void run_jobs();
  // One controller interrupt of a bump in progress; false once it has ended.
  bool bump_step(int period_us);
  void step_head(int direction);
  void set_motor(bool on);
  int irq_period_us();
  void rts();
  void rti();
  std::uint8_t pull();

  DriveModel model_;
  DosBoardPort& host_;
  bool serving_ = false;
  std::string status_ = "00, OK,00,00";
  // What the command channel is sending: the rest of a reply, ending with its CR.
  std::vector<std::uint8_t> reply_;
  bool reply_is_memory_ = false;
  bool reply_after_255_ = false;  // an "M-R" of 255 bytes: the next status is a bare CR
  bool bare_cr_next_ = false;

  // A bump in progress (the controller takes no other job meanwhile).
  struct Bump {
    int buffer = 0;
    int seek_steps = 0;  // half-tracks still to go to the job's track, signed: + inward
    int settle_us = 0;   // pause left after the seek
    int stop_steps = 0;  // outward steps still to go after the result
    bool result_given = false;
  };
  std::optional<Bump> bump_;
  // The 1541's DOS turns the motor off a while after "I0" (µs left; 0 = no such wait).
  long motor_off_us_ = 0;
};

}  // namespace emu
