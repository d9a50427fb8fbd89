// The rig as a whole. Reported as ratios to real time (emulated ticks per second of wall
// time / 16 MHz):
//  - DiskRead: a 1571 at 2 MHz reading a formatted track without end, a V-flag poll loop
//    storing each byte (BVC * / CLV / LDA $1C01 / STA $0500,X / INX / JMP).
//  - Quiet: the same drive with the motor off polling the serial port (BIT $1800 / BPL).
//  - G64Memory: resident set size of a rig with a full 42-track G64 loaded, less that of an
//    empty rig (counters, not timings).
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "emu/disk/disk_mechanism.h"
#include "emu/disk/gcr.h"
#include "emu/disk/image.h"
#include "emu/iec/iec_bus.h"
#include "emu/disk/disk_port.h"
#include "emu/machine/machine.h"
#include "emu/rig.h"

namespace {

void command(emu::Machine& m, const std::vector<std::uint8_t>& bytes) { m.dos().command(bytes); }

void upload_and_start(emu::Machine& m, const std::vector<std::uint8_t>& code) {
  std::vector<std::uint8_t> cmd = {'M',  '-',  'W',
                                   0x00, 0x03, static_cast<std::uint8_t>(code.size())};
  cmd.insert(cmd.end(), code.begin(), code.end());
  command(m, cmd);
  command(m, {'M', '-', 'E', 0x00, 0x03});
}

struct DriveWithDisk {
  DriveWithDisk() {
    drive.insert(emu::blank_disk());
    drive.set_halftrack(2 * 18);
    m = std::make_unique<emu::Machine>(emu::DriveModel::k1571, bus, emu::MachineOptions{}, &drive);
    const std::string mode = "U0>M1";
    command(*m, std::vector<std::uint8_t>(mode.begin(), mode.end()));
  }
  emu::DiskMechanism drive;
  emu::IecBus bus;
  std::unique_ptr<emu::Machine> m;
};

void run(benchmark::State& state, const std::vector<std::uint8_t>& program, bool motor_expected) {
  DriveWithDisk d;
  upload_and_start(*d.m, program);
  const emu::Tick slice = 10 * emu::kTicksPerMillisecond;
  emu::Tick ticks = 0;
  for (auto _ : state) {
    const emu::Tick before = d.m->now();
    d.m->run_until(before + slice);
    ticks += d.m->now() - before;
  }
  if (d.m->stopped()) state.SkipWithError(d.m->stopped()->message.c_str());
  if (d.drive.motor() != motor_expected) state.SkipWithError("motor not as expected");
  state.counters["x_real_time"] =
      benchmark::Counter(static_cast<double>(ticks) / static_cast<double>(emu::kTicksPerSecond),
                         benchmark::Counter::kIsRate);
}

void BM_DiskRead(benchmark::State& state) {
  // SEI; PCR2 $EE (SOE on, read); $1C00 = motor on, density 2 (track 18); LDX #0;
  // loop: BVC loop / CLV / LDA $1C01 / STA $0500,X / INX / JMP loop.
  run(state, {0x78, 0xA9, 0xEE, 0x8D, 0x0C, 0x1C, 0xAD, 0x00, 0x1C, 0x29, 0x9F,
              0x09, 0x44, 0x8D, 0x00, 0x1C, 0xA2, 0x00, 0x50, 0xFE, 0xB8, 0xAD,
              0x01, 0x1C, 0x9D, 0x00, 0x05, 0xE8, 0x4C, 0x12, 0x03},
      true);
}

void BM_Quiet(benchmark::State& state) {
  // SEI; loop: BIT $1800 / BPL loop. The motor stays off.
  run(state, {0x78, 0x2C, 0x00, 0x18, 0x10, 0xFB}, false);
}

long resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * 4096;
}

emu::Disk full_g64_disk() {
  // Tracks 1..42 formatted, each at its zone's density; the half-tracks between left empty.
  emu::Disk disk;
  for (int track = 1; track <= 42; ++track) {
    const int ht = 2 * track;
    std::vector<emu::SectorSpec> sectors(static_cast<std::size_t>(emu::sectors_of_track(track)));
    disk.track(ht) = emu::build_standard_track(track, '0', '1', sectors);
  }
  return disk;
}

void BM_G64Memory(benchmark::State& state) {
  const std::vector<std::uint8_t> file = emu::save_g64(full_g64_disk());
  long empty = 0, loaded = 0;
  for (auto _ : state) {
    // Freed memory handed back first, so that neither rig is built in pages already counted.
    malloc_trim(0);
    const long before = resident_bytes();
    auto empty_rig = std::make_unique<emu::Rig>(emu::RigOptions{.disk = emu::Disk{}});
    empty_rig->sleep(emu::kTicksPerMillisecond);
    empty = resident_bytes() - before;
    malloc_trim(0);
    const long before2 = resident_bytes();
    auto rig = std::make_unique<emu::Rig>(emu::RigOptions{.disk = emu::load_g64(file)});
    rig->sleep(emu::kTicksPerMillisecond);
    loaded = resident_bytes() - before2;
  }
  state.counters["g64_file_bytes"] = static_cast<double>(file.size());
  state.counters["rss_empty_rig"] = static_cast<double>(empty);
  state.counters["rss_g64_rig"] = static_cast<double>(loaded);
  state.counters["rss_g64_more"] = static_cast<double>(loaded - empty);
}

BENCHMARK(BM_DiskRead)->MinTime(0.5)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_Quiet)->MinTime(0.5)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_G64Memory)->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
