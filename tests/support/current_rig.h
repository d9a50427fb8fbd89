// A rig made current for the host module's tests on the rig: the driver opened on it, and a
// drive program uploaded and started through the host module as the test driver does it.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "drive.h"
#include "program_start.h"
#include "emu/rig.h"

namespace testsupport {

// The rig's default options with a drive of `model`.
inline emu::RigOptions options_for(emu::DriveModel model) {
  emu::RigOptions options;
  options.model = model;
  return options;
}

// A rig made current; the driver is not open yet.
inline std::unique_ptr<emu::Rig> make_current_rig(emu::RigOptions options) {
  auto rig = std::make_unique<emu::Rig>(std::move(options));
  emu::set_current_rig(rig.get());
  return rig;
}

// Opens the driver on the current rig; true when it opened.
inline bool open_driver() { return cbm_driver_open_ex(&fd, cbm_adapter) == 0; }

// The driver closed, no rig current, the rig gone.
inline void close_current_rig(std::unique_ptr<emu::Rig>& rig) {
  cbm_driver_close(fd);
  emu::set_current_rig(nullptr);
  rig.reset();
}

// A rig made current, the driver open, the DOS initialised with "I0" as init_floppy does it
// unless `initialise` is false (the programs take the head to stand on track 18, where "I0"
// leaves it; after power-on it is on half-track 37 or 38), the program of the transfer mode
// (0: the parallel program of the rig's model, 1: the full SRQ program, 2: the SRQ test
// program; with `index_hole`, the index-hole program) uploaded and started (its start-up
// acknowledge byte taken), the upload's messages swallowed. The index-hole choice is cleared
// again afterwards.
inline std::unique_ptr<emu::Rig> start_program(emu::RigOptions options, int transfer_mode = 0,
                                               bool index_hole = false, bool initialise = true) {
  std::unique_ptr<emu::Rig> rig = make_current_rig(std::move(options));
  drivetype = rig->options().model == emu::DriveModel::k1541 ? 1541 : 1571;
  use_floppycode_srq = transfer_mode;
  use_floppycode_ihs = index_hole ? 1 : 0;
  EXPECT_TRUE(open_driver());
  if (initialise) {
    EXPECT_EQ(initialise_dos(), 0);
  }
  ::testing::internal::CaptureStdout();
  EXPECT_TRUE(upload_and_start());
  ::testing::internal::GetCapturedStdout();
  use_floppycode_ihs = 0;
  return rig;
}

}  // namespace testsupport
