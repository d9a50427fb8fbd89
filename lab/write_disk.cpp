/*
 * Writes the tracks of a disk image to a disk and, when asked, reads each one back to compare its
 * sectors. run_write_disk loads the image before it opens the drive, and check_writable goes
 * through the whole range before the first track is written, so a bad image or an unwritable byte
 * ends the run before any track write. Each track is then fitted to the measured length of a
 * revolution, written and, with verify, read again through read_one.
 */
#include <cstdio>
#include <map>

#include "subcommands.h"
#include "output.h"
#include "emu/disk/image.h"
#include "platform.h"

namespace lab {
namespace {

emu::Disk load_input(const std::string& path) {
  try {
    return emu::load_image_file(path);
  } catch (const emu::DiskImageError& e) {
    throw Error(kBadImage, path + ": " + e.what());
  }
}

// Refuses, before anything is written, a track the program would not write as it is.
void check_writable(const emu::Disk& disk, const WriteDiskOptions& o, Link link, int model) {
  for (int t = o.tracks.first; t <= o.tracks.last; ++t) {
    const emu::Track& track = disk.track(2 * t);
    // Rounded up so that a last partial byte is checked too: 12 bits make 2 bytes. The copy into
    // the ring in run_write_disk rounds the same way, and the two must agree.
    const std::size_t length = (track.bit_count + 7) / 8;
    const long at = unwritable_byte({track.bytes.data(), length}, link, model);
    if (at >= 0) {
      char value[8];
      std::snprintf(value, sizeof value, "$%02X", track.bytes[static_cast<std::size_t>(at)]);
      throw Error(kBadImage, o.in + ": " + track_name(2 * t) + " holds " + value + " at byte " +
                                 std::to_string(at) + ", which the " + program_for(model, link) +
                                 " program cannot write: " + write_rules(link, model));
    }
  }
}

}  // namespace

int run_write_disk(const Common& c, const WriteDiskOptions& o) {
  const emu::Disk image = load_input(o.in);
  const Common common = platform::begin(c);
  int written = 0, differing = 0, too_long = 0;
  {
    DriveSession session(common);
    check_writable(image, o, session.link(), session.model());
    session.require_writable("nothing written");
    std::map<int, int> capacity;  // bytes a revolution holds, per density, measured once
    Progress progress(o.tracks.last - o.tracks.first + 1);
    for (int t = o.tracks.first; t <= o.tracks.last; ++t) {
      const int h = 2 * t;
      const std::string where = track_name(h);
      if (interrupted()) throw Error(kStopped, "interrupted before " + where);
      progress.working(where);
      const emu::Track& source = image.track(h);
      // The old contents of such a track remain on the disk, and it counts neither as written nor
      // in the verify.
      if (source.empty()) {
        progress.line(where + ": empty in the image, left as it is");
        continue;
      }
      session.seek(h);
      session.density(source.density);
      // The capacity call is given no density, so the seek and density calls must come first;
      // later tracks of the same density reuse the figure.
      auto held = capacity.find(source.density);
      if (held == capacity.end())
        held = capacity.emplace(source.density, session.capacity(where)).first;
      std::vector<std::uint8_t> ring(
          source.bytes.begin(),
          source.bytes.begin() + static_cast<std::ptrdiff_t>((source.bit_count + 7) / 8));
      // With 7,700 bytes held the target is 7,696: a ring of 7,720 ending in 10 gap bytes gives up
      // 9, and over is 15.
      const std::size_t over = fit_to_revolution(ring, static_cast<std::size_t>(held->second));
      session.write_track(ring, where);
      ++written;
      std::string line = where + ": " + std::to_string(ring.size()) + " bytes written at density " +
                         std::to_string(source.density) + " (a revolution holds " +
                         std::to_string(held->second) + ")";
      if (over > 0) {
        ++too_long;
        line += ", " + std::to_string(over) + " bytes too long: the end overwrote the start";
      }
      if (o.verify) {
        // Only sectors that are good in the image are expected back, so ones already faulty there
        // do not count as differing: 21 wanted and 19 equal adds 2.
        const std::map<int, emu::SectorData> want = good_sectors(source);
        const TrackRead back = read_one(session, h, DensityMode::kZone, source.density);
        const std::map<int, emu::SectorData> got = good_sectors(back.track);
        int same = 0;
        for (const auto& [sector, data] : want) {
          const auto g = got.find(sector);
          if (g != got.end() && g->second == data) ++same;
        }
        differing += static_cast<int>(want.size()) - same;
        line += ", verified " + std::to_string(same) + " of " + std::to_string(want.size()) +
                " sectors";
      }
      progress.line(line);
    }
  }
  platform::end();
  std::printf("%d tracks written from %s", written, o.in.c_str());
  if (o.verify) std::printf(", %d sectors differ", differing);
  if (too_long > 0) std::printf(", %d tracks too long for a revolution", too_long);
  std::printf("\n");
  return differing + too_long > 0 ? kFaults : kOk;
}

}  // namespace lab
