// Command frames, routing of the transfer functions, and the exit handler.
#include "fixture.h"

using dbl::Fn;

// A frame is always five bytes longer than its arguments. The call must consist of that one write:
// no reply is read here, so callers that expect one fetch it themselves.
TEST_F(DriveTest, FrameCarriesPreambleCommandAndArguments) {
  struct Case {
    unsigned char cmd;
    int count;
  };
  // The counts run from none to 27, the largest accepted: 27 + 5 makes a 32-byte frame, and 28 is
  // refused in the test further down.
  for (Case c : {Case{CMD_LOOPBACK_SEND, 0}, Case{CMD_SELECT_DENSITY, 3}, Case{0x7F, 27}}) {
    SCOPED_TRACE(c.count);
    dbl::reset();
    Bytes args;
    // Every argument differs from its neighbours (0xA0, 0xA1, ... up to 0xBA for 27), so a
    // dropped, repeated or swapped byte shows in the comparison.
    for (int i = 0; i < c.count; i++) args.push_back((unsigned char)(0xA0 + i));
    std::string out = output_of([&] { send_vesk_cmd(fd, c.cmd, args.data(), c.count); });
    EXPECT_EQ(out, "");
    auto writes = dbl::of(Fn::srq_write_n);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].bytes, frame(c.cmd, args));
    EXPECT_EQ(writes[0].b, c.count + 5);
    EXPECT_EQ(writes[0].h, 0x4B);
    EXPECT_EQ(sequence(), std::vector<Fn>{Fn::srq_write_n});  // nothing read back
  }
}

TEST_F(DriveTest, FrameWithoutArgumentsAcceptsNull) {
  send_vesk_cmd(fd, CMD_LEAVE, nullptr, 0);
  // The bytes are written out here instead of being built by frame(), so this expectation also
  // holds the helper to the real header.
  EXPECT_EQ(dbl::sent(Fn::srq_write_n), (Bytes{0x00, 0x55, 0xAA, 0xFF, CMD_LEAVE}));
}

TEST_F(DriveTest, FrameRefusesCountsThatDoNotFit) {
  unsigned char args[40] = {};
  // 28 is the first count past the limit, 40 is the whole array, and -1 shows that a negative
  // count is refused too.
  for (int count : {28, 40, -1}) {
    SCOPED_TRACE(count);
    dbl::reset();
    std::string out = output_of([&] { send_vesk_cmd(fd, CMD_SET_PORT_BITS, args, count); });
    EXPECT_EQ(out, "send_vesk_cmd: too many args " + std::to_string(count) + "\n");
    // The refusal comes before the first plugin call, so no part of a frame reaches the drive.
    EXPECT_TRUE(dbl::calls.empty());
  }
}

TEST_F(DriveTest, TransferModeIsReadAtEveryCall) {
  unsigned char in[4];
  unsigned char out[4] = {1, 2, 3, 4};
  // The order of these calls fixes the indexes used below: calls[1] is the single-byte write,
  // calls[2] the block read, calls[3] the block write.
  auto all_six = [&] {
    burst_read(fd);
    burst_write(fd, 0x42);
    burst_read_n(fd, in, 4);
    burst_write_n(fd, out, 4);
    burst_read_track(fd, in, 4);
    burst_write_track(fd, out, 4);
  };
  const std::vector<Fn> srq{Fn::srq_read,    Fn::srq_write,      Fn::srq_read_n,
                            Fn::srq_write_n, Fn::srq_read_track, Fn::srq_write_track};
  const std::vector<Fn> par{Fn::par_read,    Fn::par_write,      Fn::par_read_n,
                            Fn::par_write_n, Fn::par_read_track, Fn::par_write_track};
  // Both nonzero modes select the SRQ family. Going back to 0 after 2 and after 1 would fail if
  // the choice were remembered from an earlier call.
  for (int mode : {2, 0, 1, 0}) {  // switched between calls
    SCOPED_TRACE(mode);
    dbl::reset();
    use_floppycode_srq = mode;
    all_six();
    EXPECT_EQ(sequence(), mode ? srq : par);
    EXPECT_EQ(dbl::calls[1].bytes, Bytes{0x42});
    EXPECT_EQ(dbl::calls[2].b, 4);
    EXPECT_EQ(dbl::calls[3].bytes, (Bytes{1, 2, 3, 4}));
  }
}

