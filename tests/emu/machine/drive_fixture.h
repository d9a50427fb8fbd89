// A drive on its own bus, with helpers that talk to its DOS the way the host does.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "emu/iec/iec_bus.h"
#include "emu/machine/machine.h"

namespace emu::testing {

struct Drive {
  explicit Drive(DriveModel model) : m(model, bus) {}

  // Sends a command on channel 15; true when the drive took it.
  bool cmd(const std::vector<std::uint8_t>& bytes) { return m.dos().command(bytes); }
  bool cmd(const char* text) {
    const std::string s(text);
    return cmd(std::vector<std::uint8_t>(s.begin(), s.end()));
  }

  void upload(std::uint16_t addr, const std::vector<std::uint8_t>& code) {
    for (std::size_t at = 0; at < code.size(); at += 32) {
      const std::size_t n = std::min<std::size_t>(32, code.size() - at);
      const auto a = static_cast<std::uint16_t>(addr + at);
      std::vector<std::uint8_t> c = {'M', '-', 'W', static_cast<std::uint8_t>(a & 0xFF),
                                     static_cast<std::uint8_t>(a >> 8), static_cast<std::uint8_t>(n)};
      c.insert(c.end(), code.begin() + static_cast<long>(at), code.begin() + static_cast<long>(at + n));
      cmd(c);
    }
  }
  bool exec(std::uint16_t addr) {
    return cmd(std::vector<std::uint8_t>{'M', '-', 'E', static_cast<std::uint8_t>(addr & 0xFF), static_cast<std::uint8_t>(addr >> 8)});
  }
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
