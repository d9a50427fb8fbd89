#include "tools/conformance/singlestep_runner.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>

#include "emu/cpu/cpu6502.h"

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
  RecordingBus() { log_.reserve(16); }
  std::uint8_t read(std::uint16_t addr) {
    log_.push_back({addr, mem_[addr], false});
    return mem_[addr];
  }
  void write(std::uint16_t addr, std::uint8_t v) {
    log_.push_back({addr, v, true});
    mem_[addr] = v;
  }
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

std::string hex(unsigned v, int digits) {
  char text[8];
  std::snprintf(text, sizeof text, "$%0*X", digits, v);
  return text;
}

std::string describe(const Access& a) {
  return (a.write ? "write " : "read ") + hex(a.addr, 4) + "=" + hex(a.value, 2);
}

CpuRegisters registers_of(const json& state) {
  return CpuRegisters{.pc = state.at("pc").get<std::uint16_t>(),
                      .a = state.at("a").get<std::uint8_t>(),
                      .x = state.at("x").get<std::uint8_t>(),
                      .y = state.at("y").get<std::uint8_t>(),
                      .s = state.at("s").get<std::uint8_t>(),
                      .p = state.at("p").get<std::uint8_t>()};
}

// Runs one case; returns an empty string when it passes, else what differed.
std::string run_case(const json& test, RecordingBus& bus) {
  const json& initial = test.at("initial");
  const json& final_state = test.at("final");
  bus.clear();
  for (const json& cell : initial.at("ram")) {
    bus.memory()[cell.at(0).get<std::uint16_t>()] = cell.at(1).get<std::uint8_t>();
  }
  std::vector<Access> expected_cycles;
  for (const json& cycle : test.at("cycles")) {
    const std::string kind = cycle.at(2).get<std::string>();
    if (kind != "read" && kind != "write") throw std::runtime_error("cycle kind \"" + kind + "\"");
    expected_cycles.push_back(
        {cycle.at(0).get<std::uint16_t>(), cycle.at(1).get<std::uint8_t>(), kind == "write"});
  }
  const CpuRegisters expected = registers_of(final_state);

  Cpu6502<RecordingBus> cpu(bus);
  cpu.regs = registers_of(initial);
  try {
    cpu.step();
  } catch (const CpuHalt& halt) {
    return halt.what();
  }

  std::ostringstream diff;
  const CpuRegisters& got = cpu.regs;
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
  for (const json& cell : final_state.at("ram")) {
    const auto addr = cell.at(0).get<std::uint16_t>();
    reg(("ram " + hex(addr, 4)).c_str(), cell.at(1).get<std::uint8_t>(), bus.memory()[addr], 2);
  }
  const std::vector<Access>& log = bus.log();
  if (log.size() != expected_cycles.size()) {
    diff << " " << log.size() << " cycles want " << expected_cycles.size();
  }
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
  auto bus = std::make_unique<RecordingBus>();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const json& test = cases[i];
    std::string name = "#" + std::to_string(i);
    std::string failure;
    try {
      if (test.is_object() && test.contains("name") && test["name"].is_string()) {
        name = "\"" + test["name"].get<std::string>() + "\"";
      }
      failure = run_case(test, *bus);
    } catch (const json::exception& e) {
      failure = std::string("malformed case: ") + e.what();
    } catch (const std::runtime_error& e) {
      failure = std::string("malformed case: ") + e.what();
    }
    ++report.total;
    if (failure.empty()) {
      ++report.passed;
    } else if (report.failures.size() < max_reported) {
      report.failures.push_back(name + ":" + (failure.front() == ' ' ? "" : " ") + failure);
    }
  }
  return report;
}

SinglestepReport run_singlestep_file(const std::filesystem::path& file, std::size_t max_reported) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw SinglestepFileError(file.string() + ": cannot open");
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) throw SinglestepFileError(file.string() + ": read error");
  return run_singlestep_text(text.str(), file.string(), max_reported);
}

}  // namespace emu
