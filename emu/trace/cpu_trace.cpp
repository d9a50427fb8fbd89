/*
 * Turns the accesses the machine reports into trace text, holding one instruction open at a time.
 * An opcode fetch closes the previous instruction and opens the next; the accesses in between add
 * operand bytes and I/O notes to it. Its line therefore appears only once a later fetch, a DOS
 * access, an idle skip or the finish closes it. Instructions outside the from/until stretch are
 * not opened. Label bounds can match only after their addresses come from a label file at
 * construction or from the program found in RAM.
 */
#include "emu/trace/cpu_trace.h"

#include <cctype>
#include <cstdio>
#include <stdexcept>

#include "emu/machine/board_pins.h"
#include "emu/trace/disassembler.h"

namespace emu::trace {

bool is_cycle_bound(const std::string& text) {
  if (text.empty()) return false;
  for (char ch : text) {
    // One other character makes the whole text a label: "2382716" is a cycle, "$0300" a label. The
    // cast is needed because isdigit is undefined for negative char values.
    if (!std::isdigit(static_cast<unsigned char>(ch))) return false;
  }
  return true;
}

CpuTrace::Bound CpuTrace::parse_bound(const std::string& text) {
  Bound b;
  if (text.empty()) return b;
  if (is_cycle_bound(text)) {
    // A number too large for the type makes stoull throw std::out_of_range, which leaves through
    // the constructor.
    b.cycle = std::stoull(text);
  } else {
    b.label = text;
  }
  return b;
}

CpuTrace::CpuTrace(Machine& machine, std::ostream& out, CpuTraceOptions options)
    : m_(machine), out_(out), options_(std::move(options)) {
  // Read from options_, since the parameter has been moved from by now.
  from_ = parse_bound(options_.from);
  until_ = parse_bound(options_.until);
  writing_ = !from_.set();
  if (!options_.labels_file.empty()) {
    labels_ = LabelMap::read(options_.labels_file);
    labels_known_ = true;
    // A given label file stands for the program: with a name set here, start_instruction does not
    // search RAM and finish reports no missing label.
    program_ = options_.labels_file;
    for (Bound* b : {&from_, &until_}) {
      resolve(*b);
      if (!b->label.empty() && !b->addr) {
        throw LabelError(b == &from_ ? "from" : "until", b->label,
                         "the label file " + options_.labels_file + " has no label " + b->label);
      }
    }
  }
}

// The stream must outlive the trace, as the last line may be written here.
CpuTrace::~CpuTrace() { finish(); }

void CpuTrace::resolve(Bound& b) {
  if (!b.label.empty()) b.addr = labels_.address_of(b.label);
}

void CpuTrace::look_up_program() {
  // Set even without a folder or a match, so that a failed search is not repeated at every
  // instruction in RAM.
  labels_known_ = true;
  if (options_.programs_dir.empty()) return;
  // 0x0500 bytes from $0300 end at $07FF, the range start_instruction counts as RAM.
  std::vector<std::uint8_t> ram(0x0500);
  for (std::size_t i = 0; i < ram.size(); ++i)
    ram[i] = m_.peek(static_cast<std::uint16_t>(0x0300 + i));
  if (std::optional<ProgramLabels> p = find_program(options_.programs_dir, ram)) {
    labels_ = std::move(p->labels);
    program_ = p->name;
    out_ << "; labels of " << program_ << " from " << p->labels_path << '\n';
    // Resolved before start_instruction tests the bounds, so a from label on the very instruction
    // that set off the search still matches.
    resolve(from_);
    resolve(until_);
    check_bounds(p->labels_path);
  }
}

// A label the program lacks would leave the trace empty (from) or running to the end (until):
// the trace stops, and the owner is told.
void CpuTrace::check_bounds(const std::string& labels_path) {
  for (const Bound* b : {&from_, &until_}) {
    if (b->label.empty() || b->addr) continue;
    label_error_.emplace(b == &from_ ? "from" : "until", b->label,
                         "the drive program " + program_ + " has no label " + b->label +
                             " (its labels: " + labels_path + ")");
    write_open();
    out_ << "; " << label_error_->what() << '\n';
    done_ = true;
    if (options_.on_label_error) options_.on_label_error(*label_error_);
    // One error is kept: if both labels are missing, it is the one for from.
    return;
  }
}

// The chips' pages: VIA1, VIA2 and on the 1571 the WD1770 and the CIA (the 1541's decoding
// repeats them every 8 KB below $8000).
bool CpuTrace::is_io(std::uint16_t addr) const {
  if (addr >= 0x8000) return false;
  // For example, $3C01 becomes $1C01.
  if (m_.model() == DriveModel::k1541) addr &= 0x1FFF;
  return addr >= pins::kVia1Base;
}

void CpuTrace::on_access(Tick tick, Access kind, std::uint16_t addr, std::uint8_t value) {
  if (done_) return;
  if (kind == Access::kDosRead || kind == Access::kDosWrite) {
    // Nothing can be open here, as instructions are opened only once writing_ is true and it never
    // turns false again.
    if (!writing_) return;
    write_open();
    char line[96];
    std::snprintf(line, sizeof line, "%10llu %9s DOS  %c%04X=%02X\n",
                  static_cast<unsigned long long>(tick), "", kind == Access::kDosRead ? 'R' : 'W',
                  addr, value);
    out_ << line;
    ++lines_;
    return;
  }
  const std::uint16_t pc = m_.cpu_registers().pc;
  if (kind == Access::kCpuRead && addr == pc) {
    const std::uint64_t cycle = m_.cycles() - 1;  // the clock has stepped past this access
    // The reset sequence and an interrupt's entry read at PC twice, in successive cycles:
    // no instruction reads its own opcode's address in its second cycle.
    if (open_ && cur_.regs.pc == pc && cur_.cycle + 1 == cycle && !cur_.interrupt) {
      cur_.interrupt = true;
      return;
    }
    start_instruction(tick, pc, value);
    return;
  }
  if (!open_) return;
  if (kind == Access::kCpuRead && !cur_.interrupt) {
    // The 16-bit cast keeps operands right across the top of memory: with PC at $FFFF, a read of
    // $0000 gives k = 1.
    const unsigned k = static_cast<std::uint16_t>(addr - cur_.regs.pc);
    // The first read of each operand byte counts; a later data read of the same address does not
    // replace it.
    if (k >= 1 && k <= 2 && !(cur_.have & (1u << k))) {
      cur_.bytes[k] = value;
      cur_.have = static_cast<std::uint8_t>(cur_.have | (1u << k));
    }
  }
  if (is_io(addr)) {
    char text[16];
    std::snprintf(text, sizeof text, " %c%04X=%02X", kind == Access::kCpuRead ? 'R' : 'W', addr,
                  value);
    cur_.io += text;
  }
}

void CpuTrace::start_instruction(Tick tick, std::uint16_t pc, std::uint8_t opcode) {
  write_open();
  if (last_) {  // the until label's instruction was the last
    done_ = true;
    return;
  }
  // The program is looked up when code first runs in RAM, and again at each start at $0300
  // while none was found (a small routine may have run there first).
  const bool in_ram = pc >= 0x0300 && pc < 0x0800;
  if (in_ram &&
      (!labels_known_ || (program_.empty() && pc == 0x0300 && !options_.programs_dir.empty()))) {
    look_up_program();
    if (done_) return;
  }
  const std::uint64_t cycle = m_.cycles() - 1;
  if (!writing_ && from_.reached(cycle, pc)) writing_ = true;
  if (!writing_) return;
  // Tested before the instruction is opened, so a cycle bound leaves it out; a label bound is
  // tested after, and last_ ends the trace at the next fetch.
  if (until_.set() && until_.cycle && until_.reached(cycle, pc)) {
    done_ = true;
    return;
  }
  cur_ = Instruction{tick, cycle, m_.cpu_registers(), {opcode, 0, 0}, 1, false, {}};
  open_ = true;
  if (until_.set() && !until_.cycle && until_.reached(cycle, pc)) last_ = true;
}

void CpuTrace::write_open() {
  if (!open_) return;
  open_ = false;
  const Instruction& c = cur_;
  const CpuRegisters& r = c.regs;
  const std::string label = labels_.name_for(r.pc);
  std::string text = "*interrupt*";
  if (!c.interrupt) {
    // have holds bit 0 for the opcode and bits 1 and 2 for the operands: 7 gives three bytes, 3
    // gives two.
    const int n = (c.have & 4) ? 3 : (c.have & 2) ? 2 : 1;
    text =
        disassemble(r.pc, std::span<const std::uint8_t>(c.bytes, static_cast<std::size_t>(n))).text;
  }
  char flags[9];
  const char* names = "NV-BDIZC";
  for (int i = 0; i < 8; ++i) {
    // Bit 7 comes first, and capitals mean set: P = $25 reads "nv-bdIzC".
    const bool set = (r.p >> (7 - i)) & 1;
    flags[i] =
        set ? names[i] : static_cast<char>(std::tolower(static_cast<unsigned char>(names[i])));
  }
  flags[2] = '-';
  flags[8] = '\0';
  char line[160];
  std::snprintf(line, sizeof line, "%10llu %9llu %04X %-22s %-14s A=%02X X=%02X Y=%02X S=%02X P=%s",
                static_cast<unsigned long long>(c.tick), static_cast<unsigned long long>(c.cycle),
                r.pc, label.c_str(), text.c_str(), r.a, r.x, r.y, r.s, flags);
  // The I/O notes bypass the fixed buffer, so their length is not limited by it.
  out_ << line << c.io << '\n';
  ++lines_;
}

void CpuTrace::on_idle_skip(Tick from, Tick to) {
  if (done_ || !writing_) return;
  // Closed first, so the instruction before the skip keeps its place in the output.
  write_open();
  char line[96];
  std::snprintf(line, sizeof line, "%10llu %9llu idle loop skipped to tick %llu\n",
                static_cast<unsigned long long>(from), static_cast<unsigned long long>(m_.cycles()),
                static_cast<unsigned long long>(to));
  out_ << line;
  ++lines_;
}

void CpuTrace::finish() {
  if (finished_) return;
  finished_ = true;
  write_open();
  // No program found: code ran in RAM that is none of the folder's programs, or none ran.
  for (const Bound* b : {&from_, &until_}) {
    if (label_error_ || !program_.empty() || b->label.empty()) continue;
    // Without any search this is only a note: label_error_ stays empty, and both bounds can get
    // one.
    if (!labels_known_) {
      out_ << "; no drive program ran: label " << b->label << " not reached\n";
      continue;
    }
    label_error_.emplace(
        b == &from_ ? "from" : "until", b->label,
        "no label " + b->label + ": what ran in RAM from $0300 is none of the drive programs in " +
            (options_.programs_dir.empty() ? std::string("(no folder)") : options_.programs_dir));
    out_ << "; " << label_error_->what() << '\n';
  }
  out_.flush();
}

}  // namespace emu::trace
