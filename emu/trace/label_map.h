// The drive programs' own names for their addresses, from the label files ld65 writes
// (-Ln: lines "al 00043A .receive_command"). Cheap local labels ("@done") belong to the
// label before them and name an address only as that label's "@done".
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace emu::trace {

class LabelMap {
 public:
  LabelMap() = default;
  // Reads an ld65 label file; throws std::runtime_error when it cannot be read.
  static LabelMap read(const std::string& path);

  bool empty() const { return by_address_.empty(); }
  // The address of a label (a global one, or "global@local").
  std::optional<std::uint16_t> address_of(std::string_view name) const;
  // The label an address falls under: "receive_command" at the label, "receive_command+5"
  // after it, "srq_send_byte@done" at a local label; empty below the first label or past
  // `end` (the program's end, when set).
  std::string name_for(std::uint16_t addr) const;
  void set_end(std::uint16_t end) { end_ = end; }

 private:
  std::map<std::uint16_t, std::string> by_address_;  // global labels, the first name kept
  std::map<std::uint16_t, std::string> locals_;      // "global@local" at their addresses
  std::map<std::string, std::uint16_t, std::less<>> by_name_;
  std::optional<std::uint16_t> end_;
};

// A drive program's image and names: the .bin and .labels ld65 wrote side by side.
struct ProgramLabels {
  std::string name;  // e.g. "floppycode1571srqtest"
  LabelMap labels;
  std::string labels_path;  // the .labels file read
};

// The program among those in `dir` (each NAME.bin with its NAME.labels) whose image is what
// `ram` holds from $0300 on; nullopt when none is.
std::optional<ProgramLabels> find_program(const std::string& dir,
                                          std::span<const std::uint8_t> ram);

// The label files (NAME.labels) in `dir`, sorted; none when it is not a folder.
std::vector<std::string> label_files(const std::string& dir);
// Whether one of the label files in `dir` names `label` (a global one or "global@local").
bool any_program_names(const std::string& dir, std::string_view label);

}  // namespace emu::trace
