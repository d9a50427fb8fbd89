// A drive on its own bus, with helpers that talk to its DOS the way the host does.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "emu/iec/iec_bus.h"
#include "emu/machine/machine.h"
#include "emu/memory_commands.h"

namespace emu::testing {

struct Drive {
  explicit Drive(DriveModel model) : m(model, bus) {}

  // Sends a command on channel 15; true when the drive took it.
  bool cmd(const std::vector<std::uint8_t>& bytes) { return m.dos().command(bytes); }
  bool cmd(const char* text) {
    const std::string s(text);
    return cmd(std::vector<std::uint8_t>(s.begin(), s.end()));
  }

  // "M-W" commands of 32 bytes, as the library's upload sends them.
  void upload(std::uint16_t addr, const std::vector<std::uint8_t>& code) {
    for (const std::vector<std::uint8_t>& c : memory_write_commands(addr, code)) cmd(c);
  }
  bool exec(std::uint16_t addr) { return cmd(memory_execute_command(addr)); }
  void run_for(Tick ticks) { m.run_until(m.now() + ticks); }
  // Uploads `program` to $0300, starts it there and runs the drive for `ticks`.
  void run_program(const std::vector<std::uint8_t>& program, Tick ticks) {
    upload(0x0300, program);
    exec(0x0300);
    run_for(ticks);
  }
  // The status text without its CR, or "<absent>" when the drive does not answer.
  std::string status() {
    const auto bytes = m.dos().talk();
    if (!bytes) return "<absent>";
    std::string s(bytes->begin(), bytes->end());
    if (!s.empty() && s.back() == '\r') s.pop_back();
    return s;
  }

  IecBus bus;
  Machine m;
};

// An interrupt's return address, as a test program with S = $FF left it on the stack (the
// programs' `pushed_return`, start_interrupt_test.inc).
inline std::uint16_t pushed_return(const Machine& m) {
  return static_cast<std::uint16_t>(m.peek(0x01FE) | (m.peek(0x01FF) << 8));
}

// Sees every access, so that the CPU runs one instruction per step; counts them.
struct CountingObserver : MachineObserver {
  void on_access(Tick, Access, std::uint16_t, std::uint8_t) override { ++accesses; }
  void on_event(Tick, int) override {}
  void on_idle_skip(Tick, Tick) override {}
  long accesses = 0;
};

// The drive's CPU has stopped at `pc`, and its message names the address ("$C000").
inline ::testing::AssertionResult stopped_at(const Machine& m, std::uint16_t pc) {
  if (!m.stopped()) return ::testing::AssertionFailure() << "the CPU runs";
  char address[8];
  std::snprintf(address, sizeof address, "$%04X", unsigned{pc});
  if (m.stopped()->pc != pc)
    return ::testing::AssertionFailure() << "stopped at " << m.stopped()->pc;
  if (m.stopped()->message.find(address) == std::string::npos) {
    return ::testing::AssertionFailure()
           << "the message does not name " << address << ": " << m.stopped()->message;
  }
  return ::testing::AssertionSuccess();
}

}  // namespace emu::testing
