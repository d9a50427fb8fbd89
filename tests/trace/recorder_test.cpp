// The rig's recorders on real runs: the VCD of a whole test-driver run, converted to GTKWave's
// FST and back and read here, holds the rig's own record of the bus lines; the VCD of a
// parallel session holds on the cable's data lines every byte the link moved, and the
// stepper's phase changes at the rig's ticks; the CPU trace of the SRQ test program's
// start-up names its labels and counts the cycles the CPU's bus made.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "child.h"
#include "drive.h"
#include "emu/rig.h"
#include "emu/trace/recorders.h"

namespace {

namespace fs = std::filesystem;

fs::path temp_dir(const std::string& name) {
  fs::path dir =
      fs::path(testing::TempDir()) / ("kestrum_trace_" + name + "_" + std::to_string(getpid()));
  fs::create_directories(dir);
  return dir;
}

// A VCD's scalar and vector changes by "scope.name": (time in file units, value).
struct Vcd {
  std::string timescale;
  std::map<std::string, std::vector<std::pair<std::uint64_t, std::uint64_t>>> changes;
};

Vcd read_vcd(const fs::path& path) {
  std::ifstream in(path);
  Vcd vcd;
  std::map<std::string, std::string> name_of;  // code -> scope.name
  std::vector<std::string> scopes;
  std::string word;
  std::uint64_t time = 0;
  bool in_timescale = false;
  while (in >> word) {
    if (word == "$timescale") {
      in_timescale = true;
    } else if (in_timescale) {
      if (word == "$end")
        in_timescale = false;
      else
        vcd.timescale += word;
    } else if (word == "$scope") {
      std::string kind, name;
      in >> kind >> name >> word;
      scopes.push_back(name);
    } else if (word == "$upscope") {
      in >> word;
      scopes.pop_back();
    } else if (word == "$var") {
      std::string type, width, code, name, rest;
      in >> type >> width >> code >> name;
      while (in >> rest && rest != "$end") {
      }
      name_of[code] = (scopes.empty() ? "" : scopes.back()) + "." + name;
    } else if (word[0] == '#') {
      time = std::stoull(word.substr(1));
    } else if (word[0] == 'b' || word[0] == 'B') {
      std::string code;
      in >> code;
      const std::string bits = word.substr(1);
      if (bits.find_first_not_of("01") == std::string::npos)
        vcd.changes[name_of[code]].push_back({time, std::stoull(bits, nullptr, 2)});
    } else if (word[0] == '0' || word[0] == '1') {
      vcd.changes[name_of[word.substr(1)]].push_back({time, word[0] == '1' ? 1u : 0u});
    }
  }
  return vcd;
}

// The bus lines' states, tick by tick, as the lines stood at the end of each tick at which
// they changed (changes within one tick show in a VCD only as their end state).
using States = std::vector<std::pair<emu::Tick, std::uint8_t>>;

States settle(const States& in, std::uint8_t initial) {
  States out;
  std::uint8_t last = initial;
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (i + 1 < in.size() && in[i + 1].first == in[i].first) continue;
    if (in[i].second == last) continue;
    out.push_back(in[i]);
    last = in[i].second;
  }
  return out;
}

// The iec scope's five lines back as masks of low lines, in ticks.
States bus_states(const Vcd& vcd, std::uint64_t units_per_tick, std::uint8_t& initial) {
  static const char* kNames[5] = {"iec.atn", "iec.clk", "iec.data", "iec.srq", "iec.reset"};
  std::vector<std::pair<std::uint64_t, std::uint8_t>> bits;  // time, bit | value << 7
  for (int i = 0; i < 5; ++i) {
    const auto it = vcd.changes.find(kNames[i]);
    if (it == vcd.changes.end()) continue;
    for (const auto& [t, v] : it->second)
      bits.push_back({t, static_cast<std::uint8_t>(i | (v << 7))});
  }
  std::stable_sort(bits.begin(), bits.end(), [](auto& a, auto& b) { return a.first < b.first; });
  States states;
  std::uint8_t low = 0;
  const std::uint64_t start = bits.empty() ? 0 : bits.front().first;
  bool at_start = true;
  for (const auto& [t, b] : bits) {
    const std::uint8_t mask = static_cast<std::uint8_t>(1u << (b & 7));
    low =
        (b & 0x80) ? static_cast<std::uint8_t>(low & ~mask) : static_cast<std::uint8_t>(low | mask);
    if (at_start && t == start) {
      initial = low;  // the dump's initial values
      continue;
    }
    at_start = false;
    states.push_back({t / units_per_tick, low});
  }
  return states;
}

emu::Rig* g_rig = nullptr;
emu::trace::Recorders* g_recorders = nullptr;
std::string g_lines_file;
std::uint8_t g_initial_low = 0;

