// kestrum-lab-emu's command line: every error a user meets, with its one-line message, its
// exit status and no output file left; the help of every subcommand; the status report; the
// progress bar only on a terminal.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "emu/disk/image.h"
#include "lab_run.h"

namespace {

using labtest::fs::path;

// One row is one run of the program that must fail. The @ is replaced in args and message, while
// output is a plain name joined to the folder, so it is written without one.
struct ErrorCase {
  const char* name;
  std::vector<std::string> args;  // "@" stands for the test's folder
  int status;
  const char* message;  // in the one line on standard error
  // Rows with no output file to look for say "none", a name make_files doesn't create. For
  // @/none/out.g64 the same name also shows that the absent folder was not created on the way.
  const char* output;   // file in the folder that must not be there afterwards
};

// Runs one body over every row of kErrors. Each row gets the complete set of faulty files in its
// folder, whether or not its command line uses them, so a new row can pick one without set-up of
// its own.
class Errors : public ::testing::TestWithParam<ErrorCase> {
 protected:
  // Images with a fault of their own, in the test's folder.
  static void make_files(const path& dir) {
    // The length matters, not the content: BadDisk expects the message to quote these 100 bytes.
    std::ofstream(dir / "short.d64", std::ios::binary) << std::string(100, 'x');
    // A G64 signature followed by zeros where the half-track count belongs, hence "0 half-track
    // entries" in BadImage. The counted string is needed because a literal would be cut at its
    // first zero byte.
    std::ofstream(dir / "bad.g64", std::ios::binary) << "GCR-1541" << std::string(4, '\0');
    emu::Disk zero = emu::blank_disk();
    // Tracks are indexed by half-track, so 10 is track 5, and the messages name track 5, byte 100.
    zero.track(10).bytes[100] = 0x00;  // the 1541's program ends its stream at $00
    emu::save_g64_file(zero, dir / "zero.g64");
    emu::Disk one = emu::blank_disk();
    one.track(10).bytes[100] = 0x01;  // the 1571's program writes $01 as $00
    emu::save_g64_file(one, dir / "one.g64");
    // A folder under the name of the output makes the write itself fail. It is still there
    // afterwards, which is why OutputIsAFolder can't list it as its absent output.
    labtest::fs::create_directory(dir / "folder.g64");
  }
};

// Builds the row's folder, runs the command line in it, then checks the status, the message and
// what is left in the folder. The checks are EXPECTs, so one failure still shows the results of
// the others.
TEST_P(Errors, OneLineMessageStatusAndNoOutputFile) {
  const ErrorCase& c = GetParam();
  const path dir = labtest::scratch(c.name);
  make_files(dir);
  // Puts the folder's path in place of each @. The search starts from the front again after every
  // replacement, so it relies on a folder path that has no @ itself.
  auto in_dir = [&dir](std::string s) {
    for (std::size_t at; (at = s.find('@')) != std::string::npos;) s.replace(at, 1, dir.string());
    return s;
  };
  std::vector<std::string> args;
  for (const std::string& a : c.args) args.push_back(in_dir(a));
  const labtest::Run r = labtest::lab(args);
  EXPECT_EQ(r.status, c.status) << r.out << r.err;
  // The row holds just a part of the line, so the message goes through the same replacement and is
  // searched for, not compared whole.
  EXPECT_NE(r.err.find(in_dir(c.message)), std::string::npos) << r.err;
  // One newline means exactly one complete line: a usage text or a second message after the error
  // would fail here.
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. For
  // read-disk the line must begin "kestrum-lab read-disk: ".
  EXPECT_EQ(r.err.rfind("kestrum-lab " + args[0] + ": ", 0), 0u) << r.err;
  EXPECT_FALSE(labtest::fs::exists(dir / c.output)) << c.output;
  // No temporary file beside it either.
  for (const auto& e : labtest::fs::directory_iterator(dir)) {
    // A result of 0 would mean that the name starts with a dot. None of the files from make_files
    // does, so such an entry can only come from the run.
    EXPECT_NE(e.path().filename().string().rfind(".", 0), 0u) << e.path();
  }
}

// The statuses group the causes: 2 a command line that is refused, 3 a disk or image that can't be
// used as input, 4 an output that can't be written or a protected disk, 5 an adapter, drive or
// speed that won't do, 6 a drive that stops during a transfer. Rows that need write-disk to get as
// far as the drive take one.g64 with the 1541, since its $01 byte is refused only for the 1571.
const ErrorCase kErrors[] = {
    {"UnwritableFolder",
     {"read-disk", "@/none/out.g64"},
     4,
     "cannot write @/none/out.g64: No such file",
     "none"},
    {"OutputIsAFolder",
     {"read-disk", "@/folder.g64", "--tracks", "18"},
     4,
     "Is a directory",
     "none"},
    {"RangeFromZero",
     {"read-disk", "@/out.g64", "--tracks", "0-5"},
     2,
     "bad track range \"0-5\"",
     "out.g64"},
    {"RangeBackwards",
     {"read-disk", "@/out.g64", "--tracks", "5-3"},
     2,
     "bad track range \"5-3\"",
     "out.g64"},
    {"RangeBeyond42", {"capacity", "--tracks", "1-43"}, 2, "bad track range \"1-43\"", "none"},
    {"RangeNotANumber",
     {"write-disk", "@/zero.g64", "--tracks", "x"},
     2,
     "bad track range \"x\"",
     "none"},
    {"UnknownOption", {"read-disk", "@/out.g64", "--speed", "3"}, 2, "--speed", "out.g64"},
    {"MissingDisk",
     {"read-disk", "@/out.g64", "--disk", "@/absent.d64"},
     3,
     "--disk @/absent.d64: cannot open disk image @/absent.d64",
     "out.g64"},
    {"BadDisk",
     {"read-disk", "@/out.g64", "--disk", "@/short.d64"},
     3,
     "short.d64: D64: unexpected size 100 bytes",
     "out.g64"},
    {"MissingImage",
     {"write-disk", "@/absent.g64", "--save", "@/saved.g64"},
     3,
     "@/absent.g64: cannot open disk image",
     "saved.g64"},
    {"BadImage",
     {"write-disk", "@/bad.g64", "--save", "@/saved.g64"},
     3,
     "bad.g64: G64: 0 half-track entries",
     "saved.g64"},
    {"ZeroByteOn1541",
     {"write-disk", "@/zero.g64", "--model", "1541", "--save", "@/saved.g64"},
     3,
     "track 5 holds $00 at byte 100, which the floppycode1541 program cannot write",
     "saved.g64"},
    {"OneByteOn1571",
     {"write-disk", "@/one.g64", "--model", "1571", "--save", "@/saved.g64"},
     3,
     "track 5 holds $01 at byte 100, which the floppycode1571 program cannot write",
     "saved.g64"},
    {"SrqOn1541",
     {"read-disk", "@/out.g64", "--link", "srq", "--model", "1541"},
     2,
     "the SRQ link needs a 1571",
     "out.g64"},
    {"NoAdapter",
     {"read-disk", "@/out.g64", "--fault", "no-adapter"},
     5,
     "cannot open the bus driver",
     "out.g64"},
    {"NoDrive",
     {"read-disk", "@/out.g64", "--fault", "no-drive", "--save", "@/saved.g64"},
     5,
     "no drive answers at device 8",
     "out.g64"},
    {"NoDriveStatus",
     {"status", "--fault", "no-drive", "--device", "9"},
     5,
     "no drive answers at device 9",
     "none"},
    {"WriteProtected",
     {"write-disk", "@/one.g64", "--model", "1541", "--fault", "write-protected", "--save",
      "@/saved.g64"},
     4,
     "the disk in device 8 is write-protected: nothing written",
     "saved.g64"},
    {"WriteProtectedCapacity",
     {"capacity", "--fault", "write-protected"},
     4,
     "the disk in device 8 is write-protected: nothing measured",
     "none"},
    {"StopsMidRead",
     {"read-disk", "@/out.g64", "--fault", "stall-at-track=5", "--save", "@/saved.g64"},
     6,
     "the drive stopped answering at track 5 (track read timed out)",
     "out.g64"},
    {"StopsMidWrite",
     {"write-disk", "@/one.g64", "--model", "1541", "--fault", "stall-at-track=3", "--save",
      "@/saved.g64"},
     6,
     "the drive stopped answering at track 3 (track write timed out)",
     "saved.g64"},
    {"MapUnwritable",
     {"density-map", "--out", "@/none/map.png"},
     4,
     "cannot write @/none/map.png",
     "none"},
    {"MapNoEnding", {"density-map", "--out", "@/map.jpg"}, 2, "a PNG or an SVG file", "map.jpg"},
    {"MapOverSrq",
     {"density-map", "--out", "@/map.png", "--link", "srq"},
     2,
     "over the parallel cable",
     "map.png"},
    // A trace label in no drive program is refused before the run; one the running program
    // lacks once the program is known. Neither leaves a trace behind.
    {"TraceFromNoLabel",
     {"capacity", "--tracks", "18", "--trace-cpu", "@/cpu.txt", "--trace-from", "no_such_label"},
     2,
     "--trace-from no_such_label: no drive program has the label no_such_label (label files in ",
     "cpu.txt"},
    {"TraceUntilNotInTheProgram",
     {"capacity", "--tracks", "18", "--trace-cpu", "@/cpu.txt", "--trace-until", "measure_fill"},
     2,
     "--trace-until measure_fill: the drive program floppycode1571 has no label measure_fill (its "
     "labels: ",
     "cpu.txt"},
    // A revolution longer than measure_capacity's written stretch: at 270 rpm a SYNC mark of the
    // old track stops the count early, at 280 the old piece holds none and the count would pass
    // by chance. Zone 3's limit is 281.5 rpm.
    {"CapacityTooSlow",
     {"capacity", "--rpm", "270", "--tracks", "1-3"},
     5,
     "track 1: measure_capacity counted ",
     "none"},
    {"CapacityTooSlowByChance",
     {"capacity", "--rpm", "280", "--tracks", "1"},
     5,
     "track 1: measure_capacity counted 8243 bytes: the revolution is longer than the 8197 bytes "
     "the "
     "measurement writes: the drive turns slower than about 281.5 rpm at density 3",
     "none"},
    {"WriteDiskTooSlow",
     {"write-disk", "@/one.g64", "--model", "1541", "--rpm", "255", "--save", "@/saved.g64"},
     5,
     "track 1: measure_capacity counted ",
     "saved.g64"},
    {"MapWithoutSensor",
     {"density-map", "--out", "@/map.svg", "--fault", "no-index-sensor"},
     5,
     "no index hole seen at device 8: density-map needs a drive with the index-hole sensor fitted",
     "map.svg"},
};

// Names each test after its row, not its index. GoogleTest requires these names to be unique and
// made of letters, digits and underscores, so a row's name can't hold spaces or hyphens.
INSTANTIATE_TEST_SUITE_P(Lab, Errors, ::testing::ValuesIn(kErrors),
                         [](const auto& info) { return std::string(info.param.name); });

// Looks for each text in the help as a plain substring. A phrase of several words therefore has to
// stay on one line of the help: wrapping it differently fails the test.
TEST(Help, EverySubcommandNamesEveryOptionAndTheExitStatuses) {
  const std::vector<std::string> common = {"--device", "--link", "--model", "--disk",
                                           "--save",   "--rpm",  "--fault"};
  const struct {
    const char* sub;
    // Besides options and operands this holds the warnings a user must see before a run, such as
    // DESTROYS for capacity.
    std::vector<std::string> own;
  } subs[] = {
      {"status", {}},
      {"read-disk", {"OUT", "--tracks", "--halftracks", "--density"}},
      {"write-disk", {"IN", "--tracks", "--verify", "$00 ends the write stream", "$01 as $00"}},
      {"capacity", {"--tracks", "DESTROYS", "faster than about 281.5 rpm for density 3"}},
      {"density-map", {"--out", "--tracks", ".svg", "index-hole sensor fitted"}}};
  for (const auto& s : subs) {
    // The help must succeed even where an operand such as OUT is missing from the command line.
    const labtest::Run r = labtest::lab({s.sub, "--help"});
    EXPECT_EQ(r.status, 0) << s.sub;
    std::vector<std::string> want = common;
    want.insert(want.end(), s.own.begin(), s.own.end());
    want.insert(want.end(), {"Exit status:", "  6  the drive stopped answering", "parallel cable"});
    for (const std::string& w : want)
      EXPECT_NE(r.out.find(w), std::string::npos) << s.sub << ": " << w;
  }
}

// The case without arguments pins the defaults, a 1571 on the parallel cable. The SRQ case names
// no model and must still report a 1571.
TEST(Status, ReportsVersionModelAndTheProgramTheLinkWouldUse) {
  const struct {
    std::vector<std::string> args;
    const char* model;
    const char* transfer;
  } cases[] = {
      {{"--model", "1541"},
       "Model: 1541",
       "Transfer: parallel cable, drive program floppycode1541"},
      {{}, "Model: 1571", "Transfer: parallel cable, drive program floppycode1571"},
      {{"--link", "srq"}, "Model: 1571", "Transfer: SRQ link, drive program floppycode1571srq"}};
  for (const auto& c : cases) {
    std::vector<std::string> args{"status"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const labtest::Run r = labtest::lab(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Status: 00, OK,00,00"), std::string::npos) << r.out;
    // The text stops before the version number, so the same check serves both models.
    EXPECT_NE(r.out.find("Version: 73,CBM DOS V"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(c.model), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(c.transfer), std::string::npos) << r.out;
  }
}

// The bar redraws with a carriage return; in a pipe only the lines come.
TEST(Progress, BarOnATerminalPlainLinesOtherwise) {
  const path dir = labtest::scratch("progress");
  const std::vector<std::string> args{"read-disk", (dir / "a.g64").string(), "--tracks", "17-18"};
  const labtest::Run piped = labtest::lab(args);
  // An ASSERT, because the output of a failed run would say nothing about the progress display.
  ASSERT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(piped.out.find('\r'), std::string::npos);
  // At 300 rpm a revolution takes 200000 µs, and at track 17's density a byte takes 26 µs: 200000
  // / 26 gives 7692 whole bytes.
  EXPECT_NE(piped.out.find("track 17: 7692 bytes"), std::string::npos) << piped.out;
  // The arguments are the same, so this run also has to succeed with a.g64 already there from the
  // first.
  const labtest::Run tty = labtest::lab_on_terminal(args);
  ASSERT_EQ(tty.status, 0) << tty.out;
  // The bar is 30 cells wide. With one of two tracks done, 15 are filled, and the label names
  // track 18, the one still to come.
  EXPECT_NE(tty.out.find("\r[###############               ] 1/2 track 18"), std::string::npos)
      << tty.out;
  // The bar comes in addition to the lines: the terminal must still show the result of each track.
  EXPECT_NE(tty.out.find("track 17: 7692 bytes"), std::string::npos) << tty.out;
}

}  // namespace
