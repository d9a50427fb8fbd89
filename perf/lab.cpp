// kestrum-lab's read of a whole disk on the rig: 35 tracks through a full drive program, each
// stepped to, its density set, probed, read after a SYNC mark and cut to one revolution.
// Reported: the wall time of the 35 reads, the rig time they stand for (the drive's own time
// for them), and the ratio of the two.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "subcommands.h"
#include "drive_session.h"
#include "emu/disk/image.h"
#include "emu/rig.h"

namespace {

void BM_ReadDisk35Tracks(benchmark::State& state) {
  const auto model = state.range(0) == 1541 ? emu::DriveModel::k1541 : emu::DriveModel::k1571;
  emu::Tick rig_ticks = 0;
  int sectors = 0;
  for (auto _ : state) {
    state.PauseTiming();
    emu::RigOptions o;
    o.model = model;
    auto rig = std::make_unique<emu::Rig>(std::move(o));
    emu::set_current_rig(rig.get());
    // The bring-up's lines go to /dev/null; the benchmark's report keeps standard output.
    std::fflush(stdout);
    const int saved = ::dup(STDOUT_FILENO);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    lab::Common common;
    common.link = state.range(1) != 0 ? lab::Link::kSrq : lab::Link::kParallel;
    auto session = std::make_unique<lab::DriveSession>(common);
    std::fflush(stdout);
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    ::close(null);
    state.ResumeTiming();
    const emu::Tick start = rig->now();
    for (int t = 1; t <= 35; ++t)
      sectors += lab::read_one(*session, 2 * t, lab::DensityMode::kZone).report.sectors;
    rig_ticks += rig->now() - start;
    state.PauseTiming();
    session.reset();
    emu::set_current_rig(nullptr);
    rig.reset();
    state.ResumeTiming();
  }
  const double iterations = static_cast<double>(state.iterations());
  state.counters["rig_s_per_disk"] =
      static_cast<double>(rig_ticks) / emu::kTicksPerSecond / iterations;
  state.counters["x_realtime"] = benchmark::Counter(
      static_cast<double>(rig_ticks) / emu::kTicksPerSecond, benchmark::Counter::kIsRate);
  state.counters["sectors"] = sectors / iterations;
}
// Arguments: the drive model, and 0 for the parallel cable or 1 for the SRQ link.
BENCHMARK(BM_ReadDisk35Tracks)
    ->Args({1541, 0})
    ->Args({1571, 0})
    ->Args({1571, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
