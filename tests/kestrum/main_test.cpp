// The test driver, run in a child process against the scripted double: every ending with
// its last message and exit status, the exit handler, and SIGINT before and after start-up.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>

#include <regex>
#include <string>
#include <vector>

#include "cbm_double.h"
#include "frame.h"

int kestrum_main();

using dbl::Fn;

namespace {

// The bytes of rand() % 256 from the generator's default state.
Bytes rand_bytes(size_t n) {
  srand(1);  // the state of a process that never seeded
  Bytes b;
  for (size_t i = 0; i < n; i++) b.push_back((unsigned char)(rand() % 256));
  return b;
}

// What a working SRQ test program answers, fed from the calls as they come: the start-up
// acknowledge after the upload, then the counting pattern, the read-back of the uploaded
// program, the density command's acknowledge; per iteration the byte ahead of the data and
// the data stored by the last track write.
struct Drive {
  int corrupt_iteration = 0;  // nonzero: one byte of that iteration comes back wrong
  size_t corrupt_pos = 0;
  int signal_fn_nth = 0;  // nonzero: raise SIGINT inside that call of signal_fn
  Fn signal_fn = Fn::upload;

  void install() const {
    Drive d = *this;
    auto count = std::make_shared<std::map<Fn, int>>();
    dbl::script.on_call = [d, count](const dbl::Call& c) {
      int nth = ++(*count)[c.fn];
      if (c.fn == Fn::upload) {
        dbl::queue({0x00});
        for (int i = 0; i < 256; i++) dbl::queue({(unsigned char)i});
        dbl::queue({0x00});
        Bytes memory = c.bytes;
        memory.resize(1280, 0xEA);
        memory.push_back(0x00);
        dbl::queue(memory);
        dbl::queue({0x00});
      } else if (c.fn == Fn::srq_write_track) {
        Bytes data = c.bytes;
        if (nth == d.corrupt_iteration) data[d.corrupt_pos] ^= 0x01;
        dbl::queue({0x31});
        dbl::queue(data);
      }
      if (d.signal_fn_nth && c.fn == d.signal_fn && nth == d.signal_fn_nth) raise(SIGINT);
    };
  }
};

dbl::ChildResult run_main(
    const Drive& drive = Drive{}, std::function<void()> more = [] {}) {
  dbl::reset();
  drive.install();
  more();
  return dbl::run_in_child([] {
    srand(1);  // a fresh process: the generator in its default state
    return kestrum_main();
  });
}

bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

const std::string kBanner = "kestrum - tests SRQ communication code (with 1571 drive)\n";
// The upload line names the size of the program uploaded.
std::string upload_line(const dbl::ChildResult& r) {
  auto up = r.of(Fn::upload);
  size_t size = up.empty() ? 0 : up[0].bytes.size();
  char text[80];
  snprintf(text, sizeof text, "Uploading floppy-side code ($%.4zx bytes, $300-$%.3zx)...", size,
           0x300 + size);
  return text;
}

std::string until_started(const dbl::ChildResult& r) {
  return "Initializing\n"
         "Sending 1571 SRQ test code...\n" +
         upload_line(r) +
         "done.\n"
         "Starting custom drive code...Started!\n";
}
const std::string kExitHandler = "Resetting drive...\nCleaning up...\n";

void expect_exit_handler_ran(const dbl::ChildResult& r, bool ran) {
  auto writes = r.of(Fn::srq_write_n);
  bool sent_leave = !writes.empty() && writes.back().bytes == frame(CMD_LEAVE);
  EXPECT_EQ(sent_leave, ran);
  EXPECT_EQ(r.of(Fn::reset).size(), ran ? 1u : 0u);
  EXPECT_EQ(r.of(Fn::driver_close).size(), ran ? 1u : 0u);
  EXPECT_EQ(ends_with(r.out, kExitHandler), ran)
      << r.out.substr(r.out.size() > 300 ? r.out.size() - 300 : 0);
  if (ran) {
    ASSERT_GE(r.calls.size(), 4u);
    size_t n = r.calls.size();
    EXPECT_EQ(r.calls[n - 3].fn, Fn::msleep);
    EXPECT_EQ(r.calls[n - 3].a, 50);
    EXPECT_EQ(r.calls[n - 2].fn, Fn::reset);
    EXPECT_EQ(r.calls[n - 1].fn, Fn::driver_close);
    EXPECT_EQ(r.calls[n - 1].h, dbl::script.handle);
  }
}

}  // namespace

