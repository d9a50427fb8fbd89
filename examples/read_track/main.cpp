// Reads track 18 of an emulated 1541 through the parallel drive program and prints what its
// sectors decode to.
//   read_track [--trace-cpu FILE] [IMAGE.d64|IMAGE.g64]
// (a blank formatted disk without an image). --trace-cpu writes one line per instruction of
// the drive's CPU, named by the drive program's labels, which the package installs.
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "drive.h"
#include "emu/disk/gcr.h"
#include "emu/disk/image.h"
#include "emu/rig.h"
#include "emu/trace/recorders.h"

int main(int argc, char** argv) {
  emu::RigOptions options;
  options.model = emu::DriveModel::k1541;
  emu::trace::RecorderOptions recording;
  int arg = 1;
  if (argc > arg + 1 && std::string(argv[arg]) == "--trace-cpu") {
    recording.cpu_trace = argv[arg + 1];
    recording.cpu.programs_dir = emu::trace::drive_programs_dir();
    arg += 2;
  }
  try {
    if (argc > arg) options.disk = emu::load_image_file(argv[arg]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "read_track: %s\n", e.what());
    return 2;
  }
  emu::Rig rig(options);
  emu::set_current_rig(&rig);
  std::unique_ptr<emu::trace::Recorders> recorders;
  try {
    if (recording.any()) recorders = std::make_unique<emu::trace::Recorders>(rig, recording);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "read_track: %s\n", e.what());
    return 2;
  }

  // The drive module's settings: the parallel cable, and the model from identification.
  use_floppycode_srq = 0;
  override_srq = 1;
  if (cbm_driver_open_ex(&fd, cbm_adapter) != 0 || !init_floppy(fd, drive, 0)) {
    std::fprintf(stderr, "read_track: the drive did not come up\n");
    return 1;
  }
  motor_on(fd);
  step_to_halftrack(fd, 36);
  set_density(fd, static_cast<unsigned char>(speed_map[18]));

  // Command 4 (read after a SYNC mark): the start byte, then 8,192 track bytes.
  std::vector<unsigned char> stream(8192);
  send_vesk_cmd(fd, 4, nullptr, 0);
  burst_read(fd);
  if (burst_read_track(fd, stream.data(), static_cast<unsigned>(stream.size())) == 0) {
    std::fprintf(stderr, "read_track: the track read timed out\n");
    return 1;
  }
  send_vesk_cmd(fd, 2, nullptr, 0);  // the drive program back to the DOS
  cbm_driver_close(fd);
  if (recorders) recorders->finish();

  // 8,192 bytes are more than a revolution: every sector comes round once at least.
  int good = 0;
  bool seen[21] = {};
  for (const emu::DecodedSector& s :
       emu::decode_track(emu::Track::from_bytes(stream, speed_map[18]))) {
    if (s.track == 18 && s.sector < 21 && s.header_checksum_ok && s.has_data &&
        s.data_checksum_ok && !seen[s.sector]) {
      seen[s.sector] = true;
      ++good;
    }
  }
  std::printf("track 18: %d sectors read\n", good);
  return good == emu::sectors_of_track(18) ? 0 : 1;
}
