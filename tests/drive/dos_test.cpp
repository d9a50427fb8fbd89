// Identification, bump and reset through the drive's DOS command channel.
#include "fixture.h"

#include <stdlib.h>

using dbl::Fn;

namespace {

// The tests run init_floppy, perform_bump and reset_floppy against the scripted double and check
// three things: the result, the printed text, and the recorded commands and sleeps. Replies come
// from one queue, so each test has to queue them in the order in which the host code reads them.
// Tests with a table of cases call SetUp again for each row and apply the row's script after it.
// Bump failures end the process, so they run in a forked child whose output and calls are handed
// back.
const char kVersion1571[] = "73,CBM DOS V3.0 1571,00,00";
const char kVersion1541[] = "73,CBM DOS V2.6 1541,00,00";

// A memory write: the address follows low byte first ($0300), then the count 5 and the five bytes
// themselves.
const Bytes kProbe = {'M', '-', 'W', 0x00, 0x03, 0x05, 0xA9, 0x73, 0x4C, 0xC1, 0xE6};
// Runs the code at $0300. The bring-up sends it twice, first for the probe and later for the
// uploaded program, which is loaded at the same address.
const Bytes kStart = {'M', '-', 'E', 0x00, 0x03};

// A drive program that starts and passes the counting pattern.
void queue_started_program() {
  dbl::queue({0x00});  // start-up acknowledge
  for (int i = 0; i < 256; i++) dbl::queue({(unsigned char)i});
  // An empty queue would also give 0, but this byte is needed when more is queued behind the
  // pattern: without it the first byte of the read-back would be taken in its place.
  dbl::queue({0x00});
}

// Keeps each command separate, unlike sent(), so the number and order of the commands can be
// checked too.
std::vector<Bytes> exec_commands(const std::vector<dbl::Call>& calls) {
  std::vector<Bytes> out;
  for (const dbl::Call& c : calls)
    if (c.fn == Fn::exec_command) out.push_back(c.bytes);
  return out;
}

// Leaves out the closing zero, which the double does not record for a command passed as text
// either.
Bytes text(const char* s) { return Bytes(s, s + strlen(s)); }

}  // namespace

