// kestrum-lab: whole disks read, written and measured through the fast link, on a real drive
// or on the rig. What every part of the program shares: the exit statuses, the errors that
// carry them, the link and drive choices of the command line, and the track range.
#pragma once

#include <stdexcept>
#include <string>

namespace lab {

// Exit statuses; --help and the README list them.
enum Status : int {
  kOk = 0,
  kFaults = 1,    // finished, but sectors read had faults, or a verify found differences
  kUsage = 2,     // bad command line: an option, a track range, a link the drive lacks
  kBadImage = 3,  // an input image unreadable or bad, or a track the program cannot write
  kOutput = 4,    // an output file, or the disk in the drive, cannot be written
  kNoDrive = 5,   // no bus driver, no drive at the device, the link test failed, no index hole
  kStopped = 6,   // the drive stopped answering, or the run was interrupted
};

// A failure that ends the run: a one-line message naming what and where, and its status.
class Error : public std::runtime_error {
 public:
  Error(Status status, const std::string& message) : std::runtime_error(message), status_(status) {}
  Status status() const { return status_; }

 private:
  Status status_;
};

enum class Link { kParallel, kSrq };

// The choices every subcommand takes.
struct Common {
  int device = 8;
  Link link = Link::kParallel;
  int model = 0;  // 1541 or 1571; 0: found by the drive's identification
  // The index-hole program of the model instead of the link's full program (parallel cable
  // only), for a drive with the index-hole sensor fitted; the emulated drive gets one.
  bool index_hole = false;
};

// Whole tracks first to last, 1 to 42.
struct TrackRange {
  int first = 1;
  int last = 35;
};

// "a-b" or "a"; throws Error(kUsage) naming the text.
TrackRange parse_track_range(const std::string& text);

// "track 18" or "track 18.5".
std::string track_name(int halftrack);

// Set by SIGINT: the track loops stop at the next track.
bool interrupted();
void watch_interrupt();

}  // namespace lab
