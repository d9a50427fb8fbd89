// A drive on its own bus, with helpers that talk to its DOS the way the host does.
#pragma once

#include <cstdint>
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

}  // namespace emu::testing
