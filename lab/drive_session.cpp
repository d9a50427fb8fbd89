#include "drive_session.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "drive.h"
#include "emu/clock.h"
#include "platform.h"

namespace lab {
namespace {

// write_track's selectors: 3 skips the index wait, $00 the SYNC wait.
constexpr unsigned char kNoIndexWait = 3;
constexpr unsigned char kNoSyncWait = 0x00;

constexpr int kStatusBytes = 500;
constexpr std::size_t kModelDigit = 18;  // "73,CBM DOS V3.0 1571,00,00"

const unsigned char kStart[5] = {'M', '-', 'E', 0x00, 0x03};

std::string where_device(int device) { return "device " + std::to_string(device); }

std::string device_status() {
  char text[kStatusBytes];
  std::memset(text, 0, sizeof text);
  cbm_device_status(fd, drive, text, sizeof text);
  text[sizeof text - 1] = '\0';
  std::string s = text;
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n')) s.pop_back();
  return s;
}

int model_of_version(const std::string& version) {
  return version.size() > kModelDigit && version[kModelDigit] == '7' ? 1571 : 1541;
}

// The driver opened and a drive answering at the device; throws Error(kNoDrive).
void open_driver(const Common& c) {
  drive = static_cast<unsigned char>(c.device);
  if (cbm_driver_open_ex(&fd, cbm_adapter) != 0) {
    throw Error(kNoDrive, std::string("cannot open the bus driver (adapter \"") +
                              (cbm_adapter[0] ? cbm_adapter : "default") + "\")");
  }
  if (device_status().rfind('9', 0) == 0) {
    cbm_driver_close(fd);
    throw Error(kNoDrive, "no drive answers at " + where_device(c.device));
  }
}

// A byte no map_track_density stream holds (codes 0-5, $FF, $55): what is left of the buffer
// where the stream did not reach.
constexpr std::uint8_t kNotInMap = 0xAA;
// probe_index_sensor's answer when the line fell to 0 within its 127 x 256 tests.
constexpr int kSensorSawHole = 0x00;

// The transfer mode of the link for the drive module.
void choose_link(Link link, bool index_hole) {
  use_floppycode_ihs = index_hole ? 1 : 0;
  use_floppycode_srq = link == Link::kSrq ? 1 : 0;
  override_srq = link == Link::kParallel;  // init_floppy gives a 1571 the SRQ link unless told
  extended_parallel_test = 1;              // the read-back of the program too
}

// init_floppy's steps after the identification, for a model given on the command line.
bool bring_up_as(int model) {
  drivetype = model;
  printf("Drive type: %d (given)\nInitializing\n", model);
  if (model == 1571) cbm_exec_command(fd, drive, "U0>M0", 0);
  cbm_exec_command(fd, drive, "I0", 0);
  if (upload_code(fd, drive) < 0) {
    printf("code upload failed, exiting\n");
    return false;
  }
  printf("Starting custom drive code...");
  cbm_exec_command(fd, drive, kStart, sizeof kStart);
  burst_read(fd);
  printf("Started!\n");
  if (!test_par_port(fd)) return false;
  return verify_floppy(fd) != 0;
}

}  // namespace

const char* link_name(Link link) { return link == Link::kSrq ? "SRQ link" : "parallel cable"; }

std::string program_for(int model, Link link, bool index_hole) {
  if (index_hole) return model == 1541 ? "floppycode1541ihs" : "floppycode1571ihs";
  if (model == 1541) return "floppycode1541";
  return link == Link::kSrq ? "floppycode1571srq" : "floppycode1571";
}

DriveSession::DriveSession(const Common& c) : link_(c.link) {
  if (c.link == Link::kSrq && c.model == 1541) {
    throw Error(kUsage, "the SRQ link needs a 1571 (--model 1541 given)");
  }
  if (c.index_hole && c.link == Link::kSrq) {
    throw Error(kUsage, "the index-hole programs work over the parallel cable (--link srq given)");
  }
  open_driver(c);
  choose_link(c.link, c.index_hole);
  bool up;
  if (c.model != 0) {
    up = bring_up_as(c.model);
  } else {
    up = init_floppy(fd, drive, 0) != 0;
  }
  fflush(stdout);
  model_ = drivetype;
  program_ = program_for(model_, link_, c.index_hole);
  if (!up) {
    cbm_driver_close(fd);
    if (c.link == Link::kSrq && model_ == 1541) {
      throw Error(kUsage, "the SRQ link needs a 1571; the drive at " + where_device(c.device) +
                              " is a 1541");
    }
    throw Error(kNoDrive, std::string("the drive program ") + program_ + " at " +
                              where_device(c.device) + " failed its link test over the " +
                              link_name(link_) + ": check the cable");
  }
  motor_on(fd);
  try {
    platform::drive_started();
  } catch (...) {
    close();
    throw;
  }
}

DriveSession::~DriveSession() { close(); }

void DriveSession::close() {
  motor_off(fd);
  send_vesk_cmd(fd, CMD_LEAVE, nullptr, 0);  // back to the DOS; no reply
  cbm_driver_close(fd);
}

void DriveSession::seek(int halftrack) { step_to_halftrack(fd, halftrack); }

void DriveSession::density(int d) {
  set_density(fd, static_cast<unsigned char>(d));
  density_ = d;
}

Probe DriveSession::probe() {
  send_vesk_cmd(fd, CMD_PROBE_TRACK, nullptr, 0);
  switch (burst_read(fd)) {
    case 0x00: return Probe::kData;
    case 0x40: return Probe::kNoSync;
    default: return Probe::kNoBytes;
  }
}

std::array<int, 4> DriveSession::scan() {
  // Four bytes, the counts for 26, 28, 30 and 32 cycles, then the acknowledge byte.
  unsigned char reply[5] = {0, 0, 0, 0, 0};
  send_vesk_cmd(fd, CMD_SCAN_DENSITY, nullptr, 0);
  burst_read_n(fd, reply, sizeof reply);
  return {reply[3], reply[2], reply[1], reply[0]};
}

std::vector<std::uint8_t> DriveSession::read_track(const std::string& where) {
  std::vector<std::uint8_t> stream(kStreamBytes, kFiller);
  send_vesk_cmd(fd, CMD_READ_TRACK_SYNC, nullptr, 0);
  burst_read(fd);  // the start byte; the track read takes the acknowledge byte itself
  if (burst_read_track(fd, stream.data(), static_cast<unsigned>(stream.size())) == 0) {
    throw Error(kStopped, "the drive stopped answering at " + where + " (track read timed out)");
  }
  return stream;
}

void DriveSession::write_track(std::span<const std::uint8_t> bytes, const std::string& where) {
  static_assert(CMD_WRITE_TRACK == CMD_SRQ_WRITE_TRACK, "one write command on both links");
  std::vector<std::uint8_t> stream(bytes.begin(), bytes.end());
  if (link_ == Link::kParallel) {
    if (model_ == 1571) {
      for (auto& b : stream) {
        if (b == 0x00) b = 0x01;  // the 1571's program writes $01 as $00
      }
    }
    stream.push_back(0x00);  // ends the stream
  }
  const unsigned char selectors[2] = {kNoIndexWait, kNoSyncWait};
  send_vesk_cmd(fd, CMD_WRITE_TRACK, selectors, 2);
  if (burst_write_track(fd, stream.data(), static_cast<unsigned>(stream.size())) == 0) {
    throw Error(kStopped, "the drive stopped answering at " + where + " (track write timed out)");
  }
}

int DriveSession::capacity(const std::string& where) {
  const int bytes = track_capacity(fd);
  check_capacity(bytes, density_, where);
  return bytes;
}

double rpm_of(int bytes, int density) {
  const double cell_seconds = static_cast<double>(emu::kCellTicks[density]) / emu::kTicksPerSecond;
  return 60.0 / (bytes * 8 * cell_seconds);
}

void check_capacity(int bytes, int density, const std::string& where) {
  // The count starts at the mark's 5 bytes; below that none came (a count past $FFFF ends at
  // 0: no mark came round at all), or the transfer failed.
  if (bytes < 5) {
    throw Error(kStopped, "the drive gave " + std::to_string(bytes) + " bytes at " + where +
                              ": no revolution measured");
  }
  if (bytes < kCapacityWritten - kCapacityNearWritten &&
      rpm_of(bytes, density) <= kCapacityFastestRpm)
    return;
  char limit[160];
  std::snprintf(
      limit, sizeof limit,
      "the revolution is longer than the %d bytes the measurement writes: the drive turns "
      "slower than about %.1f rpm at density %d",
      kCapacityWritten, slowest_capacity_rpm(density), density);
  throw Error(kNoDrive,
              where + ": measure_capacity counted " + std::to_string(bytes) + " bytes: " + limit);
}

bool DriveSession::index_sensor_on() {
  send_vesk_cmd(fd, CMD_ENABLE_INDEX_SENSOR, nullptr, 0);
  burst_read(fd);
  send_vesk_cmd(fd, CMD_PROBE_INDEX_SENSOR, nullptr, 0);
  return burst_read(fd) == kSensorSawHole;
}

void DriveSession::index_sensor_off() {
  send_vesk_cmd(fd, CMD_DISABLE_INDEX_SENSOR, nullptr, 0);
  burst_read(fd);
}

std::vector<std::uint8_t> DriveSession::map_density(const std::string& where) {
  // The stream has no fixed length (about a revolution's bytes, some 7,700 at the most): the
  // track read asks for more than can come, and gives up after the end byte, when no more
  // CLK changes come; the bytes it took are in the buffer up to the first $55, which no
  // density code equals. The drive then waits to send its acknowledge byte.
  std::vector<std::uint8_t> stream(kStreamBytes, kNotInMap);
  send_vesk_cmd(fd, CMD_MAP_TRACK_DENSITY, nullptr, 0);
  burst_read(fd);  // the start byte $1F
  const int moved = burst_read_track(fd, stream.data(), static_cast<unsigned>(stream.size()));
  const auto end = std::find(stream.begin(), stream.end(), kMapEnd);
  if (end == stream.end()) {
    throw Error(kStopped, "the drive sent no end byte $55 at " + where +
                              " (density map stream timed out or longer than " +
                              std::to_string(kStreamBytes) + " bytes)");
  }
  if (moved <= 0) burst_read(fd);  // the acknowledge byte, which the track read did not reach
  stream.erase(end, stream.end());
  return stream;
}

void DriveSession::require_writable(const std::string& what) {
  constexpr int kWriteProtectSense = 0x10;  // VIA2 PB4: 0 while the notch is covered
  send_vesk_cmd(fd, CMD_READ_PORT_STATUS, nullptr, 0);
  if ((burst_read(fd) & kWriteProtectSense) == 0) {
    throw Error(kOutput,
                "the disk in device " + std::to_string(drive) + " is write-protected: " + what);
  }
}

long unwritable_byte(std::span<const std::uint8_t> bytes, Link link, int model) {
  if (link == Link::kSrq) return -1;
  const std::uint8_t refused = model == 1571 ? 0x01 : 0x00;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == refused) return static_cast<long>(i);
  }
  return -1;
}

std::string write_rules(Link link, int model) {
  if (link == Link::kSrq) return "the SRQ program writes every byte value";
  if (model == 1571)
    return "the 1571's parallel program writes $01 as $00 (and $00 ends its stream)";
  return "$00 ends the 1541's parallel write stream";
}

DriveStatus read_status(const Common& c) {
  open_driver(c);
  DriveStatus s;
  s.status = device_status();
  char version[kStatusBytes];
  read_version(fd, drive, version, sizeof version);
  s.version = version;
  while (!s.version.empty() && (s.version.back() == '\r' || s.version.back() == '\n'))
    s.version.pop_back();
  s.model = model_of_version(s.version);
  cbm_driver_close(fd);
  return s;
}

}  // namespace lab
