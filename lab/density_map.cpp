// density-map: map_track_density of the index-hole programs over each track, one line per
// track with the codes it saw, and the whole as a picture.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <stdexcept>
#include <utility>

#include "density_picture.h"
#include "drive.h"
#include "output.h"
#include "platform.h"
#include "subcommands.h"

namespace lab {
namespace {

// Compares the last four characters in lower case, so "MAP.PNG" gives kPng. A name shorter than
// four leaves the ending empty and ends in the usage error.
picture::Format format_of(const std::string& out) {
  std::string ending = out.size() >= 4 ? out.substr(out.size() - 4) : "";
  std::transform(ending.begin(), ending.end(), ending.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  if (ending == ".png") return picture::Format::kPng;
  if (ending == ".svg") return picture::Format::kSvg;
  throw Error(kUsage, "--out " + out + ": the picture is a PNG or an SVG file (.png or .svg)");
}

// "track 18: codes 3 x6890, 4 x2; 38 gaps": the codes by how often they came.
std::string density_line(const TrackMap& m) {
  std::map<int, int> seen;
  int gaps = 0;
  for (const std::uint8_t c : m.codes) {
    if (c == kMapGap) {
      ++gaps;
    } else {
      ++seen[c];
    }
  }
  // The map hands over its codes in ascending order and the stable sort keeps that order among
  // equal counts: 2 x5 comes before 3 x5.
  std::vector<std::pair<int, int>> by_count(seen.begin(), seen.end());
  std::stable_sort(by_count.begin(), by_count.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  std::string line = track_name(2 * m.track) + ": codes";
  if (by_count.empty()) line += " none";
  for (std::size_t i = 0; i < by_count.size(); ++i) {
    line += (i ? ", " : " ") + std::to_string(by_count[i].first) + " x" +
            std::to_string(by_count[i].second);
  }
  return line + "; " + std::to_string(gaps) + " gaps";
}

}  // namespace

int run_density_map(const Common& given, const DensityMapOptions& o) {
  // Settled before the session opens, so a wrong ending is refused without starting the drive.
  const picture::Format format = format_of(o.out);
  Common c = given;
  // Makes DriveSession load an index-hole program; with the SRQ link its constructor throws a
  // usage error instead.
  c.index_hole = true;
  OutputFile out(o.out);
  const Common common = platform::begin(c);
  std::vector<TrackMap> maps;
  {
    // The block ends the session before platform::end() and the drawing: its destructor stops the
    // motor, returns the drive to its DOS and closes the driver.
    DriveSession session(common);
    if (!session.index_sensor_on()) {
      // index_sensor_on() enables the sensor before it probes, so a failed probe still leaves it
      // enabled and it has to be switched off here.
      session.index_sensor_off();
      throw Error(kNoDrive, "no index hole seen at device " + std::to_string(common.device) +
                                ": density-map needs a drive with the index-hole sensor fitted");
    }
    std::printf("density map through the drive program %s, index hole seen\n",
                session.program().c_str());
    Progress progress(o.tracks.last - o.tracks.first + 1);
    for (int t = o.tracks.first; t <= o.tracks.last; ++t) {
      const int h = 2 * t;
      if (interrupted()) throw Error(kStopped, "interrupted before " + track_name(h));
      progress.working(track_name(h));
      session.seek(h);
      session.density(speed_map[t]);
      maps.push_back({t, session.map_density(track_name(h))});
      progress.line(density_line(maps.back()));
    }
    session.index_sensor_off();
  }
  platform::end();
  try {
    out.commit(draw_density_map(maps, format));
  } catch (const std::runtime_error& e) {
    // An Error already carries its own exit status and passes unchanged; any other runtime_error,
    // such as a Cairo failure while drawing, becomes kOutput.
    if (dynamic_cast<const Error*>(&e)) throw;
    throw Error(kOutput, e.what());
  }
  return kOk;
}

}  // namespace lab
