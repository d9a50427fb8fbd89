// Cost of the turning disk: the drive electronics streaming bytes off a formatted track, and
// the memory a full 42-track G64 takes once loaded.
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>
#include <unistd.h>

#include "emu/disk/disk_mechanism.h"
#include "emu/disk/image.h"

namespace {

using emu::Tick;

emu::DiskMechanism reading_drive(int halftrack, int density) {
  emu::DiskMechanism d;
  d.insert(emu::blank_disk());
  d.set_halftrack(halftrack);
  d.set_density(density);
  d.set_motor(true);
  return d;
}

// Emulated time per second of real time: the ratio to real time.
benchmark::Counter realtime_ratio(Tick emulated) {
  return benchmark::Counter(static_cast<double>(emulated) / emu::kTicksPerSecond,
                            benchmark::Counter::kIsRate);
}

// Event by event, as the machine runs it when nothing else happens: one revolution per pass.
void BM_StreamTrackByEvents(benchmark::State& state) {
  emu::DiskMechanism d = reading_drive(2, 3);
  std::uint64_t bytes = 0;
  Tick emulated = 0;
  for (auto _ : state) {
    const Tick end = d.now() + emu::kTicksPerRevolution;
    const auto before = d.byte_ready_count();
    while (d.now() < end) d.advance_to(std::min(d.next_event_tick(), end));
    bytes += d.byte_ready_count() - before;
    emulated += emu::kTicksPerRevolution;
  }
  state.counters["bytes"] =
      benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kIsRate);
  state.counters["x_realtime"] = realtime_ratio(emulated);
}
BENCHMARK(BM_StreamTrackByEvents)->Unit(benchmark::kMillisecond);

// A CPU polling the byte-ready flag: the drive is advanced every 2 cycles (a BVC loop) and
// asked for its state, at 1 MHz.
void BM_StreamTrackPolled(benchmark::State& state) {
  emu::DiskMechanism d = reading_drive(2, 3);
  Tick emulated = 0;
  std::uint64_t seen = 0;
  for (auto _ : state) {
    const Tick end = d.now() + emu::kTicksPerRevolution;
    while (d.now() < end) {
      d.advance_to(d.now() + 2 * emu::kTicksPerCycle1MHz);
      seen += d.byte_ready_count() + d.data();
    }
    emulated += emu::kTicksPerRevolution;
  }
  benchmark::DoNotOptimize(seen);
  state.counters["x_realtime"] = realtime_ratio(emulated);
}
BENCHMARK(BM_StreamTrackPolled)->Unit(benchmark::kMillisecond);

// As a drive program reads a track (BVC * / CLV / LDA $1C01): each byte-ready followed by a
// read of the data port a few cycles later, mid-way into the next byte, at 2 MHz on track 18.
void BM_StreamTrackReadAfterByte(benchmark::State& state) {
  emu::DiskMechanism d = reading_drive(36, 2);
  Tick emulated = 0;
  std::uint64_t seen = 0;
  for (auto _ : state) {
    const Tick end = d.now() + emu::kTicksPerRevolution;
    auto count = d.byte_ready_count();
    while (d.now() < end) {
      d.advance_to(std::min(d.next_event_tick(), end));
      if (d.byte_ready_count() != count) {
        count = d.byte_ready_count();
        d.advance_to(d.now() + 5 * emu::kTicksPerCycle2MHz);
        seen += d.data();
      }
    }
    emulated += emu::kTicksPerRevolution;
  }
  benchmark::DoNotOptimize(seen);
  state.counters["x_realtime"] = realtime_ratio(emulated);
}
BENCHMARK(BM_StreamTrackReadAfterByte)->Unit(benchmark::kMillisecond);

// Writing a track: a byte given at every byte-ready.
void BM_WriteTrack(benchmark::State& state) {
  emu::DiskMechanism d = reading_drive(2, 3);
  d.set_write_mode(true);
  Tick emulated = 0;
  std::uint8_t v = 0;
  for (auto _ : state) {
    const Tick end = d.now() + emu::kTicksPerRevolution;
    auto count = d.byte_ready_count();
    while (d.now() < end) {
      d.advance_to(std::min(d.next_event_tick(), end));
      if (d.byte_ready_count() != count) {
        count = d.byte_ready_count();
        d.set_write_data(v = static_cast<std::uint8_t>(v * 5 + 1));
      }
    }
    emulated += emu::kTicksPerRevolution;
  }
  state.counters["x_realtime"] = realtime_ratio(emulated);
}
BENCHMARK(BM_WriteTrack)->Unit(benchmark::kMillisecond);

long resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

// A full image: 84 half-track entries, 42 whole tracks of the maximum 7928 bytes.
void BM_LoadFullG64(benchmark::State& state) {
  emu::Disk full;
  for (int t = 1; t <= 42; ++t) {
    full.track(2 * t) = emu::Track::from_bytes(std::vector<std::uint8_t>(7928, 0x55), 3);
  }
  const auto file = emu::save_g64(full);
  std::size_t footprint = 0;
  long rss_growth = 0;
  for (auto _ : state) {
    const long before = resident_bytes();
    emu::Disk disk = emu::load_g64(file);
    rss_growth = std::max(rss_growth, resident_bytes() - before);
    footprint = disk.memory_footprint();
    benchmark::DoNotOptimize(disk);
  }
  state.counters["file_bytes"] = static_cast<double>(file.size());
  state.counters["disk_bytes"] = static_cast<double>(footprint);
  state.counters["rss_growth_bytes"] = static_cast<double>(rss_growth);
}
BENCHMARK(BM_LoadFullG64)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
