// Choosing and uploading the drive program; the counting-pattern and read-back tests.
#include "fixture.h"

#include "floppycode_images.h"

using dbl::Fn;

namespace {

// Keeps the length beside the pointer, since a pointer to an array no longer tells its size.
struct Image {
  const unsigned char* data;
  size_t size;
};
// Must be given the array itself: sizeof on a pointer would yield the size of the pointer.
#define IMAGE(name) \
  Image { name, sizeof name }

// The end address printed is one past the last byte: 487 bytes are $01e7, and $300 + $1e7 gives
// $4e7. There is no line end, because "done." follows on the same line only when the upload
// succeeds.
std::string upload_line(size_t size) {
  char text[80];
  snprintf(text, sizeof text, "Uploading floppy-side code ($%.4x bytes, $300-$%.3x)...",
           (unsigned)size, (unsigned)(0x300 + size));
  return text;
}

// The drive's whole reply, 257 bytes: the values 0 to 255 in order, then the acknowledge.
Bytes counting_pattern(unsigned char ack) {
  Bytes b;
  for (int i = 0; i < 256; i++) b.push_back((unsigned char)i);
  b.push_back(ack);
  return b;
}

}  // namespace

TEST_F(DriveTest, UploadChoosesByModelThenModeThenIndexHole) {
  struct Case {
    int type, srq, ihs;
    Image image;
    const char* message;
  };
  // On a 1541 only the index hole setting decides. On a 1571 mode 1 wins over the index hole
  // setting, which in turn wins over mode 2; what remains, modes 0 and 3, gets the parallel
  // program.
  const Case cases[] = {
      {1541, 0, 0, IMAGE(floppycode1541), "Sending 1541 parallel support code...\n"},
      {1541, 2, 0, IMAGE(floppycode1541), "Sending 1541 parallel support code...\n"},
      {1541, 1, 1, IMAGE(floppycode1541ihs), "Sending 1541 parallel IHS support code...\n"},
      {1571, 1, 0, IMAGE(floppycode1571srq), "Sending 1571 SRQ support code...\n"},
      {1571, 1, 1, IMAGE(floppycode1571srq), "Sending 1571 SRQ support code...\n"},
      {1571, 2, 1, IMAGE(floppycode1571ihs), "Sending 1571 parallel/IHS support code...\n"},
      {1571, 0, 1, IMAGE(floppycode1571ihs), "Sending 1571 parallel/IHS support code...\n"},
      {1571, 2, 0, IMAGE(floppycode1571srqtest), "Sending 1571 SRQ test code...\n"},
      {1571, 0, 0, IMAGE(floppycode1571), "Sending 1571 parallel support code...\n"},
      {1571, 3, 0, IMAGE(floppycode1571), "Sending 1571 parallel support code...\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.type << " srq " << c.srq << " ihs " << c.ihs);
    SetUp();
    drivetype = c.type;
    use_floppycode_srq = c.srq;
    use_floppycode_ihs = c.ihs;
    int rv = 1;
    // Device 9 differs from the global drive, which is 8, so the check on up[0].a proves that the
    // parameter is used.
    std::string out = output_of([&] { rv = upload_code(fd, 9); });
    EXPECT_EQ(rv, 0);
    EXPECT_EQ(out, std::string(c.message) + upload_line(c.image.size) + "done.\n");
    // The arrays are private to each file: compare what floppy_code points at.
    ASSERT_NE(floppy_code, nullptr);
    EXPECT_EQ(Bytes(floppy_code, floppy_code + c.image.size),
              Bytes(c.image.data, c.image.data + c.image.size));
    EXPECT_EQ(floppybytes, (int)c.image.size);
    auto up = dbl::of(Fn::upload);
    ASSERT_EQ(up.size(), 1u);
    EXPECT_EQ(up[0].a, 9);
    EXPECT_EQ(up[0].b, 0x300);
    EXPECT_EQ(up[0].bytes, Bytes(c.image.data, c.image.data + c.image.size));
    // Uploading does not start the program: a command frame would show up here. A sleep would not,
    // as sequence() leaves sleeps out.
    EXPECT_EQ(sequence(), std::vector<Fn>{Fn::upload});
  }
}

TEST_F(DriveTest, UploadLineOfTheSrqTestProgram) {
  // The literal line below holds for an image of exactly 487 bytes, so with another size the test
  // is skipped rather than failed.
  if (sizeof floppycode1571srqtest != 487)
    GTEST_SKIP() << "the SRQ test program is not complete yet (" << sizeof floppycode1571srqtest
                 << " bytes)";
  std::string out = output_of([] { upload_code(fd, 8); });
  EXPECT_EQ(out,
            "Sending 1571 SRQ test code...\n"
            "Uploading floppy-side code ($01e7 bytes, $300-$4e7)...done.\n");
}

TEST_F(DriveTest, UploadRefusesOtherModelsAndDoesNothingElse) {
  for (int type : {1581, 0, 1570}) {
    SetUp();
    drivetype = type;
    // A marker value: a refused model must leave the size of an earlier upload as it was.
    floppybytes = 123;
    int rv = 0;
    std::string out = output_of([&] { rv = upload_code(fd, 8); });
    EXPECT_EQ(rv, -1);
    EXPECT_EQ(out, "Unsupported drive type\n");
    EXPECT_EQ(floppy_code, nullptr);
    EXPECT_EQ(floppybytes, 123);
    EXPECT_TRUE(dbl::calls.empty());
  }
}

// The pointer changes before the upload, the size only after it has succeeded. After a failure the
// two can therefore belong to different programs, a state that the last test of this file takes
// up.
TEST_F(DriveTest, FailedUploadReturnsTheLibraryResultAndKeepsTheSize) {
  floppybytes = 77;
  dbl::script.result_at[{Fn::upload, 1}] = -5;
  int rv = 0;
  std::string out = output_of([&] { rv = upload_code(fd, 8); });
  EXPECT_EQ(rv, -5);
  EXPECT_EQ(out, "Sending 1571 SRQ test code...\n" + upload_line(sizeof floppycode1571srqtest));
  ASSERT_NE(floppy_code, nullptr);  // chosen before the upload
  EXPECT_EQ(Bytes(floppy_code, floppy_code + sizeof floppycode1571srqtest),
            Bytes(std::begin(floppycode1571srqtest), std::end(floppycode1571srqtest)));
  EXPECT_EQ(floppybytes, 77);
}

TEST_F(DriveTest, CountingPatternTest) {
  struct Case {
    const char* name;
    int wrong_at;
    unsigned char ack;
    // 1 is a pass and 0 a failure, the reverse of upload_code, where 0 means success.
    int result;
  };
  for (Case c : {Case{"all right", -1, 0, 1}, Case{"first byte", 0, 0, 0},
                 Case{"one in the middle", 100, 0, 0}, Case{"last byte", 255, 0, 0},
                 Case{"acknowledge", -1, 1, 0}, Case{"acknowledge $80", -1, 0x80, 0}}) {
    SCOPED_TRACE(c.name);
    for (int mode : {0, 2}) {
      SetUp();
      use_floppycode_srq = mode;
      Bytes reply = counting_pattern(c.ack);
      // Flips a single bit, so byte 100 arrives as 116. In the rows with -1 the pattern stays
      // whole and the acknowledge alone decides.
      if (c.wrong_at >= 0) reply[(size_t)c.wrong_at] ^= 0x10;
      dbl::queue(reply);
      int rv = -1;
      std::string out = output_of([&] { rv = test_par_port(fd); });
      EXPECT_EQ(rv, c.result);
      EXPECT_EQ(out, "Testing communication...done.\n");  // never a position
      EXPECT_EQ(dbl::sent(mode ? Fn::srq_write_n : Fn::par_write_n), frame(CMD_LINK_TEST));
      auto reads = dbl::of(mode ? Fn::srq_read_n : Fn::par_read_n);
      ASSERT_EQ(reads.size(), 1u);
      // Pattern and acknowledge come in one read of 256 + 1 bytes.
      EXPECT_EQ(reads[0].b, 257);
    }
  }
}

// Starts each test from a successful upload, with a matching image of the drive's memory that a
// test can alter before queueing it.
class VerifyTest : public DriveTest {
 protected:
  void SetUp() override {
    DriveTest::SetUp();
    // An ASSERT leaves only the lambda it stands in, so a failed upload is reported but does not
    // stop the rest of SetUp.
    output_of([] { ASSERT_EQ(upload_code(fd, 8), 0); });
    // Drops the recorded upload, so the tests see the calls of verify_floppy alone. floppy_code
    // and floppybytes belong to the program and keep their values.
    dbl::reset();
    memory.assign(floppy_code, floppy_code + floppybytes);
    memory.resize(1280, 0xEA);  // the drive memory behind the program is not compared
  }
  Bytes memory;
};

TEST_F(VerifyTest, EqualReadBackPasses) {
  dbl::queue(memory);
  dbl::queue({0});
  int rv = 0;
  EXPECT_EQ(output_of([&] { rv = verify_floppy(fd); }), "Testing code upload...done.\n");
  EXPECT_EQ(rv, 1);
  EXPECT_EQ(dbl::sent(Fn::srq_write_n), frame(CMD_DUMP_MEMORY));
  ASSERT_EQ(dbl::of(Fn::srq_read_n).size(), 1u);
  // 1280 bytes of memory and the acknowledge are fetched together, whatever the size of the
  // program.
  EXPECT_EQ(dbl::of(Fn::srq_read_n)[0].b, 1281);
}

TEST_F(VerifyTest, EveryDifferingPositionIsPrinted) {
  size_t last = (size_t)floppybytes - 1;
  // The first, a middle and the last byte of the program: an early stop at the first difference or
  // a loop one byte short would lose a line of the output.
  for (size_t pos : {size_t{0}, last / 2, last}) memory[pos] ^= 0xFF;
  dbl::queue(memory);
  dbl::queue({0});
  int rv = 1;
  std::string out = output_of([&] { rv = verify_floppy(fd); });
  EXPECT_EQ(rv, 0);
  // Positions are decimal offsets from the start of the program, not drive addresses. The first
  // one follows the opening text without a line break.
  EXPECT_EQ(out, "Testing code upload...diff: 0\ndiff: " + std::to_string(last / 2) +
                     "\ndiff: " + std::to_string(last) + "\ndone.\n");
}

// The acknowledge counts on its own: the result is 0 although no position is printed.
TEST_F(VerifyTest, NonzeroAcknowledgeFailsAnEqualReadBack) {
  dbl::queue(memory);
  dbl::queue({0x01});
  int rv = 1;
  EXPECT_EQ(output_of([&] { rv = verify_floppy(fd); }), "Testing code upload...done.\n");
  EXPECT_EQ(rv, 0);
}

// With a size of 0 no byte is compared, so the 0x55 filling causes no "diff" line and the result
// follows the acknowledge.
TEST_F(DriveTest, VerifyBeforeAnyUploadJudgesOnlyTheAcknowledge) {
  dbl::script.result_at[{Fn::upload, 1}] = -1;
  output_of([] { upload_code(fd, 8); });  // chosen, but never uploaded
  ASSERT_EQ(floppybytes, 0);
  for (unsigned char ack : {0, 5}) {
    dbl::reset();
    dbl::queue(Bytes(1280, 0x55));
    dbl::queue({ack});
    int rv = -1;
    EXPECT_EQ(output_of([&] { rv = verify_floppy(fd); }), "Testing code upload...done.\n");
    EXPECT_EQ(rv, ack == 0 ? 1 : 0);
  }
}

TEST_F(DriveTest, VerifyAfterAFailedUploadStaysInsideTheChosenProgram) {
  // A larger program uploaded, then a smaller one chosen whose upload failed: the old
  // size must not run the comparison past the end of the smaller array.
  std::vector<std::pair<Image, int>> images = {{IMAGE(floppycode1541), 1541},
                                               {IMAGE(floppycode1571srqtest), 1571}};
  // Which image is larger is not assumed: the larger goes first, together with its drive type.
  if (images[0].first.size <= images[1].first.size) std::swap(images[0], images[1]);
  if (images[0].first.size == images[1].first.size) GTEST_SKIP() << "the images are of one size";
  auto [big, big_type] = images[0];
  auto [small, small_type] = images[1];
  drivetype = big_type;
  // With the index hole setting at 0, mode 2 selects exactly these two images, one for each drive
  // type.
  use_floppycode_srq = 2;
  output_of([] { upload_code(fd, 8); });
  drivetype = small_type;
  // Uploads are counted from SetUp, so number 2 is the smaller program's.
  dbl::script.result_at[{Fn::upload, 2}] = -1;
  output_of([] { upload_code(fd, 8); });
  // The state under test: floppy_code points at the smaller array while the size is still the
  // larger one's.
  ASSERT_EQ(floppybytes, (int)big.size);

  // The read-back matches the smaller program over its full length and holds filler after it.
  // Passing without a "diff" line therefore requires the comparison to end at small.size, not at
  // floppybytes.
  Bytes memory(small.data, small.data + small.size);
  memory.resize(1280, 0xEA);
  dbl::queue(memory);
  dbl::queue({0});
  int rv = 0;
  EXPECT_EQ(output_of([&] { rv = verify_floppy(fd); }), "Testing code upload...done.\n");
  EXPECT_EQ(rv, 1);
}