// In the child, after the run's own exit handler: the VCD completed, the rig's record saved.
void save_record() {
  g_recorders->finish();
  std::ofstream out(g_lines_file);
  out << int{g_initial_low} << '\n';
  for (const emu::LineChange& c : g_rig->line_changes()) out << c.tick << ' ' << int{c.low} << '\n';
}

TEST(RunVcd, ConvertsThroughFstAndBackWithTheRigsOwnLineChanges) {
  const fs::path dir = temp_dir("vcd");
  const fs::path vcd_path = dir / "run.vcd", fst_path = dir / "run.fst",
                 back_path = dir / "back.vcd";
  g_lines_file = (dir / "lines.txt").string();
  const rigtest::RunResult run = rigtest::run_main_on_rig({}, [&](emu::Rig& rig) {
    g_rig = &rig;
    rig.record_lines(true);
    g_initial_low = rig.bus().low();
    emu::trace::RecorderOptions o;
    o.vcd = vcd_path.string();
    g_recorders = new emu::trace::Recorders(rig, o);
    std::atexit(save_record);
  });
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.status, 1) << "the run passes with its recorders on";

  const auto size = fs::file_size(vcd_path);
  std::printf("measured: the whole run's VCD is %ju bytes\n", static_cast<std::uintmax_t>(size));
  const std::string convert =
      "vcd2fst '" + vcd_path.string() + "' '" + fst_path.string() + "' > /dev/null 2>&1";
  ASSERT_EQ(std::system(convert.c_str()), 0) << "vcd2fst rejected the file";
  const std::string back =
      "fst2vcd '" + fst_path.string() + "' -o '" + back_path.string() + "' > /dev/null 2>&1";
  ASSERT_EQ(std::system(back.c_str()), 0) << "fst2vcd could not read the converted file";

  std::ifstream lines(g_lines_file);
  int initial = 0;
  lines >> initial;
  States record;
  for (emu::Tick t; lines >> t;) {
    int low = 0;
    lines >> low;
    record.push_back({t, static_cast<std::uint8_t>(low)});
  }
  ASSERT_GT(record.size(), 100000u) << "a whole run moves the lines";
  const States expected = settle(record, static_cast<std::uint8_t>(initial));

  for (const fs::path& file : {vcd_path, back_path}) {
    SCOPED_TRACE(file.string());
    const Vcd vcd = read_vcd(file);
    EXPECT_EQ(vcd.timescale, "100ps");
    std::uint8_t first = 0xFF;
    const States got = settle(bus_states(vcd, 625, first), static_cast<std::uint8_t>(initial));
    EXPECT_EQ(first, initial) << "the dump's initial values are the lines at its start";
    ASSERT_EQ(got.size(), expected.size());
    std::size_t differ = 0;
    for (std::size_t i = 0; i < got.size(); ++i) {
      if (got[i] != expected[i] && differ++ < 5)
        ADD_FAILURE() << "change " << i << ": tick " << got[i].first << " low "
                      << int{got[i].second} << ", the rig has tick " << expected[i].first << " low "
                      << int{expected[i].second};
    }
    EXPECT_EQ(differ, 0u);
  }
  fs::remove_all(dir);
}

