// Reading a whole disk through the full SRQ program on a 1571 rig: for each of the 35 tracks
// of a D64, a step to it, select_density at the host's density for it and a track read with
// command 4 (start byte, 8,192 stream bytes, acknowledge byte), all through the host drive
// module. Wall time per disk is the benchmark's time; the rig time the same disk takes is
// the counter rig_seconds (a real 1571 needs about 35 x 213 ms for the streams alone, plus the
// steps and the calls' start-up).
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "drive.h"
#include "emu/disk/image.h"
#include "emu/rig.h"

namespace {

void BM_ReadD64Through1571Srq(benchmark::State& state) {
  std::vector<std::uint8_t> image = emu::blank_d64("PERF", 'P', 'F');
  for (std::size_t i = 0; i < image.size(); ++i) image[i] ^= static_cast<std::uint8_t>(i * 37);
  emu::RigOptions o;
  o.disk = emu::load_d64(image);
  emu::Rig rig(o);
  emu::set_current_rig(&rig);
  drivetype = 1571;
  use_floppycode_srq = 1;
  if (cbm_driver_open_ex(&fd, cbm_adapter) != 0 || upload_code(fd, drive) != 0) {
    state.SkipWithError("no rig");
    return;
  }
  static const unsigned char kStart[] = {'M', '-', 'E', 0x00, 0x03};
  cbm_exec_command(fd, drive, kStart, sizeof kStart);
  burst_read(fd);
  motor_on(fd);
  std::vector<unsigned char> stream(8192);
  emu::Tick rig_ticks = 0;
  int disks = 0;
  for (auto _ : state) {
    const emu::Tick before = rig.now();
    for (int track = 1; track <= 35; ++track) {
      step_to_halftrack(fd, 2 * track);
      set_density(fd, speed_map[track]);
      send_vesk_cmd(fd, 4, nullptr, 0);
      burst_read(fd);
      if (burst_read_track(fd, stream.data(), 8192) != 8192)
        state.SkipWithError("track read failed");
    }
    step_to_halftrack(fd, 36);
    rig_ticks += rig.now() - before;
    ++disks;
  }
  state.counters["rig_seconds"] =
      static_cast<double>(rig_ticks) / static_cast<double>(emu::kTicksPerSecond) / disks;
  cbm_driver_close(fd);
  emu::set_current_rig(nullptr);
}
BENCHMARK(BM_ReadD64Through1571Srq)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
