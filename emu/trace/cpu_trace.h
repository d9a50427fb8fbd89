// A trace of the drive's CPU, one line per instruction:
//   tick cycle PC label instruction A X Y S P, then every I/O access the instruction made
// e.g.
//   38123456   2382716 043A receive_command+0  LDA $1800     A=00 X=04 Y=00 S=F7 P=nv-bdIZc
//   R1800=05
// The tick and cycle are those of the opcode fetch (the rig's master clock and the drive's
// cycle count, Machine::cycles()); the registers are as the instruction found them; an
// access reads "R1C01=55" or "W1800=08". Interrupt entries (and the reset sequence) read
// "*interrupt*"; runs of idle-loop passes the rig skipped read "idle loop skipped to tick T";
// accesses of the DOS stand-in (which serves in place of the ROM) have lines of their own.
// The names come from the program's ld65 label file; the disassembly is the CPU's own table.
//
// When the program is found, a line "; labels of NAME from PATH" says whose names the trace
// gives and from which file.
//
// From/until limit the trace to a stretch of the run: a label (the first instruction at its
// address; the until line is the last line written) or a cycle number (the first instruction
// at or after that cycle starts; the first at or after the until cycle is not written).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "emu/machine/machine.h"
#include "emu/machine/machine_observer.h"
#include "emu/trace/label_map.h"

namespace emu::trace {

// A from/until label that the trace cannot start or end at: no label file names it, or not
// that of the program that runs. The message names the label, the program and its label file.
class LabelError : public std::invalid_argument {
 public:
  LabelError(std::string bound, std::string label, const std::string& message)
      : std::invalid_argument(message), bound_(std::move(bound)), label_(std::move(label)) {}
  const std::string& bound() const { return bound_; }  // "from" or "until"
  const std::string& label() const { return label_; }

 private:
  std::string bound_, label_;
};

// Whether a from/until text is a cycle number (all digits) rather than a label.
bool is_cycle_bound(const std::string& text);

struct CpuTraceOptions {
  std::string from{};   // label or cycle number; empty: from the start
  std::string until{};  // label or cycle number; empty: to the end
  // The labels: a label file, or else a folder of drive programs (.bin and .labels side by
  // side) in which the program in RAM at $0300 is looked up when it first runs.
  std::string labels_file{};
  std::string programs_dir{};
  // Called once, from within the run, when the program found in RAM does not name a
  // from/until label; the trace writes nothing more after it.
  std::function<void(const LabelError&)> on_label_error{};
};

class CpuTrace final : public MachineObserver {
 public:
  // Throws LabelError for a from/until label the label file does not name.
  CpuTrace(Machine& machine, std::ostream& out, CpuTraceOptions options);
  ~CpuTrace();
  CpuTrace(const CpuTrace&) = delete;
  CpuTrace& operator=(const CpuTrace&) = delete;

  // Writes the instruction still open; the trace is complete after it.
  void finish();
  std::uint64_t lines_written() const { return lines_; }
  const std::string& program() const { return program_; }
  // A from/until label the program's labels lack, once the program is known (or, after
  // finish(), when no drive program was found in RAM).
  const std::optional<LabelError>& label_error() const { return label_error_; }

  void on_access(Tick tick, Access kind, std::uint16_t addr, std::uint8_t value) override;
  void on_event(Tick, int) override {}
  void on_idle_skip(Tick from, Tick to) override;

 private:
  // A bound: a cycle, or a label resolved to an address once the labels are known.
  struct Bound {
    std::optional<std::uint64_t> cycle;
    std::string label;
    std::optional<std::uint16_t> addr;
    bool set() const { return cycle || !label.empty(); }
    bool reached(std::uint64_t c, std::uint16_t pc) const {
      return cycle ? c >= *cycle : (addr && *addr == pc);
    }
  };
  struct Instruction {
    Tick tick;
    std::uint64_t cycle;
    CpuRegisters regs;
    std::uint8_t bytes[3];
    std::uint8_t have;  // bits: which of bytes[] were read
    bool interrupt;
    std::string io;
  };

  static Bound parse_bound(const std::string& text);
  void resolve(Bound& b);
  bool is_io(std::uint16_t addr) const;
  void start_instruction(Tick tick, std::uint16_t pc, std::uint8_t opcode);
  void write_open();
  void look_up_program();
  void check_bounds(const std::string& labels_path);
  std::string unresolved() const;  // the first bound label without an address, or empty

  Machine& m_;
  std::ostream& out_;
  CpuTraceOptions options_;
  LabelMap labels_;
  bool labels_known_ = false;
  std::string program_;
  std::optional<LabelError> label_error_;
  Bound from_, until_;
  bool writing_;
  bool done_ = false;
  bool last_ = false;  // the open instruction is the until label's
  bool open_ = false;
  bool finished_ = false;
  Instruction cur_{};
  std::uint64_t lines_ = 0;
};

}  // namespace emu::trace
