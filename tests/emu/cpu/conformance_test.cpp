// The CPU against the two public 6502 suites: the single-instruction cases (registers, RAM and
// every bus cycle) and the functional test run to its success trap at its published cycle count.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <memory>
#include <vector>

#include "emu/cpu/functional_test_runner.h"
#include "tools/conformance/singlestep_runner.h"

namespace {

const std::filesystem::path kTestdata = std::filesystem::path(KESTRUM_TESTDATA_DIR) / "6502";

TEST(CpuConformance, SinglestepSamplePassesWithEveryBusCycle) {
  const auto dir = kTestdata / "singlestep";
  if (!std::filesystem::is_directory(dir))
    GTEST_SKIP() << "no single-step test data in " << dir << " (CMake option KESTRUM_TESTDATA_DIR)";
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() == ".json") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  ASSERT_FALSE(files.empty()) << "no .json files in " << dir;
  std::size_t cases = 0;
  for (const auto& file : files) {
    const emu::SinglestepReport report = emu::run_singlestep_file(file);
    cases += report.total;
    EXPECT_EQ(report.passed, report.total) << file.filename() << ": " << report.failures.front();
  }
  // 151 documented opcodes, 40 cases each.
  EXPECT_EQ(cases, 6040u);
}

TEST(CpuConformance, FunctionalTestReachesSuccessTrapAtPublishedCycleCount) {
  const auto image = kTestdata / "dormann/6502_functional_test.bin";
  if (!std::filesystem::exists(image))
    GTEST_SKIP() << "no functional test image at " << image
                 << " (CMake option KESTRUM_TESTDATA_DIR)";
  auto bus = std::make_unique<emu::FlatRamBus>();
  emu::load_memory_image(image, *bus);
  const emu::TrapResult result = emu::run_to_trap(*bus, 0x0400, 200'000'000);
  ASSERT_TRUE(result.trapped);
  EXPECT_EQ(result.pc, 0x3469) << "failed in test case " << int{bus->memory()[0x0200]};
  EXPECT_EQ(result.cycles, 96'241'364u);
  EXPECT_EQ(result.instructions, 30'646'176u);
}

// A NOP at $0200: two reads, nothing else changes.
constexpr const char* kNopCase =
    R"({"name": "ea 00 00",
        "initial": {"pc": 512, "s": 253, "a": 1, "x": 2, "y": 3, "p": 36, "ram": [[512, 234]]},
        "final": {"pc": 513, "s": 253, "a": A, "x": 2, "y": 3, "p": 36, "ram": [[512, 234]]},
        "cycles": [[512, 234, "read"], [513, 0, "K"]]})";

std::string nop_case(const std::string& final_a, const std::string& second_kind) {
  std::string text = kNopCase;
  text.replace(text.find("A,"), 1, final_a);
  text.replace(text.find("\"K\""), 3, "\"" + second_kind + "\"");
  return "[" + text + "]";
}

TEST(CpuConformance, SinglestepRunnerReportsWhatDiffered) {
  struct Row {
    std::string final_a, second_kind;
    const char* expected;  // empty: the case passes
  };
  const Row rows[] = {
      {"1", "read", ""},
      {"9", "read", "a $01 want $09"},
      {"1", "write", "cycle 2 read $0201=$00 want write $0201=$00"},
      {"1", "fetch", "malformed case"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.expected);
    const emu::SinglestepReport report =
        emu::run_singlestep_text(nop_case(row.final_a, row.second_kind), "nop.json");
    EXPECT_EQ(report.total, 1u);
    if (*row.expected == '\0') {
      EXPECT_EQ(report.passed, 1u);
      EXPECT_TRUE(report.failures.empty());
    } else {
      EXPECT_EQ(report.passed, 0u);
      ASSERT_EQ(report.failures.size(), 1u);
      EXPECT_NE(report.failures[0].find(row.expected), std::string::npos) << report.failures[0];
      EXPECT_NE(report.failures[0].find("ea 00 00"), std::string::npos) << report.failures[0];
    }
  }
}

TEST(CpuConformance, RunnersRejectBadInputWithAMessage) {
  EXPECT_THROW(emu::run_singlestep_text("[{\"name\": ", "cut.json"), emu::SinglestepFileError);
  EXPECT_THROW(emu::run_singlestep_text("{}", "object.json"), emu::SinglestepFileError);
  EXPECT_THROW(emu::run_singlestep_file("/nonexistent/x.json"), emu::SinglestepFileError);

  // A case with a field missing fails, naming the field, without stopping the file.
  const emu::SinglestepReport report = emu::run_singlestep_text(
      R"([{"name": "ea 00 00", "initial": {"pc": 0}}, []])", "case.json");
  EXPECT_EQ(report.total, 2u);
  EXPECT_EQ(report.passed, 0u);
  ASSERT_EQ(report.failures.size(), 2u);
  EXPECT_NE(report.failures[0].find("'final'"), std::string::npos) << report.failures[0];

  const auto short_image = std::filesystem::temp_directory_path() / "kestrum_cpu_short.bin";
  std::ofstream(short_image, std::ios::binary) << "only a few bytes";
  emu::FlatRamBus bus;
  try {
    emu::load_memory_image(short_image, bus);
    ADD_FAILURE() << "a file of the wrong size was loaded";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("65536"), std::string::npos) << e.what();
  }
  std::filesystem::remove(short_image);
}

}  // namespace
