/*
 * Checks disk images along the whole path from file bytes to decoded sectors: the GCR codec, the
 * track builder, the D64 and G64 loaders and the G64 writer. Most tests build an image in memory,
 * load it, and compare the result with the bytes they started from, so the source image is the
 * reference. Refusals are pinned by their text, which is why the cases carry exact sizes and
 * offsets. One test goes further and plays tracks through DiskMechanism with the recording
 * helpers, then decodes the bytes that follow each SYNC. Half-track index 2 * t stands for track t
 * throughout, and 2 * t + 1 for the half-track after it.
 */
#include "emu/disk/image.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <sys/stat.h>
#include <unistd.h>
#include <fstream>
#include <random>

#include "emu/disk/disk_mechanism.h"
#include "emu/disk/gcr.h"
#include "tests/emu/disk/drive_reader.h"

namespace emu {
namespace {

TEST(Gcr, CodecRoundTripAndInvalidCodes) {
  const std::uint8_t plain[4] = {0x08, 0x00, 0x12, 0xFF};
  const auto g = gcr_encode(plain);
  // $08: nibble 0 = 01010, nibble 8 = 01001, so a header block starts with $52.
  EXPECT_EQ(g[0], 0x52);
  const auto back = gcr_decode(g);
  ASSERT_TRUE(back);
  EXPECT_TRUE(std::equal(back->begin(), back->end(), plain));
  // 00000 is not a code.
  std::array<std::uint8_t, 5> bad = g;
  // Four bytes become eight 5-bit codes in 40 bits, so the low five bits of the last byte are
  // exactly the final code. Clearing them spoils that code alone.
  bad[4] &= 0xE0;
  EXPECT_FALSE(gcr_decode(bad));
  // Running one byte through all 256 values puts every nibble in both the high and the low
  // position.
  for (int v = 0; v < 256; ++v) {
    const std::uint8_t four[4] = {static_cast<std::uint8_t>(v), 0, 0, 0};
    ASSERT_EQ((*gcr_decode(gcr_encode(four)))[0], v);
  }
}

TEST(Gcr, StandardTrackLengthsPerZone) {
  struct Case {
    int track;
    std::size_t bytes;
    int density;
  };
  // One track from each density zone. The lengths fall with the density, as the slower zones hold
  // fewer bits in a revolution.
  for (const Case c : {Case{1, 7692, 3}, Case{18, 7142, 2}, Case{25, 6666, 1}, Case{31, 6250, 0}}) {
    // The sectors stay default-constructed, since only the layout of the track is checked here,
    // not its data.
    std::vector<SectorSpec> secs(static_cast<std::size_t>(sectors_of_track(c.track)));
    const Track t = build_standard_track(c.track, 'A', 'B', secs);
    EXPECT_EQ(t.bytes.size(), c.bytes);
    EXPECT_EQ(t.density, c.density);
    EXPECT_EQ(t.bytes.back(), 0x55);
    // The track at its own cell time fits in one revolution.
    EXPECT_LE(t.bit_count * kCellTicks[c.density], kTicksPerRevolution);
  }
}

// Fills an image of the given size from a fixed seed, so a failure repeats exactly. The BAM sector
// is random too, hence tests take the disk ID from the image instead of assuming one.
std::vector<std::uint8_t> random_d64(std::size_t size, unsigned seed) {
  std::vector<std::uint8_t> f(size);
  std::mt19937 rng(seed);
  for (auto& b : f) b = static_cast<std::uint8_t>(rng());
  return f;
}

// D64 -> GCR tracks -> decoded sectors equal the image, 35 and 40 tracks.
TEST(D64, SectorsSurviveEncoding) {
  // The sizes are 683 and 768 sectors of 256 bytes, with no error bytes appended. The track count
  // doubles as the seed.
  for (const auto& [size, tracks] : {std::pair{174848u, 35}, std::pair{196608u, 40}}) {
    auto f = random_d64(size, tracks);
    const Disk disk = load_d64(f);
    const std::size_t bam = static_cast<std::size_t>(d64_offset(18, 0));
    // Runs on to track 42 in both cases, so tracks the image does not hold are checked to be empty
    // rather than skipped.
    for (int t = 1; t <= 42; ++t) {
      const auto secs = decode_track(disk.track(2 * t));
      if (t > tracks) {
        EXPECT_TRUE(disk.track(2 * t).empty());
        continue;
      }
      ASSERT_EQ(secs.size(), static_cast<std::size_t>(sectors_of_track(t))) << t;
      for (const DecodedSector& s : secs) {
        ASSERT_EQ(s.track, t);
        ASSERT_TRUE(s.header_checksum_ok && s.has_data && s.data_checksum_ok && s.gcr_ok);
        EXPECT_EQ(s.id1, f[bam + 0xA2]);
        EXPECT_EQ(s.id2, f[bam + 0xA3]);
        // The offset comes from the decoded sector number, so the order of the sectors around the
        // track does not matter.
        const auto off = static_cast<std::size_t>(d64_offset(t, s.sector));
        ASSERT_TRUE(std::equal(s.data.begin(), s.data.end(), f.begin() + static_cast<long>(off)));
      }
      EXPECT_TRUE(disk.track(2 * t + 1).empty());
    }
  }
}

// The error bytes are the format's codes ($02 = error 20 ... $0B = error 29): each appears on
// the surface as the fault the DOS would report, those without a picture there as none, and a
// value the format does not use refuses the image.
TEST(D64, ErrorCodesBecomeSurfaceFaults) {
  const std::size_t bam = static_cast<std::size_t>(d64_offset(18, 0));
  struct Row {
    std::uint8_t code;
    const char* what;
    // The image bytes are passed along for the disk ID row, which has to compare the header with
    // the ID in the BAM.
    std::function<bool(const std::map<int, DecodedSector>&, const std::vector<std::uint8_t>&)>
        shows;  // on the decoded track 1, sector 0 carries the code
  };
  const auto clean = [](const std::map<int, DecodedSector>& by, const std::vector<std::uint8_t>&) {
    const auto it = by.find(0);
    return it != by.end() && it->second.header_checksum_ok && it->second.has_data &&
           it->second.data_checksum_ok && it->second.gcr_ok;
  };
  const Row rows[] = {
      {0x00, "no error", clean},
      {0x01, "no error", clean},
      {0x02, "20 header block not found",
       [](const auto& by, const auto&) { return by.count(0) == 0; }},
      {0x03, "21 no SYNC", [](const auto& by, const auto&) { return by.count(0) == 0; }},
      {0x04, "22 data block not found",
       [](const auto& by, const auto&) { return by.count(0) && !by.at(0).has_data; }},
      {0x05, "23 data checksum",
       [](const auto& by, const auto&) {
         // Valid GCR with a wrong checksum is what separates this row from error 24, where the
         // codes themselves are bad.
         return by.count(0) && by.at(0).has_data && by.at(0).gcr_ok && !by.at(0).data_checksum_ok;
       }},
      {0x06, "24 no valid GCR in the data block",
       [](const auto& by, const auto&) {
         return by.count(0) && by.at(0).has_data && by.at(0).header_checksum_ok && !by.at(0).gcr_ok;
       }},
      {0x07, "25 write verify: nothing on the surface", clean},
      {0x08, "26 write protect: nothing on the surface", clean},
      {0x09, "27 header checksum",
       [](const auto& by, const auto&) { return by.count(0) && !by.at(0).header_checksum_ok; }},
      {0x0A, "28 long data block: nothing on the surface", clean},
      {0x0B, "29 disk ID mismatch",
       [bam](const auto& by, const auto& f) {
         // The header checksum must still hold, otherwise the fault would read as error 27 instead
         // of a foreign ID.
         return by.count(0) && by.at(0).header_checksum_ok && by.at(0).id1 != f[bam + 0xA2];
       }},
      {0x0F, "74 drive not ready: nothing on the surface", clean},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // 175531 is 174848 data bytes plus one error byte for each of the 683 sectors. All are set to
    // $01, no error, before the single code under test goes in.
    auto f = random_d64(175531, 3);
    std::fill(f.begin() + 174848, f.end(), 0x01);
    f[174848] = row.code;  // track 1 sector 0
    std::map<int, DecodedSector> by;
    const auto secs = decode_track(load_d64(f).track(2));
    // Keyed by sector number, so a sector whose header is not found simply has no entry. That is
    // what the rows for errors 20 and 21 look for.
    for (const auto& s : secs) by[s.sector] = s;
    EXPECT_TRUE(row.shows(by, f));
    // The other sectors of the track are untouched.
    for (int sector = 1; sector < 21; ++sector) {
      // The count must be asserted first, because operator[] on the next line would insert an
      // empty entry for an absent sector.
      ASSERT_TRUE(by.count(sector)) << sector;
      EXPECT_TRUE(by[sector].data_checksum_ok && by[sector].gcr_ok) << sector;
    }
  }
  // Values the format does not use, the old DOS error numbers among them. The 40-track
  // layout's error bytes follow its 768 sectors.
  for (const std::uint8_t code : {0x0C, 0x0E, 0x10, 0x14, 0x15, 0x1D, 0x4A, 0xFF}) {
    SCOPED_TRACE(int{code});
    auto f = random_d64(197376, 4);
    std::fill(f.begin() + 196608, f.end(), 0x00);
    // The last error byte of the file, so the loader has to check the codes through to the end of
    // the table.
    f[196608 + 767] = code;  // track 40 sector 16
    try {
      load_d64(f);
      ADD_FAILURE() << "loaded";
    } catch (const DiskImageError& e) {
      // The longest message is 70 characters, so 80 is enough. %X does not pad: $0C appears as
      // 0xC.
      char text[80];
      std::snprintf(text, sizeof text,
                    "D64: track 40 sector 16 error byte 0x%X is no error code of the format", code);
      EXPECT_EQ(std::string(e.what()), text);
    }
  }
}

TEST(G64, SaveThenLoadIsIdentical) {
  Disk disk = blank_disk("ROUND TRIP", 'R', 'T');
  // A half-track, a long track and a written-looking odd length.
  disk.track(37) = Track::from_bytes(std::vector<std::uint8_t>(7000, 0xAB), 2);
  // Replaces track 2 with a track of exactly 7928 bytes, the most that fits without raising the
  // header's maximum.
  disk.track(4) = Track::from_bytes(std::vector<std::uint8_t>(7928, 0x5A), 3);
  // Index 85 is the last of the 84 table entries, which start at index 2.
  disk.track(85) = Track::from_bytes(std::vector<std::uint8_t>(100, 0xFF), 0);
  const auto file = save_g64(disk);
  // 684 is the 12-byte header plus two tables of 84 four-byte entries. Each block is 2 length
  // bytes and 7928 data bytes whatever the track's own length, so the 100-byte track takes a full
  // one as well.
  EXPECT_EQ(file.size(), 684u + (35 + 2) * 7930u);  // track 2 replaced, two added
  const Disk back = load_g64(file);
  EXPECT_TRUE(back == disk);
  EXPECT_EQ(save_g64(back), file);

  // A track longer than 7928 raises the header's maximum instead of overflowing a block.
  disk.track(6) = Track::from_bytes(std::vector<std::uint8_t>(8000, 0x11), 3);
  const auto bigger = save_g64(disk);
  // The maximum is stored low byte first: 8000 is 0x1F40, so byte 10 is 0x40 and byte 11 is 0x1F.
  EXPECT_EQ(bigger[10] | bigger[11] << 8, 8000);
  EXPECT_TRUE(load_g64(bigger) == disk);
}

// Saves a disk holding only track 18 and lets `edit` spoil the file in place. The unedited file is
// 684 + 7930 = 8614 bytes (0x21A6), with the track's length at 0x2AC and its data from 0x2AE. The
// offsets and messages of the broken-file cases rest on this layout.
std::vector<std::uint8_t> g64_with(std::function<void(std::vector<std::uint8_t>&)> edit) {
  Disk disk;
  disk.track(36) = Track::from_bytes(std::vector<std::uint8_t>(7142, 0x55), 2);
  auto f = save_g64(disk);
  edit(f);
  return f;
}

// Overwrites four bytes at `at`, low byte first. The file must already reach that far, as nothing
// is resized.
void put32(std::vector<std::uint8_t>& f, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i)
    f[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

TEST(Images, BrokenFilesGiveClearErrors) {
  // The table starts at byte 12 with track 1 at index 2, so index 36 is entry 34. The speed table
  // follows the 84 offsets, which puts this track's speed entry at 12 + 4 * 84 + 4 * 34.
  const std::size_t t18 = 12 + 4 * 34;  // offset table entry of track 18
  struct Case {
    const char* name;
    std::vector<std::uint8_t> file;
    bool g64;
    std::string message;
  };
  // Each case breaks one thing in an otherwise valid file, so the message shows which check caught
  // it.
  const Case cases[] = {
      {"truncated header", std::vector<std::uint8_t>{'G', 'C', 'R', '-'}, true,
       "G64: file too short for the header (size 0x4)"},
      {"bad signature", g64_with([](auto& f) { f[3] = 'X'; }), true,
       "G64: bad signature (expected \"GCR-1541\")"},
      {"tables cut off", g64_with([](auto& f) { f.resize(300); }), true,
       "G64: file too short for the track and speed tables (size 0x12C, tables end at 0x2AC)"},
      {"too many entries", g64_with([](auto& f) { f[9] = 200; }), true,
       "G64: 200 half-track entries (expected 1 to 84)"},
      {"offset beyond end", g64_with([&](auto& f) { put32(f, t18, 0x12345); }), true,
       "G64: track 18 offset 0x12345 beyond end of file (size 0x21A6)"},
      {"offset into header", g64_with([&](auto& f) { put32(f, t18, 0x10); }), true,
       "G64: track 18 offset 0x10 inside the header (ends at 0x2AC)"},
      {"length above max", g64_with([](auto& f) {
         // FF 1F is 0x1FFF, or 8191. Such a track would also run past the end of the file, so the
         // expected message fixes that the maximum is checked first.
         f[0x2AC] = 0xFF;
         f[0x2AD] = 0x1F;
       }),
       true, "G64: track 18 length 8191 above the maximum 7928 of the header"},
      {"data truncated", g64_with([](auto& f) { f.resize(0x2AC + 100); }), true,
       "G64: track 18 data at 0x2AE (7142 bytes) beyond end of file (size 0x310)"},
      {"speed map outside", g64_with([](auto& f) { put32(f, 12 + 4 * 84 + 4 * 34, 0x99999); }),
       true, "G64: track 18 speed map at 0x99999 (1786 bytes) beyond end of file (size 0x21A6)"},
      {"speed map in the header", g64_with([](auto& f) { put32(f, 12 + 4 * 84 + 4 * 34, 0x20); }),
       true, "G64: track 18 speed map offset 0x20 inside the header (ends at 0x2AC)"},
      {"speed map one byte short", g64_with([](auto& f) {
         // A speed map has 2 bits per track byte, so 7142 bytes need 1786 map bytes, rounded up.
         // Starting 1785 bytes before the end leaves the last one outside the file.
         put32(f, 12 + 4 * 84 + 4 * 34, static_cast<std::uint32_t>(f.size()) - 1785);
       }),
       true, "G64: track 18 speed map at 0x1AAD (1786 bytes) beyond end of file (size 0x21A6)"},
      // A map whose zone changes inside the track: the rig holds one density per track.
      {"speed map changing zone", g64_with([](auto& f) {
         // The size is taken before the resize, because it is where the appended map begins.
         const auto at = static_cast<std::uint32_t>(f.size());
         f.resize(at + 1786, 0xAA);  // zone 2 throughout...
         // 0xAA is four fields of 2, and 0xAB turns the lowest field into 3. Map byte 1000 covers
         // track bytes 4000 to 4003 with the first in the high bits, so the change falls on 4003.
         f[at + 1000] = 0xAB;        // ...but track byte 4003
         put32(f, 12 + 4 * 84 + 4 * 34, at);
       }),
       true,
       "G64: track 18 speed map at 0x21A6 changes from zone 2 to zone 3 at track byte 4003 "
       "(the rig holds one density per track)"},
      {"D64 odd size", std::vector<std::uint8_t>(174847), false,
       "D64: unexpected size 174847 bytes (expected 174848, 175531, 196608 or 197376)"},
      {"D64 empty", std::vector<std::uint8_t>{}, false,
       "D64: unexpected size 0 bytes (expected 174848, 175531, 196608 or 197376)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      if (c.g64) {
        load_g64(c.file);
      } else {
        load_d64(c.file);
      }
      // Reached only when the loader accepts the file. An exception of another type is not caught
      // below and fails the test too.
      ADD_FAILURE() << "no error";
    } catch (const DiskImageError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

// A speed map that keeps one zone is that zone: nothing is lost, and the track saves as it.
TEST(G64, SpeedMapOfOneZoneLoadsAsThatDensity) {
  // Zone 2 is left out because g64_with already saves the track with it; these three can only come
  // from the map.
  for (const int zone : {0, 1, 3}) {
    SCOPED_TRACE(zone);
    const auto f = g64_with([zone](auto& f) {
      const auto at = static_cast<std::uint32_t>(f.size());
      f.resize(at + 1786, static_cast<std::uint8_t>(0x55 * zone));  // every 2-bit field = zone
      put32(f, 12 + 4 * 84 + 4 * 34, at);
    });
    const Disk disk = load_g64(f);
    EXPECT_EQ(disk.track(36).density, zone);
    EXPECT_EQ(disk.track(36).bytes, std::vector<std::uint8_t>(7142, 0x55));
    EXPECT_TRUE(load_g64(save_g64(disk)) == disk);
  }
}

// Only a regular file of bounded size is read; a failure names the file and gives the system's
// reason, always as a DiskImageError.
TEST(Images, ImageFilesAreReadOnlyWhenRegularAndBounded) {
  // The process ID keeps test runs going on at the same time out of each other's files.
  const auto dir =
      std::filesystem::temp_directory_path() / ("kestrum_images_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto fifo = dir / "fifo";
  // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here. A
  // loader that opened it that way before looking at the file type would hang the test.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto big = dir / "big.g64";
  // One byte over the limit, the smallest file that must be refused for its size.
  std::ofstream(big, std::ios::binary) << std::string(kMaxImageFileBytes + 1, 'G');
  const auto d64 = dir / "disk.d64";
  {
    const auto bytes = blank_d64("FILE", 'F', '1');
    std::ofstream(d64, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }
  struct Row {
    std::filesystem::path path;
    std::string message;
  };
  // /dev/zero never ends, so it has to be refused by type and not by reading up to a limit.
  const Row rows[] = {
      {dir / "missing.d64",
       "cannot open disk image " + (dir / "missing.d64").string() + ": No such file or directory"},
      {dir, "disk image " + dir.string() + " is a directory, not a regular file"},
      {"/dev/zero", "disk image /dev/zero is a character device, not a regular file"},
      {fifo, "disk image " + fifo.string() + " is a FIFO, not a regular file"},
      {big, "disk image " + big.string() +
                " is larger than 1048576 bytes, the most a disk "
                "image may have"},
      // Claims 0 bytes and fails on the first read.
      {"/proc/self/mem", "cannot read disk image /proc/self/mem: Input/output error"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path.string());
    try {
      load_image_file(row.path);
      ADD_FAILURE() << "loaded";
    } catch (const DiskImageError& e) {
      EXPECT_EQ(std::string(e.what()), row.message);
    }
  }
  // A file under /proc that claims 0 bytes but has some is read to its end.
  try {
    load_image_file("/proc/self/maps");
    ADD_FAILURE() << "loaded";
  } catch (const DiskImageError& e) {
    // Only part of the message is compared, since the length of this text varies from run to run.
    EXPECT_NE(std::string(e.what()).find("D64: unexpected size"), std::string::npos) << e.what();
  }
  EXPECT_TRUE(load_image_file(d64) == blank_disk("FILE", 'F', '1'));
  std::filesystem::remove_all(dir);
}

// Reads the raw bytes without skipping whitespace. A file that cannot be opened gives an empty
// vector, not an error.
std::vector<std::uint8_t> read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// An image written by an outside tool: read every track through the read electronics at its
// density; the sectors decoded from the bytes after each SYNC equal the D64's.
TEST(Images, Cc1541ImagesReadBackThroughTheElectronics) {
  if (!std::filesystem::exists("/usr/bin/cc1541")) GTEST_SKIP() << "cc1541 not installed";
  const auto dir =
      std::filesystem::temp_directory_path() / ("kestrum_disk_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // A sector carries 254 bytes of file data after its two link bytes, so this fills 40 sectors,
  // more than any one track holds.
  std::vector<std::uint8_t> prg(40 * 254);
  std::mt19937 rng(11);
  for (auto& b : prg) b = static_cast<std::uint8_t>(rng());
  {
    std::ofstream(dir / "data.prg", std::ios::binary)
        .write(reinterpret_cast<const char*>(prg.data()), static_cast<std::streamsize>(prg.size()));
  }
  const std::string cmd = "cd '" + dir.string() +
                          "' && cc1541 -q -n TESTDISK -i 'K7 2A' -f DATA -w data.prg -g disk.g64 "
                          "disk.d64 >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  const auto d64 = read_file(dir / "disk.d64");
  const Disk from_d64 = load_d64(d64);
  const Disk from_g64 = load_g64(read_file(dir / "disk.g64"));
  // Both images are in memory by now, and `d64` stays as the reference for the comparison.
  std::filesystem::remove_all(dir);

  for (const Disk* disk : {&from_d64, &from_g64}) {
    SCOPED_TRACE(disk == &from_d64 ? "d64" : "g64");
    for (int t = 1; t <= 35; ++t) {
      // A new mechanism for each track, because record() takes an absolute tick: one that had
      // already run past it would record nothing.
      DiskMechanism d;
      d.insert(*disk);
      d.set_halftrack(2 * t);
      d.set_density(zone_of_track(t));
      d.set_motor(true);
      // Reading may begin in the middle of a sector, and bytes before the first SYNC are dropped.
      // The extra tenth of a turn, over 600 bytes, brings that sector round again whole. A sector
      // read twice only overwrites its own entry.
      const auto sectors =
          test::decode_blocks(test::record(d, kTicksPerRevolution * 11 / 10).blocks);
      // decode_blocks leaves out sectors with bad checksums, so the count also shows that each
      // sector was read correctly.
      ASSERT_EQ(sectors.size(), static_cast<std::size_t>(sectors_of_track(t))) << "track " << t;
      for (const auto& [key, data] : sectors) {
        ASSERT_EQ(key / 100, t);
        const auto off = static_cast<std::size_t>(d64_offset(t, key % 100));
        ASSERT_TRUE(std::equal(data.begin(), data.end(), d64.begin() + static_cast<long>(off)))
            << "track " << t << " sector " << key % 100;
      }
    }
  }
}

TEST(Images, BlankDiskHasBamAndEmptyDirectory) {
  const auto f = blank_d64("HELLO", 'A', 'B');
  const Disk disk = load_d64(f);
  std::map<int, DecodedSector> t18;
  for (const auto& s : decode_track(disk.track(36))) t18[s.sector] = s;
  ASSERT_EQ(t18.size(), 19u);
  const SectorData& bam = t18[0].data;
  // The first two bytes link to track 18 sector 1, where the directory starts.
  EXPECT_EQ(bam[0], 18);
  EXPECT_EQ(bam[1], 1);
  EXPECT_EQ(bam[2], 0x41);
  // Each track has a four-byte BAM entry at 4 * track, beginning with its count of free sectors.
  // Here the BAM and the first directory sector are taken: 19 - 2 = 17.
  EXPECT_EQ(bam[4 * 18], 17);  // two of 19 sectors used on track 18
  EXPECT_EQ(bam[4 * 1], 21);
  EXPECT_EQ(std::string(bam.begin() + 0x90, bam.begin() + 0x95), "HELLO");
  EXPECT_EQ(t18[0].id1, 'A');
  EXPECT_EQ(t18[0].id2, 'B');
  // In the last sector of a chain the second link byte gives the last used position, so 0xFF marks
  // the whole sector as used.
  EXPECT_EQ(t18[1].data[1], 0xFF);
}

}  // namespace
}  // namespace emu
