/*
 * Writes output files by way of a temporary file and draws the progress display. OutputFile
 * creates its temporary file at construction, so a bad folder shows before a long run; commit
 * fills it and renames it over the target, once per object. Progress wipes its bar before each
 * line and redraws it below.
 */
#include "output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "lab.h"

namespace lab {
namespace {

constexpr int kBarWidth = 30;

Error write_error(const std::filesystem::path& p, int err) {
  return Error(kOutput, "cannot write " + p.string() + ": " + std::strerror(err));
}

}  // namespace

OutputFile::OutputFile(std::filesystem::path target) : target_(std::move(target)) {
  std::error_code ec;
  // rename would refuse a directory too, but only after the whole run.
  if (std::filesystem::is_directory(target_, ec)) throw write_error(target_, EISDIR);
  std::filesystem::path dir = target_.parent_path();
  if (dir.empty()) dir = ".";
  // The same folder as the target, since rename cannot cross file systems.
  std::string pattern = (dir / ("." + target_.filename().string() + ".XXXXXX")).string();
  fd_ = ::mkstemp(pattern.data());
  if (fd_ < 0) throw write_error(target_, errno);
  temp_ = pattern;
}

OutputFile::~OutputFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!temp_.empty()) {
    std::error_code ec;
    std::filesystem::remove(temp_, ec);
  }
}

void OutputFile::commit(std::span<const std::uint8_t> bytes) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    const ssize_t n = ::write(fd_, bytes.data() + at, bytes.size() - at);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw write_error(target_, errno);
    }
    // write may take only part of the bytes; the loop goes on from there.
    at += static_cast<std::size_t>(n);
  }
  // mkstemp makes the file readable by its owner alone; an output file gets the usual mode.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  // A umask of 022 gives mode 0644. fsync comes before the rename so that the new name does not
  // stand for unwritten data.
  if (::fchmod(fd_, 0666 & ~mask) != 0 || ::fsync(fd_) != 0) throw write_error(target_, errno);
  const int closed = ::close(fd_);
  // Cleared even when close failed, so that the destructor does not close the descriptor again.
  fd_ = -1;
  if (closed != 0) throw write_error(target_, errno);
  if (std::rename(temp_.c_str(), target_.c_str()) != 0) throw write_error(target_, errno);
  temp_.clear();
}

Progress::Progress(int total) : total_(total), tty_(::isatty(STDOUT_FILENO) == 1) {}

Progress::~Progress() {
  clear();
  std::fflush(stdout);
}

void Progress::working(const std::string& what) {
  what_ = what;
  draw();
}

void Progress::line(const std::string& text) {
  clear();
  std::printf("%s\n", text.c_str());
  ++done_;
  draw();
}

void Progress::draw() {
  if (!tty_) return;
  // With 7 of 35 tracks done, 6 of 30 cells are filled; a total of 0 shows a full bar.
  const int filled = total_ > 0 ? done_ * kBarWidth / total_ : kBarWidth;
  std::printf("\r[%s%s] %d/%d %s", std::string(static_cast<std::size_t>(filled), '#').c_str(),
              std::string(static_cast<std::size_t>(kBarWidth - filled), ' ').c_str(), done_, total_,
              what_.c_str());
  std::fflush(stdout);
}

void Progress::clear() {
  if (tty_) std::printf("\r\033[K");
}

}  // namespace lab