// A session of the 1571's parallel program with a VCD: the head stepped, the link test's
// handshaked bytes, and a track read's stream and acknowledge.
TEST(ParallelVcd, CableDataLinesHoldTheLinksBytesAndTheStepperItsPhaseChanges) {
  const fs::path dir = temp_dir("parallel_vcd");
  const fs::path vcd_path = dir / "parallel.vcd";
  emu::Rig rig;
  emu::set_current_rig(&rig);
  use_floppycode_srq = 0;
  {
    emu::trace::RecorderOptions o;
    o.vcd = vcd_path.string();
    emu::trace::Recorders recorders(rig, o);
    ASSERT_EQ(cbm_driver_open_ex(&fd, cbm_adapter), 0);
    testing::internal::CaptureStdout();
    EXPECT_GE(upload_code(fd, drive), 0);
    const unsigned char me[5] = {'M', '-', 'E', 0x00, 0x03};
    cbm_exec_command(fd, drive, me, sizeof me);
    burst_read(fd);
    motor_on(fd);
    step_to_halftrack(fd, 50);
    set_density(fd, 1);
    send_vesk_cmd(fd, 10, nullptr, 0);  // the link test
    std::vector<unsigned char> bytes(257);
    burst_read_n(fd, bytes.data(), static_cast<unsigned>(bytes.size()));
    send_vesk_cmd(fd, 4, nullptr, 0);  // a track read after SYNC
    burst_read(fd);
    bytes.assign(8192, 0);
    EXPECT_EQ(burst_read_track(fd, bytes.data(), static_cast<unsigned>(bytes.size())), 8192);
    testing::internal::GetCapturedStdout();
    recorders.finish();
    cbm_driver_close(fd);
  }
  emu::set_current_rig(nullptr);
  use_floppycode_srq = 2;
  ASSERT_FALSE(rig.drive_error());

  const Vcd vcd = read_vcd(vcd_path);
  constexpr std::uint64_t kUnits = 625;  // per tick
  // The link's bytes in their order on the data lines, each from the drive there before the
  // adapter's call ended (its trace tick). Equal bytes in a row are one change of the lines
  // (or none, when the lines held the value already).
  const auto& data = vcd.changes.at("cable.data");
  std::size_t at = 0, from_drive = 0;
  for (const emu::LinkTraceEntry& e : rig.link_trace()) {
    const std::uint64_t t = e.tick * kUnits;
    while (at < data.size() && data[at].second != e.byte) ++at;
    ASSERT_LT(at, data.size()) << "byte $" << std::hex << int{e.byte}
                               << " of the link trace at tick " << std::dec << e.tick
                               << " never stood on the cable's data lines after the one before";
    if (!e.to_drive) {
      EXPECT_LE(data[at].first, t)
          << "a byte from the drive on the lines before the adapter had it";
      ++from_drive;
    }
  }
  EXPECT_GT(from_drive, 8192u + 257u) << "the link test's bytes and the track read's stream";

  // The stepper's changes after the dump's start, at the rig's ticks, as the rig records them.
  const auto& stepper = vcd.changes.at("disk.stepper");
  ASSERT_FALSE(stepper.empty());
  const std::uint64_t start = stepper.front().first;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> expected;
  for (const emu::StepperChange& c : rig.stepper_changes()) {
    if (c.tick * kUnits > start)
      expected.push_back({c.tick * kUnits, static_cast<std::uint64_t>(c.phase)});
  }
  EXPECT_GE(expected.size(), 10u) << "the head stepped from half-track 36 to 50";
  EXPECT_EQ(std::vector(stepper.begin() + 1, stepper.end()), expected);
  fs::remove_all(dir);
}

// Counts the cycles the CPU's bus made (one access a cycle) and those of the idle-loop passes
// the rig skipped, with the tick at which each was done.
class CycleCounter final : public emu::MachineObserver {
 public:
  void on_access(emu::Tick t, Access kind, std::uint16_t, std::uint8_t) override {
    if (kind == Access::kCpuRead || kind == Access::kCpuWrite) done.push_back({t, 1});
  }
  void on_event(emu::Tick, int) override {}
  void on_idle_skip(emu::Tick from, emu::Tick to) override {
    const emu::Tick cycle = machine->fast() ? emu::kTicksPerCycle2MHz : emu::kTicksPerCycle1MHz;
    done.push_back({from, (to - from) / cycle});
    ++skips;
  }
  emu::Machine* machine = nullptr;
  std::vector<std::pair<emu::Tick, std::uint64_t>> done;  // tick, cycles
  int skips = 0;
};

struct TraceLine {
  emu::Tick tick;
  std::uint64_t cycle;
  std::string pc, label, text;
};

// The start-up of the SRQ test program ("M-E" and its acknowledge) with a CPU trace.
struct RigEnd {
  emu::Tick tick = 0;
  std::uint64_t cycle = 0;
  bool fast = false;
};

std::vector<TraceLine> trace_start_up(emu::trace::CpuTraceOptions options, CycleCounter& counter,
                                      std::uint64_t& cycles_at_start, std::string& program,
                                      RigEnd* end = nullptr) {
  emu::Rig rig;
  emu::set_current_rig(&rig);
  EXPECT_EQ(cbm_driver_open_ex(&fd, cbm_adapter), 0);
  testing::internal::CaptureStdout();
  EXPECT_GE(upload_code(fd, drive), 0);
  testing::internal::GetCapturedStdout();
  std::ostringstream out;
  options.programs_dir = emu::trace::drive_programs_dir();
  emu::trace::CpuTrace trace(rig.drive(), out, options);
  emu::trace::ObserverList both;
  both.add(&trace);
  both.add(&counter);
  cycles_at_start = rig.drive().cycles();
  counter.machine = &rig.drive();
  rig.drive().set_observer(&both);
  const unsigned char me[5] = {'M', '-', 'E', 0x00, 0x03};
  cbm_exec_command(fd, drive, me, sizeof me);
  burst_read(fd);                              // the start-up acknowledge
  rig.sleep(200 * emu::kTicksPerMicrosecond);  // and on into receive_command
  rig.drive().set_observer(nullptr);
  if (end) *end = {rig.drive().now(), rig.drive().cycles(), rig.drive().fast()};
  trace.finish();
  program = trace.program();
  cbm_driver_close(fd);
  emu::set_current_rig(nullptr);

  std::vector<TraceLine> lines;
  std::istringstream in(out.str());
  for (std::string line; std::getline(in, line);) {
    std::istringstream w(line);
    TraceLine l;
    if (!(w >> l.tick >> l.cycle >> l.pc)) continue;  // the DOS's lines have no cycle
    if (l.pc.size() != 4 || l.pc == "idle") continue;
    if (line.size() > 30) {
      l.label = line.substr(26, 22);
      l.label = l.label.substr(0, l.label.find(' '));
      l.text = line.substr(49, 14);
      l.text = l.text.substr(0, l.text.find_last_not_of(' ') + 1);
    }
    lines.push_back(l);
  }
  return lines;
}

