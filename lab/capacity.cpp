/*
 * Measures the bytes in one revolution of each track in a range and derives the drive's speed from
 * them. Tracks are reported while the session is open; the means per density and the overall speed
 * follow once it has closed.
 */
#include <cstdio>
#include <functional>
#include <map>

#include "subcommands.h"
#include "output.h"
#include "drive.h"
#include "platform.h"

namespace lab {

int run_capacity(const Common& c, const CapacityOptions& o) {
  const Common common = platform::begin(c);
  double rpm_sum = 0;
  int measured = 0;
  std::map<int, std::pair<long, int>, std::greater<>> zones;  // density: bytes summed, tracks
  {
    DriveSession session(common);
    // The capacity measurement writes to the track, so a covered notch must end the run before the
    // first seek.
    session.require_writable("nothing measured");
    Progress progress(o.tracks.last - o.tracks.first + 1);
    for (int t = o.tracks.first; t <= o.tracks.last; ++t) {
      const int h = 2 * t;
      if (interrupted()) throw Error(kStopped, "interrupted before " + track_name(h));
      progress.working(track_name(h));
      session.seek(h);
      const int d = speed_map[t];
      session.density(d);
      const int bytes = session.capacity(track_name(h));
      // At density 3 a byte lasts 26 µs, so 7,692 bytes take 0.2 s: 300 rpm.
      const double rpm = rpm_of(bytes, d);
      rpm_sum += rpm;
      ++measured;
      zones[d].first += bytes;
      ++zones[d].second;
      char line[96];
      std::snprintf(line, sizeof line, "%s: %d bytes at density %d, %.1f rpm",
                    track_name(h).c_str(), bytes, d, rpm);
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
