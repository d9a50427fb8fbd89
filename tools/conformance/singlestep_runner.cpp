/*
 * Replays JSON test cases on an emulated 6502, one instruction per case, and tallies the results.
 * run_singlestep_text parses the text and passes each array element to run_case, which loads the
 * starting state into a shared bus, steps the CPU once and compares the outcome; an empty string
 * means a pass. Errors split two ways: unparsable text, a top level that is not an array or a
 * number its field cannot hold ends the whole run with SinglestepFileError, while a missing key or
 * unknown cycle kind fails only its own case.
 */
#include "tools/conformance/singlestep_runner.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>

#include "emu/cpu/cpu6502.h"
#include "emu/io/input_file.h"

namespace emu {
namespace {

using nlohmann::json;

struct Access {
  std::uint16_t addr;
  std::uint8_t value;
  bool write;
  friend bool operator==(const Access&, const Access&) = default;
};

// Flat RAM that records every bus cycle.
class RecordingBus {
 public:
  // Room for 16 accesses up front; clear() keeps that capacity, so the log need not grow again
  // from case to case.
  RecordingBus() { log_.reserve(16); }
  std::uint8_t read(std::uint16_t addr) {
    log_.push_back({addr, mem_[addr], false});
    return mem_[addr];
  }
  void write(std::uint16_t addr, std::uint8_t v) {
    log_.push_back({addr, v, true});
    mem_[addr] = v;
  }
  // Direct access that bypasses the log: loading and checking RAM through it adds no cycles to the
  // comparison.
  std::array<std::uint8_t, 0x10000>& memory() { return mem_; }
  const std::vector<Access>& log() const { return log_; }
  void clear() {
    mem_.fill(0);
    log_.clear();
  }

 private:
  std::array<std::uint8_t, 0x10000> mem_{};
  std::vector<Access> log_;
};

// Zero-padded upper-case hex: hex(0x400, 4) gives "$0400". The buffer holds a "$", up to six
// digits and the terminator.
std::string hex(unsigned v, int digits) {
  char text[8];
  std::snprintf(text, sizeof text, "$%0*X", digits, v);
  return text;
}

std::string describe(const Access& a) {
  return (a.write ? "write " : "read ") + hex(a.addr, 4) + "=" + hex(a.value, 2);
}

// A value of the file that lies outside what its field can hold (1e30, -1, 67.9, true, a PC
// of 111466): the whole file is refused, naming the field.
struct FieldOutOfRange : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The whole number at `value`, from 0 to `max`; `field` names it in the message.
unsigned number(const json& value, const std::string& field, unsigned max) {
  if (value.is_number_unsigned() && value.get<std::uint64_t>() <= max) {
    return static_cast<unsigned>(value.get<std::uint64_t>());
  }
  // The parser stores a plain non-negative integer as unsigned, so this branch serves signed
  // values such as -0. An unsigned value above the int64 range turns negative here and is refused.
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0 &&
      value.get<std::int64_t>() <= static_cast<std::int64_t>(max)) {
    return static_cast<unsigned>(value.get<std::int64_t>());
  }
  throw FieldOutOfRange(field + " is " + value.dump() + ", not a whole number from 0 to " +
                        std::to_string(max));
}
std::uint8_t byte_at(const json& value, const std::string& field) {
  return static_cast<std::uint8_t>(number(value, field, 0xFF));
}
std::uint16_t address_at(const json& value, const std::string& field) {
  return static_cast<std::uint16_t>(number(value, field, 0xFFFF));
}

CpuRegisters registers_of(const json& state, const std::string& where) {
  return CpuRegisters{.pc = address_at(state.at("pc"), where + ".pc"),
                      .a = byte_at(state.at("a"), where + ".a"),
                      .x = byte_at(state.at("x"), where + ".x"),
                      .y = byte_at(state.at("y"), where + ".y"),
                      .s = byte_at(state.at("s"), where + ".s"),
                      .p = byte_at(state.at("p"), where + ".p")};
}

// The RAM cells of a state, [address, value] each, checked.
std::vector<std::pair<std::uint16_t, std::uint8_t>> ram_of(const json& state,
                                                           const std::string& where) {
  std::vector<std::pair<std::uint16_t, std::uint8_t>> cells;
  std::size_t i = 0;
  for (const json& cell : state.at("ram")) {
    // Builds names such as "final.ram[2][0]", so a refusal points at the exact cell and at its
    // address or value.
    const std::string field = where + ".ram[" + std::to_string(i++) + "]";
    cells.emplace_back(address_at(cell.at(0), field + "[0]"), byte_at(cell.at(1), field + "[1]"));
  }
  return cells;
}

// Runs one case; returns an empty string when it passes, else what differed.
std::string run_case(const json& test, RecordingBus& bus) {
  const json& initial = test.at("initial");
  const json& final_state = test.at("final");
  // The bus still holds the previous case's RAM and log. After this, any address the case does not
  // list reads as 0.
  bus.clear();
  for (const auto& [addr, value] : ram_of(initial, "initial")) bus.memory()[addr] = value;
  std::vector<Access> expected_cycles;
  for (const json& cycle : test.at("cycles")) {
    const std::string field = "cycles[" + std::to_string(expected_cycles.size()) + "]";
    const std::string kind = cycle.at(2).get<std::string>();
    // A plain runtime_error rather than FieldOutOfRange, so the caller counts one malformed case
    // and goes on with the file.
    if (kind != "read" && kind != "write") throw std::runtime_error("cycle kind \"" + kind + "\"");
    expected_cycles.push_back({address_at(cycle.at(0), field + "[0]"),
                               byte_at(cycle.at(1), field + "[1]"), kind == "write"});
  }
  const CpuRegisters expected = registers_of(final_state, "final");
  const auto expected_ram = ram_of(final_state, "final");

  Cpu6502<RecordingBus> cpu(bus);
  cpu.regs = registers_of(initial, "initial");
  try {
    cpu.step();
  } catch (const CpuHalt& halt) {
    // A halt ends the case with its own message; registers, RAM and cycles are not compared.
    return halt.what();
  }

  std::ostringstream diff;
  const CpuRegisters& got = cpu.regs;
  // Adds a mismatch as " a $01 want $02", actual value first. The leading space separates entries
  // and is tested again when the report line is built.
  const auto reg = [&](const char* name, unsigned want, unsigned have, int digits) {
    if (want != have) {
      diff << " " << name << " " << hex(have, digits) << " want " << hex(want, digits);
    }
  };
  reg("pc", expected.pc, got.pc, 4);
  reg("a", expected.a, got.a, 2);
  reg("x", expected.x, got.x, 2);
  reg("y", expected.y, got.y, 2);
  reg("s", expected.s, got.s, 2);
  reg("p", expected.p, got.p, 2);
  // Only listed addresses are checked here; a stray write elsewhere shows up in the cycle
  // comparison instead.
  for (const auto& [addr, value] : expected_ram) {
    reg(("ram " + hex(addr, 4)).c_str(), value, bus.memory()[addr], 2);
  }
  const std::vector<Access>& log = bus.log();
  if (log.size() != expected_cycles.size()) {
    diff << " " << log.size() << " cycles want " << expected_cycles.size();
  }
  // Compares the cycles both lists have, even when their lengths differ, and reports just the
  // first mismatch. Numbering starts at 1, so cycles[0] in the file is "cycle 1".
  for (std::size_t i = 0; i < log.size() && i < expected_cycles.size(); ++i) {
    if (!(log[i] == expected_cycles[i])) {
      diff << " cycle " << i + 1 << " " << describe(log[i]) << " want "
           << describe(expected_cycles[i]);
      break;
    }
  }
  return diff.str();
}

}  // namespace