TEST(CpuTrace, SrqStartUpNamesReceiveCommandAtItsPinnedAddressAndCountsTheBusCycles) {
  CycleCounter counter;
  std::uint64_t start = 0;
  std::string program;
  const std::vector<TraceLine> lines =
      trace_start_up({.until = "receive_command"}, counter, start, program);
  EXPECT_EQ(program, "floppycode1571srqtest") << "found by its image in RAM";
  ASSERT_GT(lines.size(), 10u);
  // The program pins receive_command at $043A; the trace ends with its first instruction.
  EXPECT_EQ(lines.back().label, "receive_command");
  EXPECT_EQ(lines.back().pc, "043A");
  EXPECT_EQ(lines.front().pc, "0300") << "M-E starts the program at $0300";
  bool offset_named = false;
  for (const TraceLine& l : lines)
    offset_named = offset_named || l.label.find('+') != std::string::npos;
  EXPECT_TRUE(offset_named) << "addresses after a label read label+n";

  // Each instruction's cycle is the rig's: as many cycles after the program's first as the
  // CPU's bus made accesses in between (an instruction's every cycle is one access), and the
  // skipped idle-loop passes took. (Before it, the DOS stand-in's time has no accesses.)
  EXPECT_GT(counter.skips, 0) << "the program waits for the host in an idle loop";
  EXPECT_GT(lines.front().cycle, start);
  std::size_t k = 0;
  while (k < counter.done.size() && counter.done[k].first < lines.front().tick) ++k;
  std::uint64_t cycles = 0;
  for (const TraceLine& l : lines) {
    for (; k < counter.done.size() && counter.done[k].first < l.tick; ++k)
      cycles += counter.done[k].second;
    ASSERT_EQ(l.cycle, lines.front().cycle + cycles) << "at " << l.pc << " " << l.label;
  }
  // And the rig's own count where the run stopped: the trace's last instruction (in the wait
  // for the first command byte, at 2 MHz since the receive set it) stands as many of the
  // rig's cycles before that as its tick says.
  RigEnd end;
  CycleCounter whole;
  const std::vector<TraceLine> to_end = trace_start_up({}, whole, start, program, &end);
  ASSERT_FALSE(to_end.empty());
  EXPECT_TRUE(end.fast);
  EXPECT_EQ(end.tick - to_end.back().tick,
            (end.cycle - to_end.back().cycle) * emu::kTicksPerCycle2MHz);
}

TEST(CpuTrace, FromLabelUntilCycle) {
  CycleCounter counter;
  std::uint64_t start = 0;
  std::string program;
  const std::vector<TraceLine> all =
      trace_start_up({.until = "receive_command"}, counter, start, program);
  ASSERT_FALSE(all.empty());
  const std::uint64_t at = all.back().cycle;
  CycleCounter again;
  const std::vector<TraceLine> part = trace_start_up(
      {.from = "receive_command", .until = std::to_string(at + 20)}, again, start, program);
  ASSERT_FALSE(part.empty());
  EXPECT_EQ(part.front().label, "receive_command");
  EXPECT_EQ(part.front().cycle, at) << "the same run, the same cycle";
  for (const TraceLine& l : part) EXPECT_LT(l.cycle, at + 20);
  EXPECT_GE(part.back().cycle + 7, at + 20) << "the trace runs up to the until cycle";
}

TEST(CpuTrace, UnknownLabelInTheLabelFileIsRefused) {
  emu::Rig rig;
  std::ostringstream out;
  const std::string labels = emu::trace::drive_programs_dir() + "/floppycode1571srqtest.labels";
  EXPECT_THROW(
      emu::trace::CpuTrace(rig.drive(), out, {.from = "no_such_label", .labels_file = labels}),
      std::invalid_argument);
  EXPECT_NO_THROW(
      emu::trace::CpuTrace(rig.drive(), out, {.from = "receive_command", .labels_file = labels}));
}

}  // namespace
