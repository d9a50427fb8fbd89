// Reading a whole input file (a disk image, a memory image, a test file) that comes from
// outside: only a regular file is read, never more than a stated number of bytes, and every
// failure is an InputFileError whose text names the file and the reason, in the system's own
// words where the system gave one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace emu {

class InputFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// `what` names the kind of file in messages ("disk image"): "cannot open disk image X: No such
// file or directory", "disk image X is a directory, not a regular file", "disk image X is
// larger than 1048576 bytes, the most a disk image may have". A directory, a device or a FIFO
// is refused before anything is read from it; a file larger than `limit` bytes is refused,
// whatever size it claims, after at most limit + 1 bytes.
std::vector<std::uint8_t> read_input_file(const std::filesystem::path& path, std::size_t limit,
                                          const std::string& what);

}  // namespace emu
