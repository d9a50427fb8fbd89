// The six drive programs written into drive memory through the DOS's "M-W" and read back
// with "M-R", on an emulated drive: chunks that end on a $0D byte of the program (a byte
// that looks like the carriage return ending a command) arrive and come back whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "cbm.h"
#include "current_rig.h"
#include "emu/rig.h"
#include "floppycode_images.h"

namespace {

using emu::DriveModel;

constexpr int kLoad = 0x0300;
constexpr unsigned char kDevice = 8;
constexpr unsigned char kCommandChannel = 15;

struct Image {
  const char* name;
  const unsigned char* bytes;
  std::size_t size;
  DriveModel model;
};

void PrintTo(const Image& im, std::ostream* os) { *os << im.name; }

#define IMAGE(name, model) \
  Image { #name, name, sizeof(name), model }

// Chunk lengths over `size` bytes that end after every $0D byte of `bytes`, none longer than
// `longest` and, but for the last, none of length `avoid`.
std::vector<std::size_t> chunks_ending_on_cr(const unsigned char* bytes, std::size_t size,
                                             std::size_t longest, std::size_t avoid) {
  std::vector<std::size_t> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i < size; ++i) {
    const std::size_t n = i + 1 - start;
    const bool cr = bytes[i] == 0x0D;
    if (n == avoid && i + 1 < size) continue;
    if (cr || n == longest || i + 1 == size) {
      out.push_back(n);
      start = i + 1;
    }
  }
  return out;
}

class UploadReadback : public ::testing::TestWithParam<Image> {
 protected:
  void SetUp() override {
    rig_ = testsupport::make_current_rig(testsupport::options_for(GetParam().model));
    ASSERT_EQ(cbm_driver_open_ex(&fd_, nullptr), 0);
    const unsigned char* b = GetParam().bytes;
    for (std::size_t i = 0; i < GetParam().size; ++i) {
      if (b[i] == 0x0D) crs_.push_back(i);
    }
  }
  void TearDown() override {
    cbm_driver_close(fd_);
    emu::set_current_rig(nullptr);
  }

  void clear_memory() {
    for (int a = kLoad; a < 0x0800; ++a) rig_->drive().poke(static_cast<std::uint16_t>(a), 0x00);
  }

  // Reads drive memory from `from` on with "M-R" in chunks that end on the program's $0D
  // bytes. Each reply is the bytes and a CR with EOI: a read of two more bytes than asked
  // ends short after the CR. (A count of 13 is the CR itself at the command's end, which
  // the DOS drops: one byte; such chunks are split.)
  std::vector<unsigned char> read_back(std::size_t from) {
    const Image& im = GetParam();
    std::vector<unsigned char> got;
    std::size_t at = from;
    for (const std::size_t n : chunks_ending_on_cr(im.bytes + from, im.size - from, 255, 13)) {
      EXPECT_NE(n, 13u) << "a last chunk of 13 bytes cannot be read with its count";
      const int addr = kLoad + static_cast<int>(at);
      const unsigned char mr[6] = {'M',
                                   '-',
                                   'R',
                                   static_cast<unsigned char>(addr & 0xFF),
                                   static_cast<unsigned char>(addr >> 8),
                                   static_cast<unsigned char>(n)};
      EXPECT_EQ(cbm_exec_command(fd_, kDevice, mr, sizeof mr), 0);
      EXPECT_EQ(cbm_talk(fd_, kDevice, kCommandChannel), 0);
      std::vector<unsigned char> reply(n + 2);
      const int r = cbm_raw_read(fd_, reply.data(), reply.size());
      cbm_untalk(fd_);
      EXPECT_EQ(r, static_cast<int>(n + 1)) << "at $" << std::hex << addr;
      if (r != static_cast<int>(n + 1)) return got;
      EXPECT_EQ(reply[n], 0x0D);
      got.insert(got.end(), reply.begin(), reply.begin() + static_cast<long>(n));
      at += n;
    }
    return got;
  }

  // The program in drive memory (what "M-W" wrote), then the same through "M-R".
  void expect_program_from(std::size_t from, const std::string& how) {
    const Image& im = GetParam();
    for (std::size_t i = from; i < im.size; ++i) {
      ASSERT_EQ(rig_->drive().peek(static_cast<std::uint16_t>(kLoad + i)), im.bytes[i])
          << how << ", offset " << i;
    }
    const std::vector<unsigned char> got = read_back(from);
    ASSERT_EQ(got.size(), im.size - from) << how;
    for (std::size_t i = from; i < im.size; ++i)
      ASSERT_EQ(got[i - from], im.bytes[i]) << how << ", read back, offset " << i;
  }

  std::unique_ptr<emu::Rig> rig_;
  CBM_FILE fd_ = 0;
  std::vector<std::size_t> crs_;  // offsets of the $0D bytes
};

// The library's upload sends "M-W" chunks of 32 bytes from the start of what it is given:
// started at the right offset, a chunk ends on each $0D of the program.
TEST_P(UploadReadback, LibraryUploadWithAChunkEndingOnEveryCrByte) {
  const Image& im = GetParam();
  std::set<std::size_t> starts = {0};
  for (const std::size_t p : crs_) starts.insert((p + 1) % 32);
  for (const std::size_t from : starts) {
    clear_memory();
    const int written =
        cbm_upload(fd_, kDevice, kLoad + static_cast<int>(from), im.bytes + from, im.size - from);
    ASSERT_EQ(written, static_cast<int>(im.size - from));
    expect_program_from(from, "upload from offset " + std::to_string(from));
  }
}

TEST_P(UploadReadback, MemoryWritesThatEndOnCrBytes) {
  const Image& im = GetParam();
  clear_memory();
  std::size_t at = 0;
  for (const std::size_t n : chunks_ending_on_cr(im.bytes, im.size, 35, 0)) {
    const int addr = kLoad + static_cast<int>(at);
    std::vector<unsigned char> mw = {'M',
                                     '-',
                                     'W',
                                     static_cast<unsigned char>(addr & 0xFF),
                                     static_cast<unsigned char>(addr >> 8),
                                     static_cast<unsigned char>(n)};
    mw.insert(mw.end(), im.bytes + at, im.bytes + at + n);
    ASSERT_EQ(cbm_exec_command(fd_, kDevice, mw.data(), mw.size()), 0);
    at += n;
  }
  expect_program_from(0, "M-W chunks");
}

INSTANTIATE_TEST_SUITE_P(Programs, UploadReadback,
                         ::testing::Values(IMAGE(floppycode1541, DriveModel::k1541),
                                           IMAGE(floppycode1571, DriveModel::k1571),
                                           IMAGE(floppycode1541ihs, DriveModel::k1541),
                                           IMAGE(floppycode1571ihs, DriveModel::k1571),
                                           IMAGE(floppycode1571srq, DriveModel::k1571),
                                           IMAGE(floppycode1571srqtest, DriveModel::k1571)),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
