// A drive that stops answering in the middle of an exchange: the call gives up within the
// adapter's wait timeout with the library's failure result, and the rig can be brought back.
#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "current_rig.h"
#include "session.h"

namespace {

using rigtest::Bytes;
using rigtest::Session;

struct Stuck {
  const char* name;
  const char* function;
  std::uint8_t lines;
  // The exchange up to the stuck call, and the call itself.
  struct Outcome {
    int result;
    emu::Tick elapsed;  // rig time the stuck call took
  };
  Outcome (*exchange)(Session&);
};

Stuck::Outcome store_stream(Session& s) {
  send_vesk_cmd(fd, CMD_LOOPBACK_STORE, nullptr, 0);
  Bytes data(256, 0x5A);
  const emu::Tick t0 = s.rig.now();
  const int r = burst_write_track(fd, data.data(), 256);
  return {r, s.rig.now() - t0};
}

Stuck::Outcome fetch_stream(Session& s) {
  send_vesk_cmd(fd, CMD_LOOPBACK_SEND, nullptr, 0);
  burst_read(fd);
  Bytes got(256);
  const emu::Tick t0 = s.rig.now();
  const int r = burst_read_track(fd, got.data(), 256);
  return {r, s.rig.now() - t0};
}

void PrintTo(const Stuck& s, std::ostream* os) { *os << s.name; }

class StuckLine : public testing::TestWithParam<Stuck> {};

TEST_P(StuckLine, CallFailsWithinTheBoundAndTheRigRecovers) {
  const Stuck& c = GetParam();
  Session s;
  ASSERT_TRUE(s.started);
  ASSERT_EQ(test_par_port(fd), 1);

  s.rig.add_fault(emu::StuckLineFault{c.function, 0, c.lines});
  const Stuck::Outcome o = c.exchange(s);
  EXPECT_EQ(o.result, 0) << "a track function's failure result";
  const emu::AdapterTiming& t = s.rig.adapter().timing();
  EXPECT_GE(o.elapsed, t.wait_timeout) << "gave up before its wait timed out";
  EXPECT_LE(o.elapsed, t.call_startup + t.wait_timeout + emu::kTicksPerMillisecond);
  EXPECT_FALSE(s.rig.drive_error());

  s.rig.clear_stuck_lines();
  cbm_reset(fd);
  ASSERT_TRUE(rigtest::upload_and_start());
  EXPECT_EQ(test_par_port(fd), 1);
  Bytes data(256);
  for (size_t i = 0; i < data.size(); i++) data[i] = (unsigned char)(i * 37 + 11);
  EXPECT_EQ(s.store(data), 256);
  rigtest::LoopbackBack back = s.fetch();
  EXPECT_EQ(back.result, 256);
  EXPECT_EQ(back.bytes, data);
}

INSTANTIATE_TEST_SUITE_P(
    MidExchange, StuckLine,
    testing::Values(
        Stuck{"TrackWriteSrqLow", "cbm_srq_burst_write_track", emu::kIecSrq, store_stream},
        Stuck{"TrackWriteClkLow", "cbm_srq_burst_write_track", emu::kIecClk, store_stream},
        Stuck{"TrackReadSrqLow", "cbm_srq_burst_read_track", emu::kIecSrq, fetch_stream}),
    [](const testing::TestParamInfo<Stuck>& info) { return std::string(info.param.name); });

// The DOS channel with a bus line stuck low from the start of the call. The standard serial
// protocol needs ATN, CLK and DATA to move (ATN released ends the addressing, CLK and DATA
// carry every byte's handshake): each call fails as it does with a drive that does not
// answer, and its bytes never reach the DOS. SRQ is no part of that protocol.
namespace dos_channel {

const std::uint8_t kMemoryWrite[] = {'M', '-', 'W', 0x00, 0x05, 1, 0x77};  // $77 to $0500

struct Call {
  const char* name;
  const char* function;  // where the fault begins
  int failure;           // the library's result when the drive does not answer
  bool writes;           // sends kMemoryWrite (or uploads its byte)
  int (*call)();
};
void PrintTo(const Call& c, std::ostream* os) { *os << c.name; }

const Call kCalls[] = {
    {"ExecCommand", "cbm_exec_command", -1, true,
     [] { return cbm_exec_command(fd, 8, kMemoryWrite, sizeof kMemoryWrite); }},
    {"Upload", "cbm_upload", -1, true,
     [] {
       const unsigned char byte = 0x77;
       return cbm_upload(fd, 8, 0x0500, &byte, 1);
     }},
    {"DeviceStatus", "cbm_device_status", 99, false,
     [] {
       char text[40] = "";
       const int r = cbm_device_status(fd, 8, text, sizeof text);
       EXPECT_EQ(std::string(text).substr(0, 3), r == 99 ? "99," : "73,") << text;
       return r;
     }},
    {"Listen", "cbm_listen", -1, false, [] { return cbm_listen(fd, 8, 15); }},
    {"RawWrite", "cbm_raw_write", -1, true,
     [] {
       EXPECT_EQ(cbm_listen(fd, 8, 15), 0);
       const int r = cbm_raw_write(fd, kMemoryWrite, sizeof kMemoryWrite);
       cbm_unlisten(fd);
       return r;
     }},
};

struct Line {
  const char* name;
  std::uint8_t mask;
};
void PrintTo(const Line& l, std::ostream* os) { *os << l.name; }
const Line kLines[] = {
    {"Atn", emu::kIecAtn}, {"Clk", emu::kIecClk}, {"Data", emu::kIecData}, {"Srq", emu::kIecSrq}};

class StuckDosLine : public testing::TestWithParam<std::tuple<Line, Call>> {};

TEST_P(StuckDosLine, CallFailsAsWithNoDriveAndNothingReachesTheDos) {
  const auto& [line, call] = GetParam();
  std::unique_ptr<emu::Rig> rig = testsupport::make_current_rig({});
  ASSERT_TRUE(testsupport::open_driver());
  rig->add_fault(emu::StuckLineFault{call.function, 0, line.mask});
  const int result = call.call();
  const bool serial_line = line.mask != emu::kIecSrq;
  if (serial_line) {
    EXPECT_EQ(result, call.failure);
  } else {
    EXPECT_NE(result, call.failure);
  }
  if (call.writes) {
    EXPECT_EQ(rig->drive().peek(0x0500), serial_line ? 0x00 : 0x77) << "the DOS's memory write";
  }

  // The line let go, the channel works again.
  rig->clear_stuck_lines();
  EXPECT_EQ(cbm_exec_command(fd, 8, kMemoryWrite, sizeof kMemoryWrite), 0);
  EXPECT_EQ(rig->drive().peek(0x0500), 0x77);
  testsupport::close_current_rig(rig);
}

INSTANTIATE_TEST_SUITE_P(LinesByCalls, StuckDosLine,
                         testing::Combine(testing::ValuesIn(kLines), testing::ValuesIn(kCalls)),
                         [](const testing::TestParamInfo<std::tuple<Line, Call>>& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  std::get<1>(info.param).name;
                         });

}  // namespace dos_channel

}  // namespace
