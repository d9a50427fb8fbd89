/*
 * Reads a range of tracks off a disk, saves them as one G64 image and sums up the faults found.
 * run_read_disk walks the half-tracks, read_one takes each from seek to analysis, and read_line
 * words the outcome. A track without a SYNC mark is counted but stays empty in the image. The
 * image is committed only after the last track has been read and the session has closed, so an
 * interrupted run commits nothing.
 */
#include <algorithm>
#include <cstdio>

#include "subcommands.h"
#include "drive.h"
#include "emu/disk/image.h"
#include "output.h"
#include "platform.h"

namespace lab {
namespace {

// scan_density takes up to 128 samples; fewer than this many byte periods say nothing.
constexpr int kMinScanSamples = 16;

// Integer division gives a half-track the density of the whole track below it: 36 and 37 both look
// up track 18.
int zone_density(int halftrack) { return speed_map[halftrack / 2]; }

// The density whose byte time the most periods under the head had.
int measured_density(DriveSession& s, int halftrack) {
  const std::array<int, 4> counts = s.scan();
  int total = 0;
  int best = 0;
  for (int d = 0; d < 4; ++d) {
    total += counts[static_cast<std::size_t>(d)];
    if (counts[static_cast<std::size_t>(d)] > counts[static_cast<std::size_t>(best)]) best = d;
  }
  // Too few samples fall back to the zone: counts of 3, 5, 4 and 2 make 14, under 16, so the lead
  // of density 1 is ignored. On a tie the lower density wins, since only a larger count replaces
  // best.
  return total < kMinScanSamples ? zone_density(halftrack) : best;
}

}  // namespace

TrackRead read_one(DriveSession& s, int halftrack, DensityMode mode, int density) {
  const std::string where = track_name(halftrack);
  TrackRead r;
  s.seek(halftrack);
  r.density = density >= 0 ? density : zone_density(halftrack);
  s.density(r.density);
  if (s.probe() == Probe::kNoSync) return r;
  r.formatted = true;
  // A density passed in by the caller overrides either mode; write-disk uses this to read back at
  // the density it wrote.
  if (density < 0 && mode == DensityMode::kMeasured) {
    const int d = measured_density(s, halftrack);
    if (d != r.density) s.density(d);
    r.density = d;
  }
  r.revolution = one_revolution(s.read_track(where), r.density);
  r.track = emu::Track::from_bytes(r.revolution.bytes, r.density);
  r.report = analyse(r.track);
  return r;
}

std::string read_line(int halftrack, const TrackRead& r) {
  std::string line = track_name(halftrack) + ": ";
  if (!r.formatted) return line + "no SYNC mark, nothing to read";
  const TrackReport& t = r.report;
  char buf[160];
  std::snprintf(
      buf, sizeof buf,
      "%zu bytes, %d SYNC marks, %d sectors, %d header faults, %d data faults, density %d%s",
      t.bytes, t.syncs, t.sectors, t.header_faults, t.data_faults, r.density,
      r.revolution.by_header ? "" : " (no header came round: cut at the nominal length)");
  return line + buf;
}

int run_read_disk(const Common& c, const ReadDiskOptions& o) {
  OutputFile out(o.out);  // fails now, not after the disk, when the folder takes no file
  const Common common = platform::begin(c);
  emu::Disk disk;
  int tracks = 0, sectors = 0, header_faults = 0, data_faults = 0, unformatted = 0;
  {
    DriveSession session(common);
    const int step = o.halftracks ? 1 : 2;
    // Half-track numbers are twice the track's: tracks 1 to 35 give 2 to 70, which is 35 reads in
    // steps of 2 or 69 in steps of 1.
    const int first = 2 * o.tracks.first;
    const int last = 2 * o.tracks.last;
    Progress progress((last - first) / step + 1);
    for (int h = first; h <= last; h += step) {
      if (interrupted()) throw Error(kStopped, "interrupted before " + track_name(h));
      progress.working(track_name(h));
      const TrackRead r = read_one(session, h, o.density);
      progress.line(read_line(h, r));
      ++tracks;
      if (!r.formatted) {
        ++unformatted;
        continue;
      }
      disk.track(h) = r.track;
      sectors += r.report.sectors;
      header_faults += r.report.header_faults;
      data_faults += r.report.data_faults;
    }
  }
  platform::end();
  out.commit(emu::save_g64(disk));
  std::printf(
      "%d tracks read (%d without a SYNC mark): %d sectors, %d header faults, %d data faults; "
      "written to %s\n",
      tracks, unformatted, sectors, header_faults, data_faults, o.out.c_str());
  return header_faults + data_faults > 0 ? kFaults : kOk;
}

}  // namespace lab