TEST(Main, CompleteRunPrintsEveryPairAndEndsWithStatus1) {
  dbl::ChildResult r = run_main();
  ASSERT_TRUE(r.exited) << "signal " << r.signal;
  EXPECT_EQ(r.status, 1);

  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.out, m,
                                std::regex("^kestrum - tests SRQ communication code \\(with "
                                           "1571 drive\\)\nBuilt ([A-Z][a-z]{2} [ 1-3][0-9] "
                                           "[0-9]{4}) ([0-2][0-9]:[0-5][0-9]:[0-5][0-9])\n")));
  std::string expected = m.str(0) + until_started(r) +
                         "Testing communication...done.\n"
                         "Passed initial communication test.\n"
                         "Testing code upload...done.\n"
                         "Passed code verification test.\n";
  Bytes data = rand_bytes(100 * 256);
  char pair[16];
  for (int i = 1; i <= 100; i++) {
    expected += "\nSending data interation #" + std::to_string(i) + "\n";
    expected += "\nReading data interation #" + std::to_string(i) + "\n";
    expected += "\nComparing data interation #" + std::to_string(i) + "\n";
    for (size_t pos = 0; pos < 256; pos++) {
      unsigned char b = data[(size_t)(i - 1) * 256 + pos];
      snprintf(pair, sizeof pair, "%x=%x ", b, b);
      expected += pair;
    }
    expected += "\nFinished Iteration #" + std::to_string(i) + "\n";
  }
  expected += "\nPassed comm tests" + kExitHandler;
  EXPECT_EQ(r.out, expected);

  // The link: the start, the two tests, density 3, then loopback_store and loopback_send
  // per iteration, and leave at the end.
  auto exec = r.of(Fn::exec_command);
  ASSERT_EQ(exec.size(), 1u);
  EXPECT_EQ(exec[0].bytes, (Bytes{'M', '-', 'E', 0x00, 0x03}));
  EXPECT_EQ(exec[0].b, 5);
  EXPECT_EQ(exec[0].a, 8);
  auto up = r.of(Fn::upload);
  ASSERT_EQ(up.size(), 1u);
  EXPECT_EQ(up[0].b, 0x300);

  Bytes frames;
  for (const Bytes& f :
       {frame(CMD_LINK_TEST), frame(CMD_DUMP_MEMORY), frame(CMD_SET_PORT_BITS, {0x9F, 0x60})})
    frames.insert(frames.end(), f.begin(), f.end());
  for (int i = 0; i < 100; i++)
    for (const Bytes& f : {frame(CMD_LOOPBACK_STORE), frame(CMD_LOOPBACK_SEND)})
      frames.insert(frames.end(), f.begin(), f.end());
  const Bytes leave = frame(CMD_LEAVE);
  frames.insert(frames.end(), leave.begin(), leave.end());
  EXPECT_EQ(r.sent(Fn::srq_write_n), frames);
  EXPECT_EQ(r.sent(Fn::srq_write_track), data);
  EXPECT_EQ(r.of(Fn::srq_read_track).size(), 100u);
  for (const dbl::Call& c : r.of(Fn::srq_read_track)) EXPECT_EQ(c.b, 256);
  // Nothing goes over the parallel cable.
  for (Fn f : {Fn::par_read, Fn::par_write, Fn::par_read_n, Fn::par_write_n, Fn::par_read_track,
               Fn::par_write_track})
    EXPECT_TRUE(r.of(f).empty());
  expect_exit_handler_ran(r, true);
}

TEST(Main, CommandOrderOnTheLinkAroundEachIteration) {
  dbl::ChildResult r = run_main();
  ASSERT_TRUE(r.exited);
  // Density frame, its acknowledge read, then write frame 11, track write, frame 4,
  // the byte ahead of the data, track read — and no acknowledge reads after the tracks.
  std::vector<Fn> seq;
  for (const dbl::Call& c : r.calls)
    if (c.fn != Fn::msleep) seq.push_back(c.fn);
  // The plugin is asked for the SRQ family's four entry points right after the open,
  // before anything is uploaded, and again by the exit handler.
  const std::vector<Fn> ask(4, Fn::plugin_function);
  std::vector<Fn> head = {Fn::driver_open_ex};
  head.insert(head.end(), ask.begin(), ask.end());
  for (Fn f : {Fn::upload, Fn::exec_command, Fn::srq_read, Fn::srq_write_n, Fn::srq_read_n,
               Fn::srq_write_n, Fn::srq_read_n, Fn::srq_write_n, Fn::srq_read})
    head.push_back(f);
  const std::vector<Fn> iteration = {Fn::srq_write_n, Fn::srq_write_track, Fn::srq_write_n,
                                     Fn::srq_read, Fn::srq_read_track};
  std::vector<Fn> expected = head;
  for (int i = 0; i < 100; i++) expected.insert(expected.end(), iteration.begin(), iteration.end());
  expected.insert(expected.end(), ask.begin(), ask.end());
  for (Fn f : {Fn::srq_write_n, Fn::reset, Fn::driver_close}) expected.push_back(f);
  EXPECT_EQ(seq, expected);
}

