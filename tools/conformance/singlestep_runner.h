// Runs single-instruction conformance cases: JSON files holding an array of cases, each with
// the initial registers and RAM, the final registers and RAM, and every bus cycle of the
// instruction as [address, value, "read"|"write"]. The CPU runs on a flat 64 KiB RAM bus that
// records its accesses; a case passes when registers, the listed RAM and every cycle match.
#pragma once

#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace emu {

// The file cannot be read or is not a JSON array of cases.
struct SinglestepFileError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct SinglestepReport {
  std::size_t passed = 0;
  std::size_t total = 0;
  // One line per failed case, for the first max_reported failures: the case name and what
  // differed. A malformed case counts as a failure and says what is missing.
  std::vector<std::string> failures;
};

// The largest test file read (a file of 10,000 cases of one opcode is a few MB).
inline constexpr std::size_t kMaxTestFileBytes = 64u * 1024 * 1024;

// Reads only a regular file of at most kMaxTestFileBytes; a file that cannot be opened or
// read gives the system's reason.
SinglestepReport run_singlestep_file(const std::filesystem::path& file,
                                     std::size_t max_reported = 5);

// Same, on JSON text already in memory; `source` names it in messages.
SinglestepReport run_singlestep_text(const std::string& text, const std::string& source,
                                     std::size_t max_reported = 5);

}  // namespace emu
