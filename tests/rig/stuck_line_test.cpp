// A drive that stops answering in the middle of an exchange: the call gives up within the
// adapter's wait timeout with the library's failure result, and the rig can be brought back.
#include <gtest/gtest.h>

#include "session.h"

namespace {

using rigtest::Bytes;
using rigtest::Session;

struct Stuck {
    const char *name;
    const char *function;
    std::uint8_t lines;
    // The exchange up to the stuck call, and the call itself.
    struct Outcome {
        int result;
        emu::Tick elapsed;  // rig time the stuck call took
    };
    Outcome (*exchange)(Session &);
};

Stuck::Outcome store_stream(Session &s)
{
    send_vesk_cmd(fd, CMD_LOOPBACK_STORE, nullptr, 0);
    Bytes data(256, 0x5A);
    const emu::Tick t0 = s.rig.now();
    const int r = burst_write_track(fd, data.data(), 256);
    return {r, s.rig.now() - t0};
}

Stuck::Outcome fetch_stream(Session &s)
{
    send_vesk_cmd(fd, CMD_LOOPBACK_SEND, nullptr, 0);
    burst_read(fd);
    Bytes got(256);
    const emu::Tick t0 = s.rig.now();
    const int r = burst_read_track(fd, got.data(), 256);
    return {r, s.rig.now() - t0};
}

void PrintTo(const Stuck &s, std::ostream *os) { *os << s.name; }

class StuckLine : public testing::TestWithParam<Stuck> {};

TEST_P(StuckLine, CallFailsWithinTheBoundAndTheRigRecovers)
{
    const Stuck &c = GetParam();
    Session s;
    ASSERT_TRUE(s.started);
    ASSERT_EQ(test_par_port(fd), 1);

    s.rig.add_fault(emu::StuckLineFault{c.function, 0, c.lines});
    const Stuck::Outcome o = c.exchange(s);
    EXPECT_EQ(o.result, 0) << "a track function's failure result";
    const emu::AdapterTiming &t = s.rig.adapter().timing();
    EXPECT_GE(o.elapsed, t.wait_timeout) << "gave up before its wait timed out";
    EXPECT_LE(o.elapsed, t.call_startup + t.wait_timeout + emu::kTicksPerMillisecond);
    EXPECT_FALSE(s.rig.drive_error());

    s.rig.clear_stuck_lines();
    cbm_reset(fd);
    ASSERT_TRUE(rigtest::upload_and_start());
    EXPECT_EQ(test_par_port(fd), 1);
    Bytes data(256);
    for (size_t i = 0; i < data.size(); i++)
        data[i] = (unsigned char)(i * 37 + 11);
    EXPECT_EQ(s.store(data), 256);
    rigtest::LoopbackBack back = s.fetch();
    EXPECT_EQ(back.result, 256);
    EXPECT_EQ(back.bytes, data);
}

INSTANTIATE_TEST_SUITE_P(
    MidExchange, StuckLine,
    testing::Values(Stuck{"TrackWriteSrqLow", "cbm_srq_burst_write_track", emu::kIecSrq, store_stream},
                    Stuck{"TrackWriteClkLow", "cbm_srq_burst_write_track", emu::kIecClk, store_stream},
                    Stuck{"TrackReadSrqLow", "cbm_srq_burst_read_track", emu::kIecSrq, fetch_stream}),
    [](const testing::TestParamInfo<Stuck> &info) { return std::string(info.param.name); });

}  // namespace