TEST(Main, TwoRunsSendTheSameData) {
  dbl::ChildResult a = run_main();
  dbl::ChildResult b = run_main();
  EXPECT_EQ(a.sent(Fn::srq_write_track), b.sent(Fn::srq_write_track));
  EXPECT_EQ(a.sent(Fn::srq_write_track).size(), 25600u);
}

TEST(Main, EveryEndingHasItsMessageAndStatus) {
  struct Case {
    const char* name;
    Drive drive;
    std::function<void()> script;
    std::string tail;  // what main prints last
    bool handler;
  };
  const Case cases[] = {
      {"driver not opened",
       {},
       [] {
         dbl::script.result_at[{Fn::driver_open_ex, 1}] = -1;
       },
       "Is your cable properly configured?\n",
       false},
      {"upload refused",
       {},
       [] {
         dbl::script.result_at[{Fn::upload, 1}] = -1;
       },
       "Uploading floppy-side code ($01e7 bytes, $300-$4e7)...code upload failed, exiting\n",
       false},
      {"counting pattern wrong",
       {},
       [] {
         dbl::script.on_call = nullptr;  // start-up acknowledge, then 0 1 0 0 ...
         dbl::queue({0x00, 0x00, 0x01});
       },
       "Testing communication...done.\nFailed port transfer test. Check cabling.\n",
       true},
      {"read-back wrong",
       {},
       [] {
         dbl::script.on_call = [](const dbl::Call& c) {
           if (c.fn != Fn::upload) return;
           dbl::queue({0x00});
           for (int i = 0; i < 256; i++) dbl::queue({(unsigned char)i});
           dbl::queue({0x00});
           Bytes memory = c.bytes;
           memory[10] ^= 0x40;
           memory.resize(1281, 0x00);
           dbl::queue(memory);
         };
       },
       "Testing code upload...diff: 10\ndone.\n"
       "Failed code verification test. Check cabling.\n",
       true},
      {"track write timeout",
       {},
       [] {
         dbl::script.result_at[{Fn::srq_write_track, 3}] = 0;
       },
       "\nSending data interation #3\ntimeout error writing",
       true},
      {"track read timeout",
       {},
       [] {
         dbl::script.result_at[{Fn::srq_read_track, 1}] = 0;
       },
       "\nReading data interation #1\ntimeout error reading",
       true},
      // -1: the adapter has no track transfer. Any result below 1 is a failure.
      {"track write not supported",
       {},
       [] {
         dbl::script.result_at[{Fn::srq_write_track, 2}] = -1;
       },
       "\nSending data interation #2\n"
       "error writing: the adapter does not support track transfers (-1)",
       true},
      {"track read not supported",
       {},
       [] {
         dbl::script.result_at[{Fn::srq_read_track, 4}] = -1;
       },
       "\nReading data interation #4\n"
       "error reading: the adapter does not support track transfers (-1)",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dbl::ChildResult r = run_main(c.drive, c.script);
    ASSERT_TRUE(r.exited) << "signal " << r.signal;
    EXPECT_EQ(r.status, 0);
    std::string tail = c.tail;
    if (tail.rfind("Uploading", 0) == 0)  // the upload line names the program's size
      tail = upload_line(r) + tail.substr(tail.find("...") + 3);
    if (c.handler) tail += kExitHandler;
    EXPECT_TRUE(ends_with(r.out, tail))
        << r.out.substr(r.out.size() > 400 ? r.out.size() - 400 : 0);
    expect_exit_handler_ran(r, c.handler);
  }
}

TEST(Main, DriverNotOpenedSendsNothing) {
  dbl::ChildResult r = run_main({}, [] { dbl::script.result_at[{Fn::driver_open_ex, 1}] = 1; });
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.status, 0);
  ASSERT_EQ(r.calls.size(), 1u);
  EXPECT_EQ(r.calls[0].fn, Fn::driver_open_ex);
  EXPECT_TRUE(r.calls[0].bytes.empty());  // the empty adapter name
  EXPECT_EQ(r.out.substr(0, kBanner.size()), kBanner);
  EXPECT_TRUE(ends_with(r.out, "\nIs your cable properly configured?\n"));
}

TEST(Main, FirstDifferingByteEndsTheRun) {
  Drive d;
  d.corrupt_iteration = 2;
  d.corrupt_pos = 5;
  dbl::ChildResult r = run_main(d);
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.status, 0);
  Bytes data = rand_bytes(512);
  std::string line = "\nComparing data interation #2\n";
  char pair[40];
  for (size_t pos = 0; pos < 5; pos++) {
    snprintf(pair, sizeof pair, "%x=%x ", data[256 + pos], data[256 + pos]);
    line += pair;
  }
  snprintf(pair, sizeof pair, "POS 5: error %x!=%x\n", data[256 + 5], data[256 + 5] ^ 1);
  line += pair;
  EXPECT_TRUE(ends_with(r.out, line + kExitHandler)) << r.out.substr(r.out.size() - 300);
  EXPECT_EQ(r.of(Fn::srq_write_track).size(), 2u);
  expect_exit_handler_ran(r, true);
}