TEST_F(DriveTest, TransferFunctionsPassResultsUp) {
  unsigned char buf[8];
  // The number in the key says which call of that function gets the result, counting from 1.
  dbl::script.result_at[{Fn::par_read_track, 1}] = 0;
  dbl::script.result_at[{Fn::par_write_track, 1}] = -1;
  dbl::script.result_at[{Fn::par_read_n, 1}] = 3;
  dbl::queue({9, 8, 7});
  use_floppycode_srq = 0;
  EXPECT_EQ(burst_read_n(fd, buf, 3), 3);
  EXPECT_EQ(buf[0], 9);
  EXPECT_EQ(burst_read_track(fd, buf, 8), 0);
  EXPECT_EQ(burst_write_track(fd, buf, 8), -1);
  // No result is scripted for this function, so the double answers with the full count, 8.
  EXPECT_EQ(burst_write_n(fd, buf, 8), 8);
}

TEST_F(DriveTest, BurstReadIsAByteValue) {
  for (int mode : {0, 2}) {
    use_floppycode_srq = mode;
    // Passed through a signed char, 0xFF and 0x80 would arrive as -1 and -128.
    dbl::queue({0xFF, 0x80, 0x00, 0x7F});
    EXPECT_EQ(burst_read(fd), 255);
    EXPECT_EQ(burst_read(fd), 128);
    EXPECT_EQ(burst_read(fd), 0);
    EXPECT_EQ(burst_read(fd), 127);
  }
}

TEST_F(DriveTest, ExitHandlerLeavesTheProgramResetsAndCloses) {
  // Over a plugin without the chosen family the leave frame would go through a missing
  // entry point: the handler only resets and closes then.
  struct Case {
    const char* name;
    int mode;
    const char* missing;  // entry point the plugin lacks, or null
    bool leaves;
  };
  const Case cases[] = {
      {"SRQ, complete plugin", 2, nullptr, true},
      {"SRQ, no SRQ read", 2, "opencbm_plugin_srq_burst_read", false},
      {"SRQ, no SRQ track write", 1, "opencbm_plugin_srq_burst_write_track", false},
      {"parallel, no SRQ write", 0, "opencbm_plugin_srq_burst_write", true},
      {"parallel, no parallel write", 0, "opencbm_plugin_parallel_burst_write", false},
  };
  // Only the chosen family counts, but all of it: in mode 0 a missing SRQ write still lets the
  // frame out, while in mode 1 a missing track write holds it back although the frame does not use
  // that function.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dbl::reset();
    use_floppycode_srq = c.mode;
    if (c.missing != nullptr) dbl::script.missing_functions.insert(c.missing);
    std::string out = output_of([] { handle_exit(); });
    EXPECT_EQ(out, "Resetting drive...\nCleaning up...\n");
    std::vector<dbl::Call> calls;
    // Entry point lookups are recorded as calls too and are dropped here. Sleeps stay in, unlike
    // in sequence(), because the 50 ms pause is checked.
    for (const dbl::Call& k : dbl::calls)
      if (k.fn != Fn::plugin_function) calls.push_back(k);
    ASSERT_EQ(calls.size(), c.leaves ? 4u : 2u);
    if (c.leaves) {
      EXPECT_EQ(calls[0].fn, c.mode ? Fn::srq_write_n : Fn::par_write_n);
      EXPECT_EQ(calls[0].bytes, frame(CMD_LEAVE));
      EXPECT_EQ(calls[1].fn, Fn::msleep);
      EXPECT_EQ(calls[1].a, 50);
    }
    // Counted from the end, the last two calls are reset and close in both cases: indexes 2 and 3
    // of four, or 0 and 1 of two.
    const dbl::Call& reset = calls[calls.size() - 2];
    const dbl::Call& close = calls[calls.size() - 1];
    EXPECT_EQ(reset.fn, Fn::reset);
    EXPECT_EQ(close.fn, Fn::driver_close);
    EXPECT_EQ(reset.h, 0x4B);
    EXPECT_EQ(close.h, 0x4B);
  }
}
