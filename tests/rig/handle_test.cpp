// The driver's handles on the rig: a handle acts only between its open and its close, on the
// rig it was opened on; any other value gets the library's failure results and moves nothing.
// The current rig, and the default rig an open makes, belong to the thread.
#include <gtest/gtest.h>

#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "current_rig.h"
#include "emu/rig.h"

namespace {

// Every call of the library on `f` fails as on a handle the library never gave out, and
// neither the rig's memory, its clock nor its link moves.
void expect_refused(CBM_FILE f, emu::Rig& rig) {
  const emu::Tick t0 = rig.now();
  const std::uint8_t before = rig.drive().peek(0x0500);
  const unsigned char byte = (unsigned char)(before ^ 0xFF);
  const unsigned char mw[] = {'M', '-', 'W', 0x00, 0x05, 1, byte};
  EXPECT_NE(cbm_reset(f), 0);
  EXPECT_EQ(cbm_upload(f, 8, 0x0500, &byte, 1), -1);
  EXPECT_EQ(cbm_exec_command(f, 8, mw, sizeof mw), -1);
  char text[40] = "";
  EXPECT_EQ(cbm_device_status(f, 8, text, sizeof text), 99);
  EXPECT_EQ(std::string(text).substr(0, 3), "99,");
  EXPECT_NE(cbm_listen(f, 8, 15), 0);
  EXPECT_LT(cbm_raw_write(f, mw, sizeof mw), 0);
  EXPECT_NE(cbm_unlisten(f), 0);
  EXPECT_NE(cbm_talk(f, 8, 15), 0);
  unsigned char in[4];
  EXPECT_LT(cbm_raw_read(f, in, sizeof in), 0);
  EXPECT_NE(cbm_untalk(f), 0);
  unsigned char buf[4] = {1, 2, 3, 4};
  EXPECT_EQ(cbm_srq_burst_read(f), 0);
  cbm_srq_burst_write(f, 0x42);
  EXPECT_EQ(cbm_srq_burst_write_n(f, buf, 4), -1);
  EXPECT_EQ(cbm_srq_burst_read_track(f, buf, 4), 0);
  EXPECT_EQ(cbm_parallel_burst_write_track(f, buf, 4), 0);
  cbm_driver_close(f);  // does nothing either

  EXPECT_EQ(rig.drive().peek(0x0500), before) << "an upload or a command reached the DOS";
  EXPECT_EQ(rig.now(), t0) << "the rig's time moved";
  EXPECT_TRUE(rig.link_trace().empty());
}

// Opens the driver on the current rig; the handle, 0 when the open failed.
CBM_FILE open_handle() {
  CBM_FILE f = 0;
  char adapter[] = "";
  return cbm_driver_open_ex(&f, adapter) == 0 ? f : 0;
}

class Handles : public testing::Test {
 protected:
  void TearDown() override { emu::set_current_rig(nullptr); }
};

TEST_F(Handles, ClosedHandleIsRefusedAndAReopenGetsAWorkingOne) {
  std::unique_ptr<emu::Rig> rig = testsupport::make_current_rig({});
  const CBM_FILE f = open_handle();
  ASSERT_NE(f, 0);
  cbm_driver_close(f);
  expect_refused(f, *rig);
  const CBM_FILE g = open_handle();
  ASSERT_NE(g, 0);
  expect_refused(f, *rig);
  const unsigned char byte = 0x5C;
  EXPECT_EQ(cbm_upload(g, 8, 0x0500, &byte, 1), 1);
  EXPECT_EQ(rig->drive().peek(0x0500), 0x5C);
  cbm_driver_close(g);
}

// A handle from an earlier rig, never opened on this one; and the same after the current rig
// was destroyed and a re-open made the default rig.
TEST_F(Handles, HandleOfADestroyedRigDrivesNoOtherRig) {
  std::unique_ptr<emu::Rig> first = testsupport::make_current_rig({});
  const CBM_FILE f = open_handle();
  ASSERT_NE(f, 0);
  first.reset();  // destroyed while open
  ASSERT_EQ(emu::current_rig(), nullptr);

  std::unique_ptr<emu::Rig> other = testsupport::make_current_rig({});
  expect_refused(f, *other);
  other.reset();

  const CBM_FILE g = open_handle();  // makes the default rig
  ASSERT_NE(g, 0);
  emu::Rig* defaults = emu::current_rig();
  ASSERT_NE(defaults, nullptr);
  defaults->clear_trace();
  expect_refused(f, *defaults);
  EXPECT_EQ(cbm_reset(g), 0);
  cbm_driver_close(g);
}

// The default rig is made once: a later open with no rig current takes it up again, and a
// pointer to it stays good.
TEST_F(Handles, SecondOpenKeepsTheDefaultRig) {
  const CBM_FILE f = open_handle();
  ASSERT_NE(f, 0);
  emu::Rig* defaults = emu::current_rig();
  ASSERT_NE(defaults, nullptr);
  const unsigned char byte = 0xA7;
  ASSERT_EQ(cbm_upload(f, 8, 0x0500, &byte, 1), 1);
  emu::set_current_rig(nullptr);

  const CBM_FILE g = open_handle();
  ASSERT_NE(g, 0);
  EXPECT_NE(g, f);
  EXPECT_EQ(emu::current_rig(), defaults);
  EXPECT_EQ(defaults->drive().peek(0x0500), 0xA7) << "the drive is the one the first open had";
  EXPECT_EQ(cbm_reset(g), 0);
  cbm_driver_close(g);
  cbm_driver_close(f);
}

// Two threads, each with its own rig made current and opened, upload into their drives
// in turn: every upload lands in the thread's own rig.
TEST_F(Handles, EachThreadDrivesItsOwnRig) {
  constexpr int kUploads = 40;
  std::latch both_current(2);
  std::vector<std::uint8_t> seen[2];
  auto drive_own_rig = [&](int id) {
    std::unique_ptr<emu::Rig> rig = testsupport::make_current_rig({});
    both_current.arrive_and_wait();
    const CBM_FILE f = open_handle();
    for (int i = 0; i < kUploads; ++i) {
      const unsigned char byte = (unsigned char)(id * 0x80 + i);
      cbm_upload(f, 8, 0x0500 + i, &byte, 1);
    }
    for (int i = 0; i < kUploads; ++i)
      seen[id].push_back(rig->drive().peek((std::uint16_t)(0x0500 + i)));
    cbm_driver_close(f);
    emu::set_current_rig(nullptr);
  };
  std::thread a(drive_own_rig, 0), b(drive_own_rig, 1);
  a.join();
  b.join();
  for (int id = 0; id < 2; ++id) {
    std::vector<std::uint8_t> own;
    for (int i = 0; i < kUploads; ++i) own.push_back((std::uint8_t)(id * 0x80 + i));
    EXPECT_EQ(seen[id], own) << "thread " << id;
  }
}

}  // namespace
