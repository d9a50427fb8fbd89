// machine_trace [--unobserved] MODE FILE: runs one scenario on a rig with an observer on the
// drive and writes what the drive did, in order, as fixed-size little-endian records:
//   'A' kind addr value tick   a bus access (kind 0 CPU read, 1 CPU write, 2/3 DOS read/write)
//   'E' source tick            an event carried out (source as MachineObserver numbers them)
//   'S' from to                idle-loop passes skipped
//   'L' low tick               a change of the bus lines (1 bits = lines low)
// MODE: kestrum (the kestrum-emu run: a 1571 at device 8, the SRQ test program), track1541 /
// track1571 (the parallel program reading track 18 of a blank disk and track 5 of an image
// with distinct data, with the index sensor fitted), or disk1541 / disk1571 (the same program
// reading all 35 tracks of that image, each at its own density).
// With --unobserved no observer is set, so that the CPU runs its instructions back to back as
// it does in every real use (an observer makes it step one instruction at a time and see every
// access); the file then holds the 'L' records, a record
//   'D' length bytes            each track stream read (length a 32-bit count)
// per stream, and a last record
//   'T' tick cycles             the rig's tick and the drive's cycle count at the end.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "drive.h"
#include "emu/disk/gcr.h"
#include "emu/disk/image.h"
#include "emu/rig.h"
#include "tests/support/program_start.h"

#define main kestrum_main
#include "kestrum/main.cpp"
#undef main

namespace {

class Recorder final : public emu::MachineObserver {
 public:
  void on_access(emu::Tick tick, Access kind, std::uint16_t addr, std::uint8_t value) override {
    put('A');
    put(static_cast<std::uint8_t>(kind));
    put16(addr);
    put(value);
    put64(tick);
  }
  void on_event(emu::Tick tick, int source) override {
    put('E');
    put(static_cast<std::uint8_t>(source));
    put64(tick);
  }
  void on_idle_skip(emu::Tick from, emu::Tick to) override {
    put('S');
    put64(from);
    put64(to);
  }
  void lines(const std::vector<emu::LineChange>& changes) {
    for (const emu::LineChange& c : changes) {
      put('L');
      put(c.low);
      put64(c.tick);
    }
  }
  void stream(const std::vector<unsigned char>& bytes) {
    put('D');
    for (int i = 0; i < 4; ++i) put(static_cast<std::uint8_t>(bytes.size() >> (8 * i)));
    out_.insert(out_.end(), bytes.begin(), bytes.end());
  }
  void end(std::uint64_t tick, std::uint64_t cycles) {
    put('T');
    put64(tick);
    put64(cycles);
  }
  const std::vector<std::uint8_t>& bytes() const { return out_; }

 private:
  void put(std::uint8_t b) { out_.push_back(b); }
  void put16(std::uint16_t v) {
    put(static_cast<std::uint8_t>(v));
    put(static_cast<std::uint8_t>(v >> 8));
  }
  void put64(std::uint64_t v) {
    for (int i = 0; i < 8; ++i) put(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  std::vector<std::uint8_t> out_;
};

Recorder g_recorder;
emu::Rig* g_rig = nullptr;
const char* g_file = nullptr;
bool g_observed = true;

void write_trace() {
  g_rig->drive().set_observer(nullptr);
  g_recorder.lines(g_rig->line_changes());
  if (!g_observed) g_recorder.end(g_rig->now(), g_rig->drive().cycles());
  std::FILE* f = std::fopen(g_file, "wb");
  if (!f) return;
  std::fwrite(g_recorder.bytes().data(), 1, g_recorder.bytes().size(), f);
  std::fclose(f);
  std::fprintf(stderr, "machine_trace: %zu bytes, drive at tick %llu\n", g_recorder.bytes().size(),
               static_cast<unsigned long long>(g_rig->now()));
}

emu::Rig* make_rig(emu::RigOptions options) {
  auto* rig = new emu::Rig(std::move(options));  // lives until the exit handlers have run
  emu::set_current_rig(rig);
  rig->record_lines(true);
  if (g_observed) rig->drive().set_observer(&g_recorder);
  g_rig = rig;
  std::atexit(write_trace);  // runs after kestrum's own exit handler
  return rig;
}

int track_reads(emu::DriveModel model, bool whole_disk) {
  std::vector<std::uint8_t> image = emu::blank_d64("TRACKS", 'K', 'T');
  for (int track = 1; track <= 35; ++track) {
    if (!whole_disk && track != 5) continue;
    for (int s = 0; s < emu::sectors_of_track(track); ++s) {
      for (int i = 0; i < 256; ++i)
        image[emu::d64_offset(track, s) + i] =
            static_cast<std::uint8_t>(track * 31 + s * 7 + i * 13);
    }
  }
  emu::RigOptions o;
  o.model = model;
  o.index_sensor_fitted = true;
  o.disk = emu::load_d64(image);
  make_rig(std::move(o));
  drivetype = model == emu::DriveModel::k1541 ? 1541 : 1571;
  use_floppycode_srq = 0;
  use_floppycode_ihs = 0;
  if (!testsupport::open_and_start_program()) return 2;
  motor_on(fd);
  std::vector<unsigned char> bytes(8192);
  std::vector<int> tracks = {18, 5};
  if (whole_disk) {
    tracks.clear();
    for (int track = 1; track <= 35; ++track) tracks.push_back(track);
  }
  for (int track : tracks) {
    step_to_halftrack(fd, track * 2);
    set_density(fd, static_cast<unsigned char>(emu::zone_of_track(track)));
    send_vesk_cmd(fd, CMD_READ_TRACK_SYNC, nullptr, 0);
    std::printf("\ntrack %d: start %d", track, burst_read(fd));
    const int moved = burst_read_track(fd, bytes.data(), static_cast<unsigned>(bytes.size()));
    std::printf(" moved %d first %02x\n", moved, bytes[0]);
    if (!g_observed) g_recorder.stream(bytes);
  }
  cbm_driver_close(fd);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int arg = 1;
  if (argc == 4 && std::strcmp(argv[1], "--unobserved") == 0) {
    g_observed = false;
    arg = 2;
  }
  if (argc - arg != 2) {
    std::fprintf(stderr,
                 "usage: machine_trace [--unobserved] "
                 "kestrum|track1541|track1571|disk1541|disk1571 FILE\n");
    return 2;
  }
  const std::string mode = argv[arg];
  g_file = argv[arg + 1];
  if (mode == "kestrum") {
    make_rig({});
    return kestrum_main();
  }
  if (mode == "track1541") return track_reads(emu::DriveModel::k1541, false);
  if (mode == "track1571") return track_reads(emu::DriveModel::k1571, false);
  if (mode == "disk1541") return track_reads(emu::DriveModel::k1541, true);
  if (mode == "disk1571") return track_reads(emu::DriveModel::k1571, true);
  std::fprintf(stderr, "machine_trace: unknown mode %s\n", mode.c_str());
  return 2;
}