TEST(Main, KeyboardInterruptStopsOnlyTheSetUp) {
  // A killed run still shows the progress message it stopped in: each one is flushed
  // before the wait it announces (standard output is a pipe here, not a terminal).
  struct Case {
    const char* name;
    Fn fn;
    int nth;
    bool killed;
    std::string last;
  };
  const Case cases[] = {
      {"during the upload", Fn::upload, 1, true,
       "Uploading floppy-side code ($01e7 bytes, $300-$4e7)..."},
      {"during the start", Fn::exec_command, 1, true, "done.\nStarting custom drive code..."},
      {"during the counting pattern", Fn::srq_read_n, 1, false, ""},
      {"during the data loop", Fn::srq_write_track, 50, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Drive d;
    d.signal_fn = c.fn;
    d.signal_fn_nth = c.nth;
    dbl::ChildResult r = run_main(d);
    if (c.killed) {
      EXPECT_FALSE(r.exited);
      EXPECT_EQ(r.signal, SIGINT);
      EXPECT_TRUE(ends_with(r.out, c.last)) << r.out;
    } else {
      ASSERT_TRUE(r.exited);
      EXPECT_EQ(r.status, 1);
      EXPECT_TRUE(ends_with(r.out, "\nPassed comm tests" + kExitHandler));
    }
  }
}

// A plugin without the chosen family: the run ends right after the open, before the upload,
// with the failed open's status, naming the plugin and what it lacks; nothing goes over the
// family and no exit handler runs (the driver is closed).
TEST(Main, PluginWithoutTheSrqFamilyEndsBeforeTheUpload) {
  for (const char* missing :
       {"opencbm_plugin_srq_burst_read", "opencbm_plugin_srq_burst_write_track"}) {
    SCOPED_TRACE(missing);
    dbl::ChildResult r = run_main({}, [missing] {
      dbl::script.missing_functions.insert(missing);
      dbl::script.driver_name = "xtest";
    });
    ASSERT_TRUE(r.exited) << "signal " << r.signal;
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(ends_with(r.out, std::string("\nThe adapter plugin xtest has no SRQ transfer "
                                             "functions (") +
                                     missing + " is missing)\n"))
        << r.out;
    std::vector<Fn> seq;
    for (const dbl::Call& c : r.calls)
      if (c.fn != Fn::plugin_function) seq.push_back(c.fn);
    EXPECT_EQ(seq, (std::vector<Fn>{Fn::driver_open_ex, Fn::driver_name, Fn::driver_close}));
    auto name = r.of(Fn::driver_name);
    ASSERT_EQ(name.size(), 1u);
    EXPECT_TRUE(name[0].bytes.empty());  // asked with the configured (empty) adapter name
  }
}

// Output that cannot be written is said on standard error at exit, and a passing run does not
// end with the status of success; a failing run keeps its 0.
TEST(Main, LostOutputIsReportedAndIsNoSuccess) {
  struct Case {
    const char* name;
    bool closed;  // standard output closed rather than a full device
    bool fail;    // a run that fails on its own
    std::string error;
  };
  const Case cases[] = {
      // The C library keeps no reason for a write that failed earlier in the run.
      {"full device, passing run", false, false, ""},
      {"full device, failing run", false, true, ""},
      {"closed descriptor, passing run", true, false, ": Bad file descriptor"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::FILE* err = std::tmpfile();
    ASSERT_NE(err, nullptr);
    Drive d;
    if (c.fail) d.corrupt_iteration = 7;
    dbl::reset();
    d.install();
    dbl::ChildResult r = dbl::run_in_child([&c, err] {
      dup2(fileno(err), STDERR_FILENO);
      if (c.closed) {
        close(STDOUT_FILENO);
      } else {
        int full = open("/dev/full", O_WRONLY);
        dup2(full, STDOUT_FILENO);
        close(full);
      }
      srand(1);
      return kestrum_main();
    });
    ASSERT_TRUE(r.exited) << "signal " << r.signal;
    EXPECT_EQ(r.status, 0);
    std::rewind(err);
    std::string text;
    for (int ch; (ch = std::fgetc(err)) != EOF;) text += (char)ch;
    std::fclose(err);
    EXPECT_EQ(text, "kestrum: cannot write standard output" + c.error + "\n");
  }
}
