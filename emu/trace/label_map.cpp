/*
 * Maps addresses to label names and back, and finds which program a RAM image holds. Reading takes
 * two passes, because a local label's full name needs the global below it, which may come later in
 * the file. Lookup by address tries a global, then a local, then an offset from the nearest global
 * below. find_program() compares images with RAM, reads the labels beside the best match and sets
 * the end that bounds name_for().
 */
#include "emu/trace/label_map.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace emu::trace {

LabelMap LabelMap::read(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read the label file " + path);
  struct Entry {
    std::uint16_t addr;
    std::string name;
    std::size_t order;
  };
  std::vector<Entry> entries;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string kind, hex, name;
    // A name needs its dot and at least one character after it, so the stored name is not empty
    // when its first character is tested below.
    if (!(words >> kind >> hex >> name) || kind != "al" || name.size() < 2 || name[0] != '.')
      continue;
    const unsigned long value = std::stoul(hex, nullptr, 16);
    if (value > 0xFFFF) continue;
    entries.push_back({static_cast<std::uint16_t>(value), name.substr(1), entries.size()});
  }
  LabelMap map;
  // Globals first, by address: a local belongs to the last global at or below it.
  for (const Entry& e : entries) {
    if (e.name[0] == '@') continue;
    map.by_address_.emplace(e.addr, e.name);
    map.by_name_.emplace(e.name, e.addr);
  }
  for (const Entry& e : entries) {
    if (e.name[0] != '@') continue;
    // upper_bound gives the first global above the local, so the one before it is the owner: with
    // globals at $0400 and $0420, a local at $0410 goes to $0400. With none at or below it, the
    // local is dropped.
    auto owner = map.by_address_.upper_bound(e.addr);
    if (owner == map.by_address_.begin()) continue;
    --owner;
    const std::string full = owner->second + e.name;
    map.locals_.emplace(e.addr, full);
    map.by_name_.emplace(full, e.addr);
  }
  return map;
}

std::optional<std::uint16_t> LabelMap::address_of(std::string_view name) const {
  const auto it = by_name_.find(name);
  if (it == by_name_.end()) return std::nullopt;
  return it->second;
}

std::string LabelMap::name_for(std::uint16_t addr) const {
  if (end_ && addr >= *end_) return {};
  auto it = by_address_.upper_bound(addr);
  if (it == by_address_.begin()) return {};
  --it;
  if (it->first == addr) return it->second;
  if (const auto local = locals_.find(addr); local != locals_.end()) return local->second;
  // The offset is decimal: 16 bytes past the label gives "+16".
  return it->second + "+" + std::to_string(addr - it->first);
}

std::optional<ProgramLabels> find_program(const std::string& dir,
                                          std::span<const std::uint8_t> ram) {
  namespace fs = std::filesystem;
  std::error_code ec;
  std::vector<fs::path> bins;
  for (const fs::directory_entry& e : fs::directory_iterator(dir, ec)) {
    if (e.path().extension() == ".bin") bins.push_back(e.path());
  }
  // Directory order is unspecified; sorting makes the earliest path win when two images differ
  // from RAM by equally many bytes.
  std::sort(bins.begin(), bins.end());
  // A program may rewrite a few of its own bytes (a branch, a timing table entry): the best
  // match with at most 1 byte in 32 changed is taken.
  std::optional<fs::path> best;
  std::size_t best_changed = 0;
  std::size_t best_size = 0;
  for (const fs::path& bin : bins) {
    std::ifstream in(bin, std::ios::binary);
    const std::vector<std::uint8_t> image((std::istreambuf_iterator<char>(in)), {});
    // An empty image would pass as a perfect match, and a longer one would be read past the end of
    // ram.
    if (image.empty() || image.size() > ram.size()) continue;
    std::size_t changed = 0;
    for (std::size_t i = 0; i < image.size(); ++i) changed += image[i] != ram[i];
    // A 256-byte image may differ in 8 bytes (8 * 32 = 256); a ninth rejects it.
    if (changed * 32 > image.size()) continue;
    if (!best || changed < best_changed) {
      best = bin;
      best_changed = changed;
      best_size = image.size();
    }
  }
  if (best) {
    const fs::path& bin = *best;
    fs::path labels = bin;
    labels.replace_extension(".labels");
    if (!fs::exists(labels)) return std::nullopt;
    ProgramLabels p{bin.stem().string(), LabelMap::read(labels.string()), labels.string()};
    // ram[0] stands for $0300, so a 512-byte image ends at $0500, the first address left unnamed.
    p.labels.set_end(static_cast<std::uint16_t>(0x0300 + best_size));
    return p;
  }
  return std::nullopt;
}

std::vector<std::string> label_files(const std::string& dir) {
  namespace fs = std::filesystem;
  std::vector<std::string> files;
  std::error_code ec;
  if (dir.empty()) return files;
  for (const fs::directory_entry& e : fs::directory_iterator(dir, ec)) {
    if (e.path().extension() == ".labels") files.push_back(e.path().string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

bool any_program_names(const std::string& dir, std::string_view label) {
  for (const std::string& file : label_files(dir)) {
    if (LabelMap::read(file).address_of(label)) return true;
  }
  return false;
}

}  // namespace emu::trace
