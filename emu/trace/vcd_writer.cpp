#include "emu/trace/vcd_writer.h"

#include <algorithm>
#include <stdexcept>

namespace emu::trace {

namespace {

// Identifier codes: printable ASCII from '!' to '~', in base 94.
std::string code_for(std::size_t n) {
  std::string code;
  do {
    code.push_back(static_cast<char>('!' + n % 94));
    n /= 94;
  } while (n != 0);
  return code;
}

}  // namespace

int VcdWriter::add(const std::string& scope, const std::string& name, int width,
                   std::int64_t initial) {
  if (begun_) throw std::logic_error("VCD signals are declared before the dump begins");
  if (width < 1 || width > 32) throw std::invalid_argument("VCD signal width must be 1 to 32");
  signals_.push_back({scope, name, code_for(signals_.size()), width, initial});
  return static_cast<int>(signals_.size() - 1);
}

void VcdWriter::write_value(const Signal& s, std::int64_t value) {
  if (s.width == 1) {
    out_ << (value == kUnknown ? 'x' : value ? '1' : '0') << s.code << '\n';
    return;
  }
  out_ << 'b';
  if (value == kUnknown) {
    out_ << 'x';
  } else {
    // Leading zeros may be left out (the value is extended with 0 to the left).
    int top = s.width - 1;
    while (top > 0 && ((value >> top) & 1) == 0) --top;
    for (int bit = top; bit >= 0; --bit) out_ << (((value >> bit) & 1) ? '1' : '0');
  }
  out_ << ' ' << s.code << '\n';
}

void VcdWriter::begin(Tick t) {
  begun_ = true;
  pending_.clear();  // changes before the dump begins are its initial values
  out_ << "$version kestrum rig $end\n"
          "$comment one rig tick is 1/16 us (625 units of 100 ps) $end\n"
          "$timescale 100 ps $end\n";
  // Scopes in the order their first signal was declared.
  std::vector<std::string> scopes;
  for (const Signal& s : signals_)
    if (std::find(scopes.begin(), scopes.end(), s.scope) == scopes.end()) scopes.push_back(s.scope);
  out_ << "$scope module rig $end\n";
  for (const std::string& scope : scopes) {
    out_ << "$scope module " << scope << " $end\n";
    for (const Signal& s : signals_) {
      if (s.scope != scope) continue;
      out_ << "$var wire " << s.width << ' ' << s.code << ' ' << s.name;
      if (s.width > 1) out_ << " [" << s.width - 1 << ":0]";
      out_ << " $end\n";
    }
    out_ << "$upscope $end\n";
  }
  out_ << "$upscope $end\n$enddefinitions $end\n";
  out_ << '#' << t * kUnitsPerTick << "\n$dumpvars\n";
  for (const Signal& s : signals_) write_value(s, s.last);
  out_ << "$end\n";
  time_written_ = t;
  latest_ = t;
}

void VcdWriter::flush(bool all) {
  std::stable_sort(pending_.begin(), pending_.end(),
                   [](const Change& a, const Change& b) { return a.tick < b.tick; });
  const Tick until = all ? kNever : (latest_ > kReorderWindow ? latest_ - kReorderWindow : 0);
  std::size_t n = 0;
  for (; n < pending_.size() && pending_[n].tick < until; ++n) {
    const Change& c = pending_[n];
    // A change older than the time already written (beyond the reorder window) is shown at
    // that time rather than break the file's order.
    const Tick t = std::max(c.tick, time_written_);
    if (t != time_written_) {
      out_ << '#' << t * kUnitsPerTick << '\n';
      time_written_ = t;
    }
    write_value(signals_[static_cast<std::size_t>(c.id)], c.value);
    ++written_;
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
}

void VcdWriter::finish() {
  if (finished_) return;
  finished_ = true;
  if (!begun_) begin(0);
  flush(true);
  // The last time: the viewer shows the final values up to here.
  if (latest_ > time_written_) out_ << '#' << latest_ * kUnitsPerTick << '\n';
  out_.flush();
}

}  // namespace emu::trace
