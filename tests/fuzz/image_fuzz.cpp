// Fuzz entry for the disk image loaders: any input either loads or is refused with a
// DiskImageError; a loaded G64 must save and load back to the same disk.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "emu/disk/gcr.h"
#include "emu/disk/image.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> in(data, size);
  try {
    const emu::Disk disk = emu::load_g64(in);
    if (!(emu::load_g64(emu::save_g64(disk)) == disk)) std::abort();
    for (int h = emu::Disk::kFirstHalftrack; h <= emu::Disk::kLastHalftrack; ++h) {
      (void)emu::decode_track(disk.track(h));
    }
  } catch (const emu::DiskImageError&) {
  }
  try {
    (void)emu::load_d64(in);
  } catch (const emu::DiskImageError&) {
  }
  return 0;
}
