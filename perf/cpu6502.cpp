// The CPU alone, bus-exact, on a flat 64 KiB RAM bus: the public 6502 functional test from its
// start to the success trap. Reports emulated cycles per second ("cycles" counter, a rate).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <stdexcept>

#include "emu/cpu/flat_ram_bus.h"
#include "emu/cpu/functional_test_runner.h"

namespace {

void BM_FunctionalTest(benchmark::State& state) {
  const auto image =
      std::filesystem::path(KESTRUM_TESTDATA_DIR) / "6502/dormann/6502_functional_test.bin";
  auto loaded = std::make_unique<emu::FlatRamBus>();
  try {
    emu::load_memory_image(image, *loaded);
  } catch (const std::runtime_error& e) {
    state.SkipWithError(e.what());
    return;
  }
  auto bus = std::make_unique<emu::FlatRamBus>();
  std::uint64_t cycles = 0;
  for (auto _ : state) {
    state.PauseTiming();
    *bus = emu::FlatRamBus{};
    bus->memory() = loaded->memory();
    state.ResumeTiming();
    const emu::TrapResult result = emu::run_to_trap(*bus, 0x0400, 200'000'000);
    if (!result.trapped || result.pc != 0x3469) {
      state.SkipWithError("the functional test did not reach its success trap");
      return;
    }
    cycles += bus->cycles();
    benchmark::DoNotOptimize(bus->memory().data());
  }
  state.counters["cycles"] =
      benchmark::Counter(static_cast<double>(cycles), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FunctionalTest)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
