// Common set-up of the host module's tests: a fresh double and the program's settings.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cbm_double.h"
#include "drive.h"
#include "frame.h"

class DriveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dbl::reset();
    drive = 8;
    use_floppycode_srq = 2;
    drivetype = 1571;
    use_floppycode_ihs = 0;
    override_srq = 0;
    extended_parallel_test = 0;
    fd = 0x4B;
    fplog = nullptr;
    floppy_code = nullptr;
    floppybytes = 0;
  }

  // The functions called, in order, without the sleeps.
  static std::vector<dbl::Fn> sequence() {
    std::vector<dbl::Fn> s;
    for (const dbl::Call& c : dbl::calls)
      if (c.fn != dbl::Fn::msleep) s.push_back(c.fn);
    return s;
  }

  template <typename F>
  static std::string output_of(F&& f) {
    ::testing::internal::CaptureStdout();
    f();
    fflush(stdout);
    return ::testing::internal::GetCapturedStdout();
  }
};