// The rows place the deciding character at offset 18 of the status text: a '7' there means 1571,
// and anything else, or a text that ends sooner, means 1541. In "73,CBM DOS V3.0 1571" offset 18
// is the '7' of 1571; the text of 18 characters ends at offset 17.
TEST_F(DriveTest, IdentificationTakesTheModelDigit) {
  // The two modes are the values of use_floppycode_srq before and after the call. In these rows a
  // 1571 ends in mode 1 unless the override is set, and a 1541 leaves the mode alone.
  struct Case {
    const char* name;
    std::string status;
    int override, mode_before;
    int type, mode_after;
  };
  const Case cases[] = {
      {"1571 switches to SRQ", kVersion1571, 0, 2, 1571, 1},
      {"1571 with override", kVersion1571, 1, 0, 1571, 0},
      {"1570 reads as 1571", "73,CBM DOS V3.0 1570,00,00", 0, 0, 1571, 1},
      {"1541 keeps the mode", kVersion1541, 0, 2, 1541, 2},
      {"short text", "00, OK,00,00", 0, 0, 1541, 0},
      {"empty text", "", 0, 2, 1541, 2},
      // The library stops at the text's zero; what lies behind it is no part of it.
      {"'7' behind the end", std::string("73,CBM DOS\0 xxxxxx7xxx", 22), 0, 0, 1541, 0},
      {"exactly 18 characters", "73,CBM DOS V3.0 15", 0, 0, 1541, 0},
      {"19 characters", "73,CBM DOS V3.0 157", 0, 0, 1571, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The test framework calls SetUp once per test, not once per row. The checks below count calls
    // from an empty record, so each row needs a new start.
    SetUp();
    dbl::script.status = c.status;
    override_srq = c.override;
    use_floppycode_srq = c.mode_before;
    queue_started_program();
    int rv = -1;
    std::string out = output_of([&] { rv = init_floppy(fd, 8, 0); });
    EXPECT_EQ(rv, 1);
    EXPECT_EQ(drivetype, c.type);
    EXPECT_EQ(use_floppycode_srq, c.mode_after);

    // Without a zero in the text find gives npos, and substr then returns all of it.
    std::string shown = c.status.substr(0, c.status.find('\0'));
    // Searching backwards from position 0 can match only at the start, so this checks how the
    // output begins and leaves the rest open.
    EXPECT_EQ(out.rfind("Drive Version: " + shown + "\nDrive type: " + std::to_string(c.type) +
                            "\nInitializing\n",
                        0),
              0u)
        << out;

    // The probe is written and run before the status is read. U0>M0 is expected only for a drive
    // taken for a 1571, and the last kStart starts the uploaded program.
    std::vector<Bytes> expected = {kProbe, kStart};
    if (c.type == 1571) expected.push_back(text("U0>M0"));
    expected.push_back(text("I0"));
    expected.push_back(kStart);
    EXPECT_EQ(exec_commands(dbl::calls), expected);
    for (const dbl::Call& k : dbl::of(Fn::exec_command)) EXPECT_EQ(k.a, 8);
    auto status = dbl::of(Fn::device_status);
    ASSERT_EQ(status.size(), 1u);
    EXPECT_EQ(status[0].b, 500);
  }
}

TEST_F(DriveTest, InitFloppyRunsTheWholeBringUp) {
  dbl::script.status = kVersion1571;
  // Turns on the read-back of the uploaded code, which needs the extra reply queued by the hook
  // below.
  extended_parallel_test = 1;
  queue_started_program();
  // The reply must equal the program that init_floppy uploads, which the test does not know
  // beforehand, so it is taken from the upload call itself. The counting pattern is already queued
  // at that point, so the image lands behind it.
  dbl::script.on_call = [](const dbl::Call& c) {
    if (c.fn == Fn::upload) {  // the read-back of verify_floppy follows the pattern
      Bytes memory = c.bytes;
      // Zeros fill the image up to 1280 bytes, the span from $300 to $7FF. With the byte added
      // next the reply is 1281 bytes long.
      memory.resize(1280, 0);
      memory.push_back(0);
      dbl::queue(memory);
    }
  };
  FILE* log = tmpfile();
  ASSERT_NE(log, nullptr);
  fplog = log;
  int rv = 0;
  std::string out = output_of([&] { rv = init_floppy(fd, 8, 0); });
  // Detached before the file is read and closed, so that no later output goes to a closed stream.
  fplog = nullptr;
  EXPECT_EQ(rv, 1);

  auto up = dbl::of(Fn::upload);
  ASSERT_EQ(up.size(), 1u);
  char upload_line[80];
  // The size comes from the recorded call, so the test holds when the drive code changes length.
  // The second address is one past the last byte: $400 bytes would show as $300-$700.
  snprintf(upload_line, sizeof upload_line,
           "Uploading floppy-side code ($%.4x bytes, $300-$%.3x)...done.\n",
           (unsigned)up[0].bytes.size(), (unsigned)(0x300 + up[0].bytes.size()));
  EXPECT_EQ(out, std::string("Drive Version: ") + kVersion1571 +
                     "\nDrive type: 1571\nInitializing\n"
                     "Sending 1571 SRQ support code...\n" +
                     upload_line +
                     "Starting custom drive code...Started!\n"
                     "Testing communication...done.\n"
                     "Passed basic communication test.\n"
                     "Testing code upload...done.\n"
                     "Passed code verification test.\n");

  // The log gets only the two identification lines, not the progress messages that follow them on
  // the console.
  rewind(log);
  char buf[200] = {};
  size_t n = fread(buf, 1, sizeof buf - 1, log);
  fclose(log);
  EXPECT_EQ(std::string(buf, n),
            std::string("Drive Version: ") + kVersion1571 + "\nDrive type: 1571\n");

  // One second after identification, before the DOS is initialised.
  std::vector<long> sleeps;
  for (const dbl::Call& c : dbl::of(Fn::msleep)) sleeps.push_back(c.a);
  EXPECT_EQ(sleeps, std::vector<long>{1000});
  // The start-up acknowledge and the link tests go over SRQ after the switch to mode 1.
  EXPECT_EQ(dbl::of(Fn::srq_read).size(), 1u);
  EXPECT_EQ(dbl::of(Fn::srq_read_n).size(), 2u);
}

TEST_F(DriveTest, InitFloppyFailures) {
  // last is the text the output must end with, and uploads tells whether the bring-up got as far
  // as sending the code.
  struct Case {
    const char* name;
    std::string status;
    std::function<void()> script;
    int extended;
    std::string last;
    bool uploads;
  };
  const Case cases[] = {
      {"no drive", "99, DRIVER ERROR,00,00", [] {}, 0,
       "Driver error.  Non-existent device or other problem...", false},
      {"upload refused", kVersion1541,
       [] {
         dbl::script.result_at[{Fn::upload, 1}] = -1;
       },
       0, "code upload failed, exiting\n", true},
      {"pattern wrong", kVersion1541,
       [] {
         // The first 0 answers the start-up; the pattern then begins with 1 where 0 is due.
         dbl::queue({0, 1, 1});
       },
       0, "Testing communication...done.\nFailed port transfer test. Check cabling.\n", true},
      {"read-back wrong", kVersion1541,
       [] {
         queue_started_program();
         // The start and the pattern succeed, so only the 1281 bytes of the read-back can cause
         // the failure.
         dbl::queue(Bytes(1281, 0xEE));
       },
       1, "Failed code verification test. Check cabling.\n", true},
      // The family is asked for once the drive type has chosen it, before the upload.
      {"1571 on a plugin without SRQ", kVersion1571,
       [] {
         dbl::script.missing_functions.insert("opencbm_plugin_srq_burst_read");
         dbl::script.driver_name = "xtest";
       },
       0,
       "Drive type: 1571\nThe adapter plugin xtest has no SRQ transfer functions "
       "(opencbm_plugin_srq_burst_read is missing)\n",
       false},
      {"1541 on a plugin without parallel track writes", kVersion1541,
       [] {
         // A 1541 keeps the mode it finds, so the row has to choose the parallel link itself.
         use_floppycode_srq = 0;
         dbl::script.missing_functions.insert("opencbm_plugin_parallel_burst_write_track");
         dbl::script.driver_name = "xtest";
       },
       0,
       "Drive type: 1541\nThe adapter plugin xtest has no parallel transfer functions "
       "(opencbm_plugin_parallel_burst_write_track is missing)\n",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    dbl::script.status = c.status;
    extended_parallel_test = c.extended;
    // Comes after SetUp, so that the row's settings are not lost to the new start.
    c.script();
    int rv = -1;
    std::string out = output_of([&] { rv = init_floppy(fd, 8, 0); });
    EXPECT_EQ(rv, 0);
    // The sizes are unsigned: with output shorter than last, the subtraction in the next line
    // would wrap.
    ASSERT_GE(out.size(), c.last.size());
    EXPECT_EQ(out.substr(out.size() - c.last.size()), c.last);
    EXPECT_EQ(dbl::of(Fn::upload).size(), c.uploads ? 1u : 0u);
  }
}

TEST_F(DriveTest, BumpThatSucceedsAtTheFirstPoll) {
  dbl::queue({0x01});
  std::string out = output_of([] { perform_bump(fd, 8); });
  EXPECT_EQ(out, "Bumping...\n");
  // The first write puts 1 and 0 at $0006 and $0007, the track and sector of the job, and the
  // second puts the job code at $0000. The code has to come last because the drive starts on the
  // job when it finds it. The memory read then fetches the same byte at $0000, where the drive
  // leaves its result.
  EXPECT_EQ(exec_commands(dbl::calls),
            (std::vector<Bytes>{{'M', '-', 'W', 0x06, 0x00, 0x02, 0x01, 0x00},
                                {'M', '-', 'W', 0x00, 0x00, 0x01, 0xC0},
                                {'M', '-', 'R', 0x00, 0x00}}));
  EXPECT_EQ(sequence(), (std::vector<Fn>{Fn::exec_command, Fn::exec_command, Fn::exec_command,
                                         Fn::talk, Fn::raw_read, Fn::untalk}));
  auto talk = dbl::of(Fn::talk);
  EXPECT_EQ(talk[0].a, 8);
  EXPECT_EQ(talk[0].b, 15);
  EXPECT_EQ(dbl::of(Fn::raw_read)[0].b, 1);
  std::vector<long> sleeps;
  for (const dbl::Call& c : dbl::of(Fn::msleep)) sleeps.push_back(c.a);
  EXPECT_EQ(sleeps, (std::vector<long>{2000, 500}));
}

// A value with bit 7 set, such as 0xC0 or 0x80, means the job is still running; 0x01 ends the wait
// with success. Three polls therefore sleep 2000 + 3 * 500 = 3500 ms.
TEST_F(DriveTest, BumpPollsWhileTheJobRuns) {
  dbl::queue({0xC0, 0x80, 0x01});
  output_of([] { perform_bump(fd, 8); });
  EXPECT_EQ(dbl::of(Fn::raw_read).size(), 3u);
  EXPECT_EQ(dbl::total_sleep_ms(), 2000 + 3 * 500);
}

TEST_F(DriveTest, BumpFailuresEndTheProcessWithStatus4) {
  // polls is the number of raw reads reached: 0 when a step before the first read fails.
  struct Case {
    const char* name;
    std::function<void()> script;
    std::string out;
    size_t polls;
  };
  const Case cases[] = {
      {"seek refused",
       [] {
         dbl::script.result_at[{Fn::exec_command, 1}] = 1;
       },
       "seek track 1 failed, exiting\n", 0},
      {"job refused",
       [] {
         dbl::script.result_at[{Fn::exec_command, 2}] = -1;
       },
       "bump command failed, exiting\n", 0},
      {"m-r refused",
       [] {
         dbl::script.result_at[{Fn::exec_command, 3}] = 1;
       },
       "bump m-r failed, exiting\n", 0},
      {"talk fails",
       [] {
         dbl::script.result_at[{Fn::talk, 1}] = -3;
       },
       "bump talk failed: -3\n", 0},
      {"raw read short",
       [] {
         dbl::script.result_at[{Fn::raw_read, 1}] = 0;
       },
       "bump raw read failed: 0\n", 1},
      {"raw read error at the second poll",
       [] {
         // The first poll finds the job still running, which leads to the second, whose result is
         // forced to -1.
         dbl::queue({0xC0});
         dbl::script.result_at[{Fn::raw_read, 2}] = -1;
       },
       "bump raw read failed: -1\n", 2},
      {"job still running after ten polls", [] { dbl::queue(Bytes(20, 0xC0)); },
       "bump status was error: 0xc0\n", 10},
      {"job error", [] { dbl::queue({0x03}); }, "bump status was error: 0x3\n", 1},
      {"job result 0", [] { dbl::queue({0x00}); }, "bump status was error: 0\n", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    c.script();
    // perform_bump ends the process on failure, so it runs in a child, which inherits the script
    // set above. If it returned instead, the child would end with status 0 and the check for 4
    // would fail.
    dbl::ChildResult r = dbl::run_in_child([] {
      perform_bump(fd, 8);
      return 0;
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.out, "Bumping...\n" + c.out);
    EXPECT_EQ(r.of(Fn::raw_read).size(), c.polls);
    EXPECT_EQ(r.of(Fn::untalk).size(), c.polls);  // untalk before the read is judged
    // The row with ten polls queues 20 busy bytes, so it is the poll limit that ends the wait and
    // not an empty queue, which would read as 0. The sleeps come to 7000 ms.
    if (c.polls == 10) {
      long ms = 0;
      for (const dbl::Call& k : r.of(Fn::msleep)) ms += k.a;
      EXPECT_EQ(ms, 2000 + 10 * 500);
    }
  }
}

// The bump's reply stands first in the queue because the bump runs before the program is started;
// the other order would hand 0x01 to the start-up.
TEST_F(DriveTest, InitFloppyBumpsBeforeInitialising) {
  dbl::script.status = kVersion1541;
  dbl::queue({0x01});  // the bump's job result
  queue_started_program();
  std::string out = output_of([] { EXPECT_EQ(init_floppy(fd, 8, 1), 1); });
  EXPECT_NE(out.find("Drive type: 1541\nBumping...\nInitializing\n"), std::string::npos) << out;
}

TEST_F(DriveTest, ResetRestartsTheProgramOverListenAndRawWrite) {
  use_floppycode_srq = 1;
  std::string out = output_of([] { EXPECT_EQ(reset_floppy(fd, 9), 0); });
  EXPECT_EQ(out, "drive reset...\n");
  EXPECT_TRUE(dbl::of(Fn::exec_command).empty());
  // sent() joins the three frames, so the expected bytes are built as one run: port bits, a step
  // to half-track 0x24 (36, track 18), then the leave command.
  EXPECT_EQ(dbl::sent(Fn::srq_write_n), [] {
    Bytes b = frame(CMD_SET_PORT_BITS, {0xF3, 0x0C});
    for (const Bytes& f : {frame(CMD_STEP_HALFTRACK, {0x24}), frame(CMD_LEAVE)})
      b.insert(b.end(), f.begin(), f.end());
    return b;
  }());
  // The first two commands are each followed by a one-byte read, but the leave command is not. No
  // replies are queued, so both reads give 0. Each DOS command then has its own listen and
  // unlisten.
  EXPECT_EQ(sequence(), (std::vector<Fn>{Fn::srq_write_n, Fn::srq_read, Fn::srq_write_n,
                                         Fn::srq_read, Fn::srq_write_n, Fn::listen, Fn::raw_write,
                                         Fn::unlisten, Fn::listen, Fn::raw_write, Fn::unlisten}));
  auto writes = dbl::of(Fn::raw_write);
  EXPECT_EQ(writes[0].bytes, Bytes{'I'});
  EXPECT_EQ(writes[0].b, 1);
  EXPECT_EQ(writes[1].bytes, kStart);
  EXPECT_EQ(writes[1].b, 5);
  for (const dbl::Call& l : dbl::of(Fn::listen)) {
    EXPECT_EQ(l.a, 9);
    EXPECT_EQ(l.b, 15);
  }
  std::vector<long> sleeps;
  for (const dbl::Call& c : dbl::of(Fn::msleep)) sleeps.push_back(c.a);
  // The two long waits belong to the two DOS commands, which makes a reset take 10.5 seconds of
  // sleep in all.
  EXPECT_EQ(sleeps, (std::vector<long>{500, 5000, 5000}));
}

TEST_F(DriveTest, ResetReportsAFailedWrite) {
  struct Case {
    int nth, result;
    std::string out;
    size_t listens;
  };
  // nth selects the raw write that fails: the first carries "I" and the second the start command.
  // A failure of the first must keep the second from being sent, so listens and writes both equal
  // nth.
  for (Case c : {Case{1, -2, "drive reset...\nreset_floppy: error -2 initializing\n", 1},
                 Case{2, -7, "drive reset...\nreset_floppy: error -7 sending cmd\n", 2}}) {
    SetUp();
    dbl::script.result_at[{Fn::raw_write, c.nth}] = c.result;
    int rv = 0;
    EXPECT_EQ(output_of([&] { rv = reset_floppy(fd, 8); }), c.out);
    // The failed write's own result is returned unchanged.
    EXPECT_EQ(rv, c.result);
    EXPECT_EQ(dbl::of(Fn::listen).size(), c.listens);
    EXPECT_EQ(dbl::of(Fn::raw_write).size(), c.listens);
  }
}
