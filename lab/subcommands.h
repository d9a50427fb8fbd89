// The subcommands, and the track read that read-disk and write-disk --verify share.
#pragma once

#include <string>

#include "drive_session.h"
#include "lab.h"
#include "track_ring.h"

namespace lab {

enum class DensityMode { kZone, kMeasured };

struct ReadDiskOptions {
  std::string out;
  TrackRange tracks;
  bool halftracks = false;
  DensityMode density = DensityMode::kZone;
};

struct WriteDiskOptions {
  std::string in;
  TrackRange tracks;
  bool verify = false;
};

struct CapacityOptions {
  TrackRange tracks;
};

struct DensityMapOptions {
  std::string out;  // .png or .svg
  TrackRange tracks;
};

int run_status(const Common& common);
int run_read_disk(const Common& common, const ReadDiskOptions& options);
int run_write_disk(const Common& common, const WriteDiskOptions& options);
int run_capacity(const Common& common, const CapacityOptions& options);
int run_density_map(const Common& common, const DensityMapOptions& options);

// One track read: the head on the half-track, the density set (`density` when given, else by
// `mode`), the stream cut to one revolution. A track without a SYNC mark is not read
// (`formatted` false): the read after a SYNC mark would wait for one for ever.
struct TrackRead {
  bool formatted = false;
  int density = 0;
  Revolution revolution;
  emu::Track track;  // the revolution at its density, as a G64 holds it
  TrackReport report;
};
TrackRead read_one(DriveSession& session, int halftrack, DensityMode mode, int density = -1);

// The per-track line of a read.
std::string read_line(int halftrack, const TrackRead& r);

}  // namespace lab
