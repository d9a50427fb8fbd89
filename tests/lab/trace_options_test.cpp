// The emulated build's recorders and its margin subcommand, each run once: the file is there
// and is what it says (a VCD header, a CPU trace naming the drive program's labels, a PNG and
// an SVG), and a file that cannot be written gives status 4 and no file.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "lab_run.h"

namespace {

using labtest::fs::path;

std::string text_of(const path& p) {
  const std::vector<std::uint8_t> b = labtest::read_file(p);
  return {b.begin(), b.end()};
}

// The CPU trace's lines: tick, cycle, PC, label, instruction, ...
struct TraceLine {
  long long cycle;
  std::string label;
};
std::vector<TraceLine> trace_lines(const path& p) {
  std::vector<TraceLine> lines;
  std::istringstream in(text_of(p));
  for (std::string l; std::getline(in, l);) {
    std::istringstream f(l);
    long long tick = 0;
    TraceLine t{};
    std::string pc;
    if (f >> tick >> t.cycle >> pc >> t.label) lines.push_back(t);
  }
  return lines;
}

struct RecordCase {
  const char* name;
  std::vector<std::string> args;  // "@" stands for the test's folder
  std::function<void(const path& dir)> check;
};

const RecordCase kRecords[] = {
    {"Vcd",
     {"status", "--vcd", "@/run.vcd"},
     [](const path& dir) {
       const std::string vcd = text_of(dir / "run.vcd");
       EXPECT_NE(vcd.find("$timescale"), std::string::npos);
       EXPECT_NE(vcd.find("$enddefinitions $end"), std::string::npos);
       EXPECT_NE(vcd.find("$var wire 1 ! atn $end"), std::string::npos);
       EXPECT_NE(vcd.find("\n#"), std::string::npos) << "no change written";
     }},
    // status runs no drive program: the CPU trace wants a subcommand that uploads one.
    {"CpuTrace",
     {"capacity", "--tracks", "18", "--trace-cpu", "@/cpu.txt"},
     [](const path& dir) {
       const std::vector<TraceLine> lines = trace_lines(dir / "cpu.txt");
       bool named = false;
       for (const TraceLine& l : lines) named = named || l.label == "receive_command";
       EXPECT_TRUE(named) << lines.size() << " lines";
     }},
    {"CpuTraceFromLabelUntilCycle",
     {"capacity", "--tracks", "18", "--trace-cpu", "@/cpu.txt", "--trace-from", "receive_command",
      "--trace-until", "2400000"},
     [](const path& dir) {
       const std::vector<TraceLine> lines = trace_lines(dir / "cpu.txt");
       ASSERT_GT(lines.size(), 100u);
       EXPECT_EQ(lines.front().label, "receive_command");
       for (const TraceLine& l : lines) ASSERT_LE(l.cycle, 2400000) << l.label;
     }},
    {"Margin",
     {"margin", "--link", "srq", "--density", "3", "--exchange", "store", "--phase-step", "56",
      "--out", "@/m"},
     [](const path& dir) {
       EXPECT_EQ(text_of(dir / "m.png").substr(0, 8), "\x89PNG\r\n\x1a\n");
       EXPECT_NE(text_of(dir / "m.svg").find("<svg"), std::string::npos);
     }},
};

std::vector<std::string> in_dir(const std::vector<std::string>& args, const path& dir) {
  std::vector<std::string> out;
  for (std::string a : args) {
    for (std::size_t at; (at = a.find('@')) != std::string::npos;) a.replace(at, 1, dir.string());
    out.push_back(a);
  }
  return out;
}

class Records : public ::testing::TestWithParam<RecordCase> {};

TEST_P(Records, WritesAWellFormedFileAndRefusesAnUnwritableOne) {
  const RecordCase& c = GetParam();
  const path dir = labtest::scratch(std::string("rec") + c.name);
  const labtest::Run r = labtest::lab(in_dir(c.args, dir));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  c.check(dir);

  // The same into a folder that is not there.
  const labtest::Run bad = labtest::lab(in_dir(c.args, dir / "none"));
  EXPECT_EQ(bad.status, 4) << bad.out << bad.err;
  EXPECT_NE(bad.err.find("cannot write "), std::string::npos) << bad.err;
  EXPECT_NE(bad.err.find((dir / "none").string()), std::string::npos) << bad.err;
  EXPECT_FALSE(labtest::fs::exists(dir / "none"));
}

INSTANTIATE_TEST_SUITE_P(Lab, Records, ::testing::ValuesIn(kRecords),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
