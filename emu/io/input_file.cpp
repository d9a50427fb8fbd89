#include "emu/io/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace emu {
namespace {

const char* kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

// Closes the descriptor on every way out.
struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::vector<std::uint8_t> read_input_file(const std::filesystem::path& path, std::size_t limit,
                                          const std::string& what) {
  const std::string name = what + " " + path.string();
  // Non-blocking, so that opening a FIFO with no writer cannot hang; the type is checked on
  // the descriptor itself, so the file cannot change between the check and the read.
  Descriptor d{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
  if (d.fd < 0) throw InputFileError("cannot open " + name + ": " + std::strerror(errno));
  struct stat st {};
  if (::fstat(d.fd, &st) != 0)
    throw InputFileError("cannot read " + name + ": " + std::strerror(errno));
  if (!S_ISREG(st.st_mode)) {
    const char* kind = kind_of(st.st_mode);
    throw InputFileError(name + " is " + kind + ", not a regular file");
  }
  const std::string too_large = name + " is larger than " + std::to_string(limit) +
                                " bytes, the most a " + what + " may have";
  if (static_cast<std::uintmax_t>(st.st_size) > limit) throw InputFileError(too_large);
  // The size a file claims is not trusted (files under /proc claim 0): read up to one byte
  // past the limit.
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(st.st_size) + 1);
  std::size_t have = 0;
  for (;;) {
    if (have == bytes.size()) {
      if (bytes.size() > limit) throw InputFileError(too_large);
      bytes.resize(std::min(limit + 1, std::max<std::size_t>(bytes.size() * 2, 4096)));
    }
    const ssize_t n = ::read(d.fd, bytes.data() + have, bytes.size() - have);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw InputFileError("cannot read " + name + ": " + std::strerror(errno));
    }
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  bytes.resize(have);
  return bytes;
}

}  // namespace emu
