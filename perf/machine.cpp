// The quiet part of every exchange: a 1571 at 2 MHz polling the serial port in a tight loop,
// with its chips set up as the DOS leaves them (CIA timer A running, VIA2 timer 1 free-
// running). Reported: emulated drive cycles per second and the ratio to a real drive.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "emu/iec/iec_bus.h"
#include "emu/machine/machine.h"

namespace {

void upload_and_start(emu::Machine& m, std::uint16_t addr, const std::vector<std::uint8_t>& code) {
  std::vector<std::uint8_t> cmd = {'M',
                                   '-',
                                   'W',
                                   static_cast<std::uint8_t>(addr & 0xFF),
                                   static_cast<std::uint8_t>(addr >> 8),
                                   static_cast<std::uint8_t>(code.size())};
  cmd.insert(cmd.end(), code.begin(), code.end());
  m.dos().command(cmd);
  m.dos().command(std::vector<std::uint8_t>{'M', '-', 'E', static_cast<std::uint8_t>(addr & 0xFF),
                                            static_cast<std::uint8_t>(addr >> 8)});
}

void run_poll_loop(benchmark::State& state, const std::vector<std::uint8_t>& loop) {
  emu::IecBus bus;
  emu::Machine m(emu::DriveModel::k1571, bus);
  const std::string mode = "U0>M1";
  m.dos().command(std::vector<std::uint8_t>(mode.begin(), mode.end()));
  upload_and_start(m, 0x0300, loop);
  const emu::Tick slice = 10 * emu::kTicksPerMillisecond;  // 20,000 cycles at 2 MHz
  std::uint64_t cycles = 0;
  for (auto _ : state) {
    const std::uint64_t before = m.cycles();
    m.run_until(m.now() + slice);
    cycles += m.cycles() - before;
  }
  if (m.stopped()) state.SkipWithError(m.stopped()->message.c_str());
  if (!m.fast()) state.SkipWithError("the drive is not at 2 MHz");
  state.counters["cycles_per_s"] =
      benchmark::Counter(static_cast<double>(cycles), benchmark::Counter::kIsRate);
  // A real 1571 at 2 MHz makes 2,000,000 cycles per second.
  state.counters["x_real_time"] =
      benchmark::Counter(static_cast<double>(cycles) / 2.0e6, benchmark::Counter::kIsRate);
}

// SEI; loop: LDA $1800 / BPL loop (ATN released: PB7 = 0, the loop never ends).
void BM_PollLda1800(benchmark::State& state) {
  run_poll_loop(state, {0x78, 0xAD, 0x00, 0x18, 0x10, 0xFB});
}
// SEI; loop: BIT $1800 / BPL loop.
void BM_PollBit1800(benchmark::State& state) {
  run_poll_loop(state, {0x78, 0x2C, 0x00, 0x18, 0x10, 0xFB});
}
// SEI; loop: BIT $400D / BPL loop: the CIA's interrupt flags, as the byte waits poll them.
void BM_PollCiaIcr(benchmark::State& state) {
  run_poll_loop(state, {0x78, 0x2C, 0x0D, 0x40, 0x10, 0xFB});
}

// SEI; VIA2's interrupts masked; loop: LDA $1C0D / AND #$40 / BEQ loop; LDA $1C04; JMP loop:
// the wait for each rise of timer 1's flag (free-running, as the DOS leaves it), cleared.
void BM_PollViaIfr(benchmark::State& state) {
  run_poll_loop(state, {0x78, 0xA9, 0x7F, 0x8D, 0x0E, 0x1C, 0xAD, 0x0D, 0x1C, 0x29, 0x40, 0xF0,
                        0xF9, 0xAD, 0x04, 0x1C, 0x4C, 0x06, 0x03});
}

BENCHMARK(BM_PollLda1800)->MinTime(0.5)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_PollBit1800)->MinTime(0.5)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_PollCiaIcr)->MinTime(0.5)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_PollViaIfr)->MinTime(0.5)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
