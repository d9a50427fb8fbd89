#include <cstdio>
#include <functional>
#include <map>

#include "subcommands.h"
#include "output.h"
#include "drive.h"
#include "emu/clock.h"
#include "platform.h"

namespace lab {
namespace {

// The spindle speed at which a revolution holds `bytes` byte times of 8 cells at a density.
double rpm_of(int bytes, int density) {
  const double cell_seconds = static_cast<double>(emu::kCellTicks[density]) / emu::kTicksPerSecond;
  return 60.0 / (bytes * 8 * cell_seconds);
}

}  // namespace

int run_capacity(const Common& c, const CapacityOptions& o) {
  const Common common = platform::begin(c);
  double rpm_sum = 0;
  int measured = 0;
  std::map<int, std::pair<long, int>, std::greater<>> zones;  // density: bytes summed, tracks
  {
    DriveSession session(common);
    session.require_writable("nothing measured");
    Progress progress(o.tracks.last - o.tracks.first + 1);
    for (int t = o.tracks.first; t <= o.tracks.last; ++t) {
      const int h = 2 * t;
      if (interrupted()) throw Error(kStopped, "interrupted before " + track_name(h));
      progress.working(track_name(h));
      session.seek(h);
      const int d = speed_map[t];
      session.density(d);
      const int bytes = session.capacity();
      if (bytes < 1000) {
        throw Error(kStopped, "the drive gave " + std::to_string(bytes) + " bytes at " + track_name(h) +
                                  ": no revolution measured");
      }
      const double rpm = rpm_of(bytes, d);
      rpm_sum += rpm;
      ++measured;
      zones[d].first += bytes;
      ++zones[d].second;
      char line[96];
      std::snprintf(line, sizeof line, "%s: %d bytes at density %d, %.1f rpm", track_name(h).c_str(),
                    bytes, d, rpm);
      progress.line(line);
    }
  }
  platform::end();
  for (const auto& [d, z] : zones) {
    std::printf("zone %d: %.1f bytes a revolution (mean of %d tracks)\n", d,
                static_cast<double>(z.first) / z.second, z.second);
  }
  std::printf("drive speed: %.1f rpm (mean of %d tracks)\n", rpm_sum / measured, measured);
  return kOk;
}

}  // namespace lab
