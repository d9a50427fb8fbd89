// rig_count LOAD: runs one load of the rig once and prints the emulated drive cycles it took,
// its rig time and its wall time, for perf/callgrind.sh to divide host instructions by. The
// part measured runs inside measured_run (callgrind's --toggle-collect names it), so that
// set-up and bring-up stay out of the count where a load has them.
//   kestrum       the kestrum-emu run, whole (a 1571 at device 8, the SRQ test program)
//   read1541      35 tracks read through the parallel program on a 1541 or a 1571 with the
//   read1571      drive module's calls (stepped to, density set, 8,192 bytes after SYNC)
//   poll-bit1800  a 1571 at 2 MHz polling VIA1 port B (BIT $1800 / BPL), 200 ms
//   poll-cia      the same polling the CIA's interrupt flags (BIT $400D / BPL), 200 ms
//   poll-via      the same waiting for each rise of VIA2's timer 1 flag, masked (LDA $1C0D /
//                 AND #$40 / BEQ), clearing it and waiting again, 200 ms
//   cpu           the CPU alone on a flat RAM bus: the 6502 functional test to its success trap
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "emu/disk/image.h"
#include "emu/cpu/flat_ram_bus.h"
#include "emu/cpu/functional_test_runner.h"
#include "emu/iec/iec_bus.h"
#include "emu/machine/machine.h"
#include "emu/rig.h"
#include "tests/support/program_start.h"

#define main kestrum_main
#include "kestrum/main.cpp"
#undef main

namespace {

using Clock = std::chrono::steady_clock;

std::uint64_t g_cycles = 0;
double g_rig_seconds = 0;
Clock::time_point g_start = Clock::now();
emu::Rig* g_rig = nullptr;

void print_result() {
  const double wall = std::chrono::duration<double>(Clock::now() - g_start).count();
  std::fprintf(stderr, "rig_count: drive_cycles %llu rig_seconds %.6f wall_seconds %.6f\n",
               static_cast<unsigned long long>(g_cycles), g_rig_seconds, wall);
}

}  // namespace

// Outside the anonymous namespace, so that its name is plain for --toggle-collect.
[[gnu::noinline]] void measured_run(const std::function<void()>& load) { load(); }

