// Reads track 18 of an emulated 1541 through the parallel drive program and prints what its
// sectors decode to. Usage: read_track [IMAGE.d64|IMAGE.g64] (a blank formatted disk if none).
#include <cstdio>
#include <exception>
#include <vector>

#include "drive.h"
#include "emu/disk/gcr.h"
#include "emu/disk/image.h"
#include "emu/rig.h"

int main(int argc, char** argv) {
  emu::RigOptions options;
  options.model = emu::DriveModel::k1541;
  try {
    if (argc > 1) options.disk = emu::load_image_file(argv[1]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "read_track: %s\n", e.what());
    return 2;
  }
  emu::Rig rig(options);
  emu::set_current_rig(&rig);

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

  // 8,192 bytes are more than a revolution: every sector comes round once at least.
  int good = 0;
  bool seen[21] = {};
  for (const emu::DecodedSector& s : emu::decode_track(emu::Track::from_bytes(stream, speed_map[18]))) {
    if (s.track == 18 && s.sector < 21 && s.header_checksum_ok && s.has_data && s.data_checksum_ok &&
        !seen[s.sector]) {
      seen[s.sector] = true;
      ++good;
    }
  }
  std::printf("track 18: %d sectors read\n", good);
  return good == emu::sectors_of_track(18) ? 0 : 1;
}
