// What the lab writes: an output file that appears whole or not at all, and the per-track
// lines with a progress bar beneath them when standard output is a terminal.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace lab {

// A file written to a temporary file beside its target and renamed over it on commit; the
// temporary file is removed when the object goes without a commit. Throws Error(kOutput)
// naming the target, at construction already when its folder does not take the file.
class OutputFile {
 public:
  explicit OutputFile(std::filesystem::path target);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  const std::filesystem::path& target() const { return target_; }
  void commit(std::span<const std::uint8_t> bytes);

 private:
  std::filesystem::path target_;
  std::filesystem::path temp_;
  int fd_ = -1;
};

// Lines for the tracks of a run. On a terminal a bar under them shows how far the run is.
class Progress {
 public:
  explicit Progress(int total);
  ~Progress();
  // Announces the track being worked on (the bar only).
  void working(const std::string& what);
  // One finished track's line; the bar moves on.
  void line(const std::string& text);

 private:
  void draw();
  void clear();
  int total_;
  int done_ = 0;
  std::string what_;
  bool tty_;
};

}  // namespace lab
