// A trace of the drive's CPU, one line per instruction:
//   tick cycle PC label instruction A X Y S P, then every I/O access the instruction made
// e.g.
//   38123456   2382716 043A receive_command+0  LDA $1800     A=00 X=04 Y=00 S=F7 P=nv-bdIZc  R1800=05
// The tick and cycle are those of the opcode fetch (the rig's master clock and the drive's
// cycle count, Machine::cycles()); the registers are as the instruction found them; an
// access reads "R1C01=55" or "W1800=08". Interrupt entries (and the reset sequence) read
// "*interrupt*"; runs of idle-loop passes the rig skipped read "idle loop skipped to tick T";
// accesses of the DOS stand-in (which serves in place of the ROM) have lines of their own.
// The names come from the program's ld65 label file; the disassembly is the CPU's own table.
//
// From/until limit the trace to a stretch of the run: a label (the first instruction at its
// address; the until line is the last line written) or a cycle number (the first instruction
// at or after that cycle starts; the first at or after the until cycle is not written).
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "emu/machine/machine.h"
#include "emu/machine/machine_observer.h"
#include "emu/trace/label_map.h"

namespace emu::trace {

struct CpuTraceOptions {
  std::string from{};   // label or cycle number; empty: from the start
  std::string until{};  // label or cycle number; empty: to the end
  // The labels: a label file, or else a folder of drive programs (.bin and .labels side by
  // side) in which the program in RAM at $0300 is looked up when it first runs.
  std::string labels_file{};
  std::string programs_dir{};
};

class CpuTrace final : public MachineObserver {
 public:
  // Throws std::invalid_argument for a from/until label the label file does not name.
  CpuTrace(Machine& machine, std::ostream& out, CpuTraceOptions options);
  ~CpuTrace();
  CpuTrace(const CpuTrace&) = delete;
  CpuTrace& operator=(const CpuTrace&) = delete;

  // Writes the instruction still open; the trace is complete after it.
  void finish();
  std::uint64_t lines_written() const { return lines_; }
  const std::string& program() const { return program_; }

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

  Machine& m_;
  std::ostream& out_;
  CpuTraceOptions options_;
  LabelMap labels_;
  bool labels_known_ = false;
  std::string program_;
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