SinglestepReport run_singlestep_text(const std::string& text, const std::string& source,
                                     std::size_t max_reported) {
  json cases;
  try {
    cases = json::parse(text);
  } catch (const json::parse_error& e) {
    throw SinglestepFileError(source + ": not valid JSON: " + e.what());
  }
  if (!cases.is_array()) throw SinglestepFileError(source + ": expected a JSON array of cases");

  SinglestepReport report;
  // The bus embeds its 64 KiB array, so it lives on the heap; run_case clears it before each use.
  auto bus = std::make_unique<RecordingBus>();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const json& test = cases[i];
    // The zero-based index stands in when a case has no string name.
    std::string name = "#" + std::to_string(i);
    std::string failure;
    try {
      // The const operator[] requires an existing key, hence contains() first. A case that is not
      // an object passes through and fails in run_case at its first at().
      if (test.is_object() && test.contains("name") && test["name"].is_string()) {
        name = "\"" + test["name"].get<std::string>() + "\"";
      }
      failure = run_case(test, *bus);
    } catch (const FieldOutOfRange& e) {
      // FieldOutOfRange derives from std::runtime_error, so its handler must stay ahead of that
      // one, or a bad number would count as a single malformed case.
      throw SinglestepFileError(source + ": case " + name + ": " + e.what());
    } catch (const json::exception& e) {
      failure = std::string("malformed case: ") + e.what();
    } catch (const std::runtime_error& e) {
      failure = std::string("malformed case: ") + e.what();
    }
    ++report.total;
    if (failure.empty()) {
      ++report.passed;
    } else if (report.failures.size() < max_reported) {
      // The cap limits only the stored messages; total and passed still cover every case. Halt and
      // malformed messages that lack a leading space get one after the colon.
      report.failures.push_back(name + ":" + (failure.front() == ' ' ? "" : " ") + failure);
    }
  }
  return report;
}

SinglestepReport run_singlestep_file(const std::filesystem::path& file, std::size_t max_reported) {
  std::vector<std::uint8_t> bytes;
  try {
    bytes = read_input_file(file, kMaxTestFileBytes, "test file");
  } catch (const InputFileError& e) {
    // Rethrown under the type used for bad JSON, so callers handle one exception type for both.
    throw SinglestepFileError(e.what());
  }
  return run_singlestep_text(std::string(bytes.begin(), bytes.end()), file.string(), max_reported);
}

}  // namespace emu
