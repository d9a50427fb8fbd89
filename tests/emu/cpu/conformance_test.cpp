// The CPU against the two public 6502 suites: the single-instruction cases (registers, RAM and
// every bus cycle) and the functional test run to its success trap at its published cycle count.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <memory>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "emu/cpu/cpu6502.h"
#include "emu/cpu/functional_test_runner.h"
#include "tools/conformance/singlestep_runner.h"

namespace {

const std::filesystem::path kTestdata = std::filesystem::path(KESTRUM_TESTDATA_DIR) / "6502";
const std::filesystem::path kFunctionalTest = kTestdata / "dormann/6502_functional_test.bin";

// A flat RAM bus with the functional test's image loaded; null without the image.
std::unique_ptr<emu::FlatRamBus> functional_test_bus() {
  if (!std::filesystem::exists(kFunctionalTest)) return nullptr;
  auto bus = std::make_unique<emu::FlatRamBus>();
  emu::load_memory_image(kFunctionalTest, *bus);
  return bus;
}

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
  auto bus = functional_test_bus();
  if (!bus)
    GTEST_SKIP() << "no functional test image at " << kFunctionalTest
                 << " (CMake option KESTRUM_TESTDATA_DIR)";
  const emu::TrapResult result = emu::run_to_trap(*bus, 0x0400, 200'000'000);
  ASSERT_TRUE(result.trapped);
  EXPECT_EQ(result.pc, 0x3469) << "failed in test case " << int{bus->memory()[0x0200]};
  EXPECT_EQ(result.cycles, 96'241'364u);
  EXPECT_EQ(result.instructions, 30'646'176u);
}

// The same program as one run of instructions (Cpu6502::run_on, which keeps the registers and
// N and Z its own way between instructions), to the same trap at the same cycle.
TEST(CpuConformance, FunctionalTestReachesSuccessTrapInARunOfInstructions) {
  auto bus = functional_test_bus();
  if (!bus)
    GTEST_SKIP() << "no functional test image at " << kFunctionalTest
                 << " (CMake option KESTRUM_TESTDATA_DIR)";
  emu::Cpu6502<emu::FlatRamBus> cpu(*bus);
  cpu.regs = emu::CpuRegisters{.pc = 0x0400, .a = 0, .x = 0, .y = 0, .s = 0xFF, .p = 0x24};
  const std::uint64_t start = bus->cycles();
  std::uint16_t before = cpu.regs.pc;  // the PC at the last boundary, and its cycle
  std::uint64_t before_cycle = start;
  std::uint64_t instructions = 0;
  cpu.run_on(*bus, [&](std::uint16_t pc) {
    if (pc == before) return false;  // the trap: an instruction that left PC where it was
    before = pc;
    before_cycle = bus->cycles();
    ++instructions;
    return bus->cycles() - start < 200'000'000;
  });
  EXPECT_EQ(cpu.regs.pc, 0x3469) << "failed in test case " << int{bus->memory()[0x0200]};
  EXPECT_EQ(before_cycle - start, 96'241'364u);
  EXPECT_EQ(instructions, 30'646'176u);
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
  const emu::SinglestepReport report =
      emu::run_singlestep_text(R"([{"name": "ea 00 00", "initial": {"pc": 0}}, []])", "case.json");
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

// A value its field cannot hold refuses the file, naming the file, the case and the field.
TEST(CpuConformance, SinglestepRunnerRefusesValuesOutsideTheirField) {
  struct Row {
    const char* from;  // replaced at its first place in the NOP case (the initial state)
    const char* to;
    const char* field;
  };
  const Row rows[] = {
      {"\"pc\": 512", "\"pc\": 111466", "initial.pc is 111466, not a whole number from 0 to 65535"},
      {"\"a\": 1", "\"a\": 1e30", "initial.a is 1e+30, not a whole number from 0 to 255"},
      {"\"x\": 2", "\"x\": -1", "initial.x is -1,"},
      {"\"p\": 36", "\"p\": 67.9", "initial.p is 67.9,"},
      {"\"y\": 3", "\"y\": true", "initial.y is true,"},
      {"\"s\": 253", "\"s\": 256", "initial.s is 256,"},
      {"[[512, 234]]", "[[512, 234], [70000, 1]]", "initial.ram[1][0] is 70000,"},
      {"[[512, 234]]", "[[512, 300]]", "initial.ram[0][1] is 300,"},
      {"[513, 0,", "[513, 256,", "cycles[1][1] is 256,"},
      {"\"a\": A", "\"a\": 4294967297", "final.a is 4294967297,"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.to);
    std::string text = nop_case("A", "read");
    text.replace(text.find(row.from), std::string(row.from).size(), row.to);
    const std::size_t a = text.find("\"a\": A");
    if (a != std::string::npos) text.replace(a + 5, 1, "1");
    try {
      emu::run_singlestep_text(text, "nop.json");
      ADD_FAILURE() << "taken";
    } catch (const emu::SinglestepFileError& e) {
      EXPECT_EQ(
          std::string(e.what()).rfind(std::string("nop.json: case \"ea 00 00\": ") + row.field, 0),
          0u)
          << e.what();
    }
  }
}

// The runners read only a regular file, of bounded size, and give the system's reason.
TEST(CpuConformance, RunnersReadOnlyRegularFilesAndSayWhy) {
  const auto dir =
      std::filesystem::temp_directory_path() / ("kestrum_cpu_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto big = dir / "big.bin";
  std::ofstream(big, std::ios::binary) << std::string(65537, 'x');
  struct Row {
    std::filesystem::path path;
    std::string test_file, memory_image;  // the ends of the two messages
  };
  const Row rows[] = {
      {dir / "missing", "missing: No such file or directory", "missing: No such file or directory"},
      {dir, " is a directory, not a regular file", " is a directory, not a regular file"},
      {"/dev/zero", " is a character device, not a regular file",
       " is a character device, not a regular file"},
      {fifo, " is a FIFO, not a regular file", " is a FIFO, not a regular file"},
      {big, "", "big.bin is larger than 65536 bytes, the most a memory image may have"},
  };
  // The message names the file and ends with the reason.
  const auto expect_refused = [](const std::function<void()>& read, const std::string& name,
                                 const std::string& reason) {
    try {
      read();
      ADD_FAILURE() << "read";
    } catch (const std::runtime_error& e) {
      const std::string what = e.what();
      EXPECT_NE(what.find(name), std::string::npos) << what;
      EXPECT_TRUE(what.size() >= reason.size() &&
                  what.compare(what.size() - reason.size(), reason.size(), reason) == 0)
          << what;
    }
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path.string());
    if (!row.test_file.empty()) {
      expect_refused([&] { emu::run_singlestep_file(row.path); }, "test file " + row.path.string(),
                     row.test_file);
    }
    emu::FlatRamBus bus;
    expect_refused([&] { emu::load_memory_image(row.path, bus); },
                   "memory image " + row.path.string(), row.memory_image);
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
