// Runs kestrum-lab-emu with a command line and keeps what it printed and its exit status;
// makes the disk images the tests read and write (cc1541 images with files on every track).
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "emu/disk/disk.h"
#include "emu/disk/gcr.h"

namespace labtest {

namespace fs = std::filesystem;

struct Run {
  int status = -1;
  std::string out;
  std::string err;
};

// The program with these arguments, standard output and error each to a file.
Run lab(const std::vector<std::string>& args);
// The same on a pseudo-terminal: everything it wrote there.
Run lab_on_terminal(const std::vector<std::string>& args);

// A fresh folder for one test.
fs::path scratch(const std::string& name);

// Images made once per test program, or an empty path when cc1541 is not installed.
struct Images {
  fs::path d64_35;  // 35 tracks, files on every track
  fs::path g64_35;  // the same disk as cc1541 writes it as a G64
  fs::path d64_40;  // 40 tracks (SPEED DOS layout), files on every track
};
const Images& images();

std::vector<std::uint8_t> read_file(const fs::path& p);

// Sector data by track * 100 + sector: the sectors of a D64 file, and the good sectors that
// the tracks of a disk decode to.
using Sectors = std::map<int, emu::SectorData>;
Sectors d64_sectors(const fs::path& d64);
Sectors decoded_sectors(const emu::Disk& disk, int tracks);

}  // namespace labtest
