/*
 * Runs the lab program as a child process and prepares the disks and sector maps that tests
 * compare. A run goes either through the shell with its output in files, or on a pseudo-terminal
 * that is read until it closes. Disk images are made by cc1541 on first request and shared from
 * then on. D64 files and decoded disks both become maps with the same keys, so they can be
 * compared directly. Everything on disk lies under one folder named by process id, which a test
 * environment removes at the end.
 */
#include "lab_run.h"

#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <random>

#include <gtest/gtest.h>

#include "emu/disk/image.h"

namespace labtest {
namespace {

// Inside single quotes the shell takes everything literally except the quote itself, so that one
// closes the string, adds an escaped quote and reopens it: a'b becomes 'a'\''b'.
std::string quoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The fixed seed gives the same bytes on every run.
void write_random(const fs::path& p, std::size_t size, unsigned seed) {
  std::vector<char> data(size);
  std::mt19937 rng(seed);
  for (auto& b : data) b = static_cast<char>(rng());
  std::ofstream(p, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
}

}  // namespace

Run lab(const std::vector<std::string>& args) {
  static int n = 0;
  const fs::path dir = scratch("run" + std::to_string(n++));
  std::string cmd = quoted(KESTRUM_LAB_EMU);
  for (const std::string& a : args) cmd += " " + quoted(a);
  // Input from /dev/null keeps the program from waiting on the tester's keyboard.
  cmd += " >" + quoted((dir / "out").string()) + " 2>" + quoted((dir / "err").string()) +
         " </dev/null";
  const int raw = std::system(cmd.c_str());
  Run r;
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  r.out = slurp(dir / "out");
  r.err = slurp(dir / "err");
  fs::remove_all(dir);
  return r;
}

Run lab_on_terminal(const std::vector<std::string>& args) {
  std::vector<std::string> argv_s{KESTRUM_LAB_EMU};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  // These pointers lead into argv_s, which must not change before execv.
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  // execv returns only on failure; _exit then ends the child without running the test program's
  // exit handlers.
  if (pid == 0) {
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  // Both output streams arrive on the one terminal, so `err` stays empty.
  Run r;
  char buf[4096];
  for (;;) {
    const ssize_t got = ::read(master, buf, sizeof buf);
    if (got <= 0) break;  // EIO once the child has closed the terminal
    r.out.append(buf, static_cast<std::size_t>(got));
  }
  // Waiting comes after reading, since a child blocked on a full terminal would never exit.
  int raw = 0;
  ::waitpid(pid, &raw, 0);
  ::close(master);
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return r;
}

fs::path scratch(const std::string& name) {
  const fs::path p =
      fs::temp_directory_path() / ("kestrum_lab_" + std::to_string(::getpid())) / name;
  // Asking for a name again deletes what it held, so "images" must stay reserved for images().
  fs::remove_all(p);
  fs::create_directories(p);
  return p;
}

const Images& images() {
  static const Images made = [] {
    Images im;
    if (!fs::exists("/usr/bin/cc1541")) return im;
    const fs::path dir = scratch("images");
    // One large file and a small one: with the directory track used for files too, they
    // leave a few blocks free at most, and every track holds file data.
    write_random(dir / "big35.prg", 172000, 35);
    // At 254 data bytes a sector, 172000 bytes take 678 of 683 sectors and 194000 take 764 of 768.
    write_random(dir / "big40.prg", 194000, 40);
    const std::string cd = "cd " + quoted(dir.string()) + " && ";
    const std::string quiet = " >/dev/null 2>&1";
    if (std::system(
            (cd + "cc1541 -q -n LAB35 -i 'K5 2A' -t -f BIG -w big35.prg -g disk35.g64 disk35.d64" +
             quiet)
                .c_str()) != 0 ||
        std::system(
            (cd + "cc1541 -q -n LAB40 -i 'K4 2A' -4 -t -f BIG -w big40.prg disk40.d64" + quiet)
                .c_str()) != 0) {
      return im;
    }
    // The paths are set together after both commands succeed, so testing d64_35 for empty covers
    // all three.
    im.d64_35 = dir / "disk35.d64";
    im.g64_35 = dir / "disk35.g64";
    im.d64_40 = dir / "disk40.d64";
    return im;
  }();
  return made;
}

std::vector<std::uint8_t> read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

Sectors d64_sectors(const fs::path& d64) {
  const std::vector<std::uint8_t> f = read_file(d64);
  // 768 * 256 is 196608 bytes; a 35-track file has 174848.
  const int tracks = f.size() >= 768 * 256 ? 40 : 35;
  Sectors s;
  for (int t = 1; t <= tracks; ++t) {
    for (int sec = 0; sec < emu::sectors_of_track(t); ++sec) {
      emu::SectorData d;
      std::copy_n(f.begin() + emu::d64_offset(t, sec), 256, d.begin());
      s[t * 100 + sec] = d;
    }
  }
  return s;
}

Sectors decoded_sectors(const emu::Disk& disk, int tracks) {
  Sectors s;
  for (int t = 1; t <= tracks; ++t) {
    for (const emu::DecodedSector& d : emu::decode_track(disk.track(2 * t))) {
      // The header must also name the track being decoded; a sector that fails any test is left
      // out and shows up as missing.
      if (d.header_checksum_ok && d.has_data && d.data_checksum_ok && d.gcr_ok && d.track == t) {
        s[t * 100 + d.sector] = d.data;
      }
    }
  }
  return s;
}

}  // namespace labtest

namespace {

// The scratch folders go with the test program.
class RemoveScratch : public ::testing::Environment {
 public:
  void TearDown() override {
    std::error_code ec;
    labtest::fs::remove_all(
        labtest::fs::temp_directory_path() / ("kestrum_lab_" + std::to_string(::getpid())), ec);
  }
};
// Registered during static initialisation, before the tests run; GoogleTest owns and deletes the
// object.
const auto* const kRemoveScratch = ::testing::AddGlobalTestEnvironment(new RemoveScratch);

}  // namespace
