// The recorders a kestrum-emu run asks for in its environment, when they cannot be made: a
// file that cannot be written, a trace label no drive program has, one the running program
// lacks. Each ends the run at once, with one line on standard error that names the variable
// and what is wrong, and a status the run's own endings (0, 1, 4) do not use.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <sysexits.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "emu/trace/recorders.h"

namespace {

namespace fs = std::filesystem;

struct EmuRun {
  int status = -1;
  std::string out, err;
};

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// kestrum-emu with these variables (NAME=value, "@" standing for the folder).
EmuRun run_emu(const std::vector<std::string>& env, const fs::path& dir) {
  std::string cmd = "env";
  for (std::string v : env) {
    for (std::size_t at; (at = v.find('@')) != std::string::npos;) v.replace(at, 1, dir.string());
    cmd += " '" + v + "'";
  }
  cmd += std::string(" '") + KESTRUM_EMU + "' >'" + (dir / "out").string() + "' 2>'" +
         (dir / "err").string() + "' </dev/null";
  const int raw = std::system(cmd.c_str());
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(dir / "out"), slurp(dir / "err")};
}

struct EnvCase {
  const char* name;
  std::vector<std::string> env;
  int status;
  std::vector<std::string> said;  // in the one line on standard error, "@" the folder
};

const std::string kLabels = emu::trace::drive_programs_dir();

const EnvCase kCases[] = {
    {"VcdInNoFolder",
     {"KESTRUM_RIG_VCD=@/none/run.vcd"},
     EX_CANTCREAT,
     {"kestrum-emu: KESTRUM_RIG_VCD: cannot write the VCD file @/none/run.vcd: No such file or "
      "directory"}},
    {"CpuTraceIsAFolder",
     {"KESTRUM_RIG_TRACE_CPU=@"},
     EX_CANTCREAT,
     {"kestrum-emu: KESTRUM_RIG_TRACE_CPU: cannot write the CPU trace file @: Is a directory"}},
    {"FromNoLabel",
     {"KESTRUM_RIG_TRACE_CPU=@/cpu.txt", "KESTRUM_RIG_TRACE_FROM=no_such_label"},
     EX_USAGE,
     {"kestrum-emu: KESTRUM_RIG_TRACE_FROM: no drive program has the label no_such_label (label "
      "files in " +
      kLabels + ")"}},
    // The SRQ test program has no measure_capacity; the full programs have.
    {"UntilNotInTheProgram",
     {"KESTRUM_RIG_TRACE_CPU=@/cpu.txt", "KESTRUM_RIG_TRACE_UNTIL=measure_capacity"},
     EX_USAGE,
     {"kestrum-emu: KESTRUM_RIG_TRACE_UNTIL: the drive program floppycode1571srqtest has no label "
      "measure_capacity (its labels: " +
      kLabels + "/floppycode1571srqtest.labels)"}},
};

class EnvRecorders : public ::testing::TestWithParam<EnvCase> {};

TEST_P(EnvRecorders, EndTheRunWithOneLineAndAStatusOfTheirOwn) {
  const EnvCase& c = GetParam();
  const fs::path dir = fs::path(testing::TempDir()) /
                       ("kestrum_env_" + std::string(c.name) + "_" + std::to_string(getpid()));
  fs::create_directories(dir);
  const EmuRun r = run_emu(c.env, dir);
  EXPECT_EQ(r.status, c.status) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  for (std::string s : c.said) {
    for (std::size_t at; (at = s.find('@')) != std::string::npos;) s.replace(at, 1, dir.string());
    EXPECT_NE(r.err.find(s), std::string::npos) << r.err;
  }
  EXPECT_EQ(r.out.find("Passed comm tests"), std::string::npos) << "the run went on";
  fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Trace, EnvRecorders, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