namespace {

// The kestrum run ends in exit(): the count is taken in an exit handler registered before
// kestrum's own, so that it runs after them.
void kestrum_done() {
  g_cycles = g_rig->drive().cycles();
  g_rig_seconds = static_cast<double>(g_rig->now()) / emu::kTicksPerSecond;
  print_result();
}

int kestrum_run() {
  auto* rig = new emu::Rig(emu::RigOptions{});  // lives until the exit handlers have run
  emu::set_current_rig(rig);
  g_rig = rig;
  std::atexit(kestrum_done);
  int status = 0;
  measured_run([&] { status = kestrum_main(); });
  return status;
}

// The drive module's calls, as machine_trace's track reads make them: the parallel program
// uploaded and started, then for each of the 35 tracks a step to it, its zone's density and
// a read after a SYNC mark of 8,192 bytes. The disk is a D64 with distinct data on every
// sector. Only the 35 reads are measured.
int read_tracks(emu::DriveModel model) {
  std::vector<std::uint8_t> image = emu::blank_d64("TRACKS", 'K', 'T');
  for (std::size_t i = 0; i < image.size(); ++i) image[i] ^= static_cast<std::uint8_t>(i * 37);
  emu::RigOptions o;
  o.model = model;
  o.disk = emu::load_d64(image);
  auto rig = std::make_unique<emu::Rig>(std::move(o));
  emu::set_current_rig(rig.get());
  drivetype = model == emu::DriveModel::k1541 ? 1541 : 1571;
  use_floppycode_srq = 0;
  use_floppycode_ihs = 0;
  if (!testsupport::open_and_start_program()) return 1;
  motor_on(fd);
  const std::uint64_t c0 = rig->drive().cycles();
  const emu::Tick t0 = rig->now();
  g_start = Clock::now();
  std::vector<unsigned char> bytes(8192);
  int moved = 0;
  measured_run([&] {
    for (int track = 1; track <= 35; ++track) {
      step_to_halftrack(fd, 2 * track);
      set_density(fd, speed_map[track]);
      send_vesk_cmd(fd, CMD_READ_TRACK_SYNC, nullptr, 0);
      burst_read(fd);
      const int n = burst_read_track(fd, bytes.data(), static_cast<unsigned>(bytes.size()));
      if (n != static_cast<int>(bytes.size()))
        std::fprintf(stderr, "rig_count: short read: track %d gave %d bytes\n", track, n);
      moved += n;
    }
  });
  g_cycles = rig->drive().cycles() - c0;
  g_rig_seconds = static_cast<double>(rig->now() - t0) / emu::kTicksPerSecond;
  print_result();
  cbm_driver_close(fd);
  emu::set_current_rig(nullptr);
  // A short read is said (the cycles counted are still the drive's), not taken as a failure
  // of the measure; no byte at all is.
  if (moved != 35 * 8192)
    std::fprintf(stderr, "rig_count: short read: %d of %d bytes\n", moved, 35 * 8192);
  return moved > 0 ? 0 : 1;
}

void command(emu::Machine& m, const std::vector<std::uint8_t>& bytes) { m.dos().command(bytes); }

// SEI and a poll loop at $0300 on a 1571 at 2 MHz, as perf_machine runs it.
int poll(const std::vector<std::uint8_t>& loop) {
  emu::IecBus bus;
  emu::Machine m(emu::DriveModel::k1571, bus);
  const std::string mode = "U0>M1";
  command(m, std::vector<std::uint8_t>(mode.begin(), mode.end()));
  std::vector<std::uint8_t> cmd = {'M',  '-',  'W',
                                   0x00, 0x03, static_cast<std::uint8_t>(loop.size())};
  cmd.insert(cmd.end(), loop.begin(), loop.end());
  command(m, cmd);
  command(m, {'M', '-', 'E', 0x00, 0x03});
  const std::uint64_t c0 = m.cycles();
  const emu::Tick t0 = m.now();
  g_start = Clock::now();
  measured_run([&] {
    for (int i = 0; i < 20; ++i) m.run_until(m.now() + 10 * emu::kTicksPerMillisecond);
  });
  g_cycles = m.cycles() - c0;
  g_rig_seconds = static_cast<double>(m.now() - t0) / emu::kTicksPerSecond;
  print_result();
  if (m.stopped() || !m.fast()) {
    std::fprintf(stderr, "rig_count: the poll loop did not run at 2 MHz\n");
    return 1;
  }
  return 0;
}

// SEI; VIA2's interrupts masked; loop: LDA $1C0D / AND #$40 / BEQ loop; LDA $1C04 (clears
// the flag); JMP loop: timer 1 free-running as the DOS leaves it, its flag polled.
const std::vector<std::uint8_t> kViaTimerWait = {0x78, 0xA9, 0x7F, 0x8D, 0x0E, 0x1C, 0xAD,
                                                 0x0D, 0x1C, 0x29, 0x40, 0xF0, 0xF9, 0xAD,
                                                 0x04, 0x1C, 0x4C, 0x06, 0x03};

int functional_test() {
  const auto image =
      std::filesystem::path(KESTRUM_TESTDATA_DIR) / "6502/dormann/6502_functional_test.bin";
  auto bus = std::make_unique<emu::FlatRamBus>();
  emu::load_memory_image(image, *bus);
  emu::TrapResult result{};
  g_start = Clock::now();
  measured_run([&] { result = emu::run_to_trap(*bus, 0x0400, 200'000'000); });
  g_cycles = bus->cycles();
  g_rig_seconds = static_cast<double>(g_cycles) / 1.0e6;
  print_result();
  return result.trapped && result.pc == 0x3469 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string load = argc == 2 ? argv[1] : "";
  if (load == "kestrum") return kestrum_run();
  if (load == "read1541") return read_tracks(emu::DriveModel::k1541);
  if (load == "read1571") return read_tracks(emu::DriveModel::k1571);
  if (load == "poll-bit1800") return poll({0x78, 0x2C, 0x00, 0x18, 0x10, 0xFB});
  if (load == "poll-cia") return poll({0x78, 0x2C, 0x0D, 0x40, 0x10, 0xFB});
  if (load == "poll-via") return poll(kViaTimerWait);
  if (load == "cpu") return functional_test();
  std::fprintf(stderr,
               "usage: rig_count kestrum|read1541|read1571|poll-bit1800|poll-cia|poll-via|cpu\n");
  return 2;
}
