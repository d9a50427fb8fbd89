// A drive brought up for the lab: the bus driver open, the drive identified (or its model
// given), the full drive program of the chosen link uploaded, started and its link tested;
// and the track exchanges of that program. Everything goes through the host drive module.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "lab.h"

namespace lab {

inline constexpr std::size_t kStreamBytes = 8192;  // one track read: 32 pages
inline constexpr std::uint8_t kFiller = 0xFF;      // sent for a window without a byte
inline constexpr std::uint8_t kMapGap = 0xFF;      // map_track_density: a gap (a SYNC mark)
inline constexpr std::uint8_t kMapEnd = 0x55;      // map_track_density: the stream's end

// What probe_track found under the head.
enum class Probe { kData, kNoSync, kNoBytes };

class DriveSession {
 public:
  // Opens the driver and brings the drive up; throws Error(kNoDrive) or Error(kUsage) (also
  // from the build's check once the program runs, platform::drive_started).
  explicit DriveSession(const Common& common);
  // Motor off, the drive program back to the DOS, the driver closed.
  ~DriveSession();
  DriveSession(const DriveSession&) = delete;
  DriveSession& operator=(const DriveSession&) = delete;

  int model() const { return model_; }
  Link link() const { return link_; }
  const std::string& program() const { return program_; }

  void seek(int halftrack);
  void density(int density);  // bit rate and the read loop's timing
  Probe probe();
  // Byte periods of about 26, 28, 30 and 32 cycles counted under the head, as the densities
  // 3, 2, 1 and 0 they stand for: entry d is the count for density d.
  std::array<int, 4> scan();
  // The stream of one track read (after a SYNC mark on the parallel programs, at once on the
  // SRQ program); throws Error(kStopped) naming `where` when the transfer times out.
  std::vector<std::uint8_t> read_track(const std::string& where);
  // Writes the bytes from where the head is, without index or SYNC wait. The caller has
  // checked them with unwritable_byte().
  void write_track(std::span<const std::uint8_t> bytes, const std::string& where);
  // measure_capacity: the bytes the track under the head holds at the density in force,
  // checked with check_capacity. Overwrites the track.
  int capacity(const std::string& where);
  // The index-hole programs: bit 3 of $1C00 made the sensor's input, and whether it falls
  // within about two revolutions (probe_index_sensor); and back to the LED output.
  bool index_sensor_on();
  void index_sensor_off();
  // map_track_density over the track under the head: a density code (0-5) for every byte of
  // one revolution but the first after each gap, $FF for each gap, without its end byte $55.
  // Throws Error(kStopped) naming `where` when no end byte came.
  std::vector<std::uint8_t> map_density(const std::string& where);
  // Throws Error(kOutput) naming `what` when the disk's write-protect notch is covered: the
  // drive programs write without looking at the sensor, and nothing would reach the disk.
  void require_writable(const std::string& what);

 private:
  void close();
  int model_ = 0;
  int density_ = 0;
  Link link_ = Link::kParallel;
  std::string program_;
};

// measure_capacity writes 8,192 bytes of $55 and a SYNC mark of 5 from where the head is, then
// counts byte times from the mark until it comes round again. It sees a revolution only while
// one is shorter than that written stretch: on a longer one the old track survives between the
// mark's end and the stretch's start, and the count stops at the old track's first SYNC mark
// there (a count far too short for a revolution), or, when that piece holds none, takes it in
// by chance.
inline constexpr int kCapacityWritten = 8192 + 5;
// A count this close to the written length may have run into the stretch's start.
inline constexpr int kCapacityNearWritten = 8;
// No drive turns this fast: a count that would mean a faster spindle is a mark of the old
// track.
inline constexpr double kCapacityFastestRpm = 400.0;

// The spindle speed at which a revolution holds `bytes` byte times (8 cells) at a density.
double rpm_of(int bytes, int density);
// The speed below which a revolution at the density is longer than the written stretch.
inline double slowest_capacity_rpm(int density) { return rpm_of(kCapacityWritten, density); }
// A measure_capacity count at `where` taken as a revolution: throws Error(kNoDrive) for one
// that cannot be a revolution (the drive turns too slowly for the measurement), and
// Error(kStopped) for no count at all.
void check_capacity(int bytes, int density, const std::string& where);

// The first byte of `bytes` that the write stream of the link's program for `model` cannot
// put on the disk as it is, or -1: on the parallel programs $00 ends the stream, and the
// 1571's program writes $01 as $00; the SRQ program writes every value.
long unwritable_byte(std::span<const std::uint8_t> bytes, Link link, int model);
std::string write_rules(Link link, int model);

// The drive's status text and its DOS version message, without uploading anything.
struct DriveStatus {
  std::string status;
  std::string version;
  int model = 0;  // as the version message names it
};
DriveStatus read_status(const Common& common);

// The drive program upload_code chooses for a model and link (and the index-hole choice).
std::string program_for(int model, Link link, bool index_hole = false);
const char* link_name(Link link);

}  // namespace lab
