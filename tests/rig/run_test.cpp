// The test driver end to end on the rig, in a child process: the complete run with the bytes
// it puts on the link, and every ending of the run reached on a faulted rig.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "child.h"
#include "floppycode_images.h"
#include "frame.h"

namespace {

using rigtest::RunResult;
using rigtest::TraceByte;

const std::string kHandler = "Resetting drive...\nCleaning up...\n";

bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

std::string tail_of(const std::string& s, size_t n = 400) {
  return s.size() > n ? s.substr(s.size() - n) : s;
}

// The data bytes of every iteration: rand() % 256 from the generator's default state.
Bytes iteration_bytes(int iteration) {
  srand(1);
  Bytes b;
  for (int i = 0; i < iteration * 256; i++) {
    unsigned char v = (unsigned char)(rand() % 256);
    if (i >= (iteration - 1) * 256) b.push_back(v);
  }
  return b;
}

std::string hex_pairs(const Bytes& w, size_t count) {
  std::string s;
  char text[16];
  for (size_t i = 0; i < count; i++) {
    snprintf(text, sizeof text, "%x=%x ", w[i], w[i]);
    s += text;
  }
  return s;
}

// Runs of bytes of one kind (direction, stream or handshaked) as they follow on the link.
struct Segment {
  bool to_drive;
  bool stream;
  size_t count;
  bool operator==(const Segment&) const = default;
};

std::vector<Segment> runs_of(const std::vector<TraceByte>& trace) {
  std::vector<Segment> runs;
  for (const TraceByte& t : trace) {
    if (!runs.empty() && runs.back().to_drive == t.to_drive && runs.back().stream == t.stream)
      runs.back().count++;
    else
      runs.push_back({t.to_drive, t.stream, 1});
  }
  return runs;
}

std::string describe(const std::vector<Segment>& runs, size_t from, size_t n) {
  std::string s;
  for (size_t i = from; i < runs.size() && i < from + n; i++)
    s += std::string(runs[i].to_drive ? "to" : "from") + (runs[i].stream ? " stream " : " ") +
         std::to_string(runs[i].count) + "; ";
  return s;
}

Bytes values(const std::vector<TraceByte>& trace, size_t from, size_t n) {
  Bytes b;
  for (size_t i = from; i < from + n && i < trace.size(); i++) b.push_back(trace[i].byte);
  return b;
}

// The pairs printed for one iteration, as the written bytes; empty if any pair differs or the
// block is not there.
Bytes printed_pairs(const std::string& out, int iteration) {
  const std::string head = "\nComparing data interation #" + std::to_string(iteration) + "\n";
  const std::string foot = "\nFinished Iteration #" + std::to_string(iteration) + "\n";
  size_t at = out.find(head);
  if (at == std::string::npos) return {};
  at += head.size();
  size_t end = out.find(foot, at);
  if (end == std::string::npos) return {};
  const std::string block = out.substr(at, end - at);
  Bytes w;
  unsigned a = 0, b = 0;
  int used = 0;
  const char* p = block.c_str();
  const char* stop = p + block.size();
  while (p < stop && sscanf(p, "%x=%x %n", &a, &b, &used) == 2) {
    if (a != b || a > 0xFF) return {};
    w.push_back((unsigned char)a);
    p += used;
  }
  return p == stop ? w : Bytes{};
}

// A 1571 may carry the old 6526, whose ICR bit 7 rises a cycle after the flag: the SRQ
// program's loops that test only bit 7 still take every byte at the host's timing, and the
// whole run passes.
TEST(KestrumOnRig, CompleteRunPassesWithTheOld6526) {
  emu::RigOptions options;
  options.cia = emu::CiaIrTiming::kOld6526;
  {
    emu::Rig rig(options);
    ASSERT_EQ(rig.drive().cia()->ir_timing(), emu::CiaIrTiming::kOld6526);
  }
  RunResult r = rigtest::run_main_on_rig(options);
  ASSERT_TRUE(r.exited) << "signal " << r.signal;
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(ends_with(r.out, "\nFinished Iteration #100\n\nPassed comm tests" + kHandler))
      << tail_of(r.out);
}

TEST(KestrumOnRig, CompleteRunPassesAndMovesTheBytesOfTheRun) {
  RunResult r = rigtest::run_main_on_rig({});
  ASSERT_TRUE(r.exited) << "signal " << r.signal;
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(ends_with(r.out, "\nFinished Iteration #100\n\nPassed comm tests" + kHandler))
      << tail_of(r.out);
  EXPECT_NE(r.out.find("Started!\nTesting communication...done.\n"
                       "Passed initial communication test.\n"
                       "Testing code upload...done.\nPassed code verification test.\n"),
            std::string::npos);

  std::vector<Bytes> pairs;
  for (int i = 1; i <= 100; i++) {
    pairs.push_back(printed_pairs(r.out, i));
    ASSERT_EQ(pairs.back().size(), 256u) << "iteration " << i;
  }
  EXPECT_EQ(r.out.find("Comparing data interation #101"), std::string::npos);

  // The kinds and counts of bytes, step by step.
  const Segment from1{false, false, 1}, to5{true, false, 5}, to7{true, false, 7};
  const Segment to_stream{true, true, 256}, from_stream{false, true, 256};
  std::vector<Segment> expected = {from1, to5,  {false, false, 257}, to5, {false, false, 1281},
                                   to7,   from1};
  for (int i = 0; i < 100; i++) {
    for (const Segment& run : {to5, to_stream, from1, to5}) expected.push_back(run);
    for (const Segment& run : {from1, from_stream, from1})  // $31, the stream, the acknowledge
      expected.push_back(run);
  }
  expected.push_back(to5);
  std::vector<Segment> got = runs_of(r.trace);
  ASSERT_EQ(got.size(), expected.size()) << describe(got, 0, 12);
  for (size_t i = 0; i < got.size(); i++)
    ASSERT_EQ(got[i], expected[i]) << "run " << i << ": " << describe(got, i > 3 ? i - 3 : 0, 8);

  // The values.
  size_t at = 1;  // behind the start-up acknowledge
  EXPECT_EQ(values(r.trace, at, 5), frame(CMD_LINK_TEST));
  at += 5;
  Bytes pattern;
  for (int i = 0; i < 256; i++) pattern.push_back((unsigned char)i);
  pattern.push_back(0);
  EXPECT_EQ(values(r.trace, at, 257), pattern);
  at += 257;
  EXPECT_EQ(values(r.trace, at, 5), frame(CMD_DUMP_MEMORY));
  at += 5;
  Bytes dump = values(r.trace, at, 1281);
  EXPECT_EQ(Bytes(dump.begin(), dump.begin() + sizeof floppycode1571srqtest),
            Bytes(floppycode1571srqtest, floppycode1571srqtest + sizeof floppycode1571srqtest));
  EXPECT_EQ(dump.back(), 0);
  at += 1281;
  EXPECT_EQ(values(r.trace, at, 7), frame(CMD_SET_PORT_BITS, {0x9F, 0x60}));
  at += 7;
  EXPECT_EQ(values(r.trace, at, 1), Bytes{0});
  at += 1;
  for (int i = 0; i < 100; i++) {
    SCOPED_TRACE("iteration " + std::to_string(i + 1));
    EXPECT_EQ(values(r.trace, at, 5), frame(CMD_LOOPBACK_STORE));
    EXPECT_EQ(values(r.trace, at + 5, 256), pairs[i]);
    EXPECT_EQ(values(r.trace, at + 261, 1), Bytes{0});
    EXPECT_EQ(values(r.trace, at + 262, 5), frame(CMD_LOOPBACK_SEND));
    EXPECT_EQ(values(r.trace, at + 267, 1), Bytes{0x31});
    EXPECT_EQ(values(r.trace, at + 268, 256), pairs[i]);
    EXPECT_EQ(values(r.trace, at + 524, 1), Bytes{0});
    at += 525;
  }
  EXPECT_EQ(values(r.trace, at, 5), frame(CMD_LEAVE));
  EXPECT_EQ(at + 5, r.trace.size());
  EXPECT_EQ(pairs[0], iteration_bytes(1));
  EXPECT_EQ(pairs[99], iteration_bytes(100));
}

// One ending of the run: the rig it runs on and the end of what main prints.
struct Ending {
  const char* name;
  emu::RigOptions options;
  std::function<void(emu::Rig&)> fault;
  std::string tail;  // the end of the output, the exit handler's lines included
  int status;
  bool handler_runs;
  int lines = -1;  // when set, the number of lines printed in all
};

// An adapter that reacts to a line change only after 10 µs: too slow to answer the drive's
// CLK toggle and shift the next byte inside the window of a track write at density 3.
emu::RigOptions slow_adapter() {
  emu::RigOptions o;
  o.timing.reaction = 10 * emu::kTicksPerMicrosecond;
  return o;
}

emu::RigOptions without(bool adapter, bool drive) {
  emu::RigOptions o;
  o.adapter_present = adapter;
  o.drive_present = drive;
  return o;
}

emu::RigOptions without_srq_plugin() {
  emu::RigOptions o;
  o.plugin_srq = false;
  return o;
}

std::string loopback_error(int iteration, size_t pos, unsigned char flip) {
  Bytes w = iteration_bytes(iteration);
  char line[64];
  snprintf(line, sizeof line, "POS %zu: error %x!=%x\n", pos, w[pos], w[pos] ^ flip);
  return "\nComparing data interation #" + std::to_string(iteration) + "\n" + hex_pairs(w, pos) +
         line + kHandler;
}

std::vector<Ending> endings() {
  using emu::LinkFault;
  using emu::StuckLineFault;
  return {
      {"NoAdapter", without(false, true), [](emu::Rig&) {},
       "\nIs your cable properly configured?\n", 0, false, 3},
      // The library's burst _n calls would crash on such a plugin: main stops first.
      {"PluginWithoutTheSrqFamily", without_srq_plugin(), [](emu::Rig&) {},
       "\nThe adapter plugin kestrum-rig has no SRQ transfer functions "
       "(opencbm_plugin_srq_burst_read is missing)\n",
       0, false, 3},
      {"NoDriveAtTheAddress", without(true, false), [](emu::Rig&) {},
       "Initializing\nSending 1571 SRQ test code...\n"
       "Uploading floppy-side code ($01e7 bytes, $300-$4e7)...code upload failed, exiting\n",
       0, false},
      {"BadByteInCountingPattern",
       {},
       [](emu::Rig& rig) {
         rig.add_fault(LinkFault{"cbm_srq_burst_read_n", 0, 17, 0x04});
       },
       "Testing communication...done.\nFailed port transfer test. Check cabling.\n" + kHandler,
       0,
       true},
      {"BadByteInReadBack",
       {},
       [](emu::Rig& rig) {
         rig.add_fault(LinkFault{"cbm_srq_burst_read_n", 1, 100, 0x01});
       },
       "Passed initial communication test.\nTesting code upload...diff: 100\ndone.\n"
       "Failed code verification test. Check cabling.\n" +
           kHandler,
       0,
       true},
      {"TrackWriteTimesOut",
       {},
       [](emu::Rig& rig) {
         rig.add_fault(StuckLineFault{"cbm_srq_burst_write_track", 0, emu::kIecSrq});
       },
       "\nSending data interation #1\ntimeout error writing" + kHandler,
       0,
       true},
      {"AdapterTooSlowForTheWriteStream", slow_adapter(), [](emu::Rig&) {},
       "\nSending data interation #1\ntimeout error writing" + kHandler, 0, true},
      {"TrackReadTimesOut",
       {},
       [](emu::Rig& rig) {
         rig.add_fault(StuckLineFault{"cbm_srq_burst_read_track", 1, emu::kIecSrq});
       },
       "\nReading data interation #2\ntimeout error reading" + kHandler,
       0,
       true},
      {"FlippedBitInLoopbackRead",
       {},
       [](emu::Rig& rig) {
         rig.add_fault(LinkFault{"cbm_srq_burst_read_track", 2, 37, 0x10});
       },
       loopback_error(3, 37, 0x10),
       0,
       true},
      {"FlippedBitInLoopbackWrite",
       {},
       [](emu::Rig& rig) {
         rig.add_fault(LinkFault{"cbm_srq_burst_write_track", 0, 200, 0x80});
       },
       loopback_error(1, 200, 0x80),
       0,
       true},
  };
}

void PrintTo(const Ending& e, std::ostream* os) { *os << e.name; }

class KestrumEnding : public testing::TestWithParam<Ending> {};

TEST_P(KestrumEnding, LastMessageAndExitStatus) {
  const Ending& e = GetParam();
  RunResult r = rigtest::run_main_on_rig(e.options, e.fault);
  ASSERT_TRUE(r.exited) << "signal " << r.signal;
  EXPECT_EQ(r.status, e.status);
  EXPECT_TRUE(ends_with(r.out, e.tail)) << "expected the end\n"
                                        << e.tail << "\ngot\n"
                                        << tail_of(r.out, e.tail.size() + 200);
  EXPECT_EQ(r.out.find("Resetting drive...") != std::string::npos, e.handler_runs);
  EXPECT_EQ(r.out.find("Passed comm tests"), std::string::npos);
  // The exit handler sends the drive back to its DOS: leave is the last frame.
  if (e.handler_runs) {
    ASSERT_GE(r.trace.size(), 5u);
    EXPECT_EQ(values(r.trace, r.trace.size() - 5, 5), frame(CMD_LEAVE));
  } else {
    EXPECT_TRUE(r.trace.empty()) << "nothing goes on the fast link";
  }
  if (e.lines >= 0) {
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), e.lines) << r.out;
  }
}

INSTANTIATE_TEST_SUITE_P(Faults, KestrumEnding, testing::ValuesIn(endings()),
                         [](const testing::TestParamInfo<Ending>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
