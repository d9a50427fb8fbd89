// The two drive models as test parameters, with readable and stable test names.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "emu/drive_model.h"

namespace testsupport {

inline std::string model_name(emu::DriveModel model) {
  return model == emu::DriveModel::k1541 ? "d1541" : "d1571";
}

// Both models, for INSTANTIATE_TEST_SUITE_P.
inline auto both_models() {
  return ::testing::Values(emu::DriveModel::k1541, emu::DriveModel::k1571);
}

// The name generator of a suite over drive models: d1541, d1571.
struct ModelName {
  std::string operator()(const ::testing::TestParamInfo<emu::DriveModel>& info) const {
    return model_name(info.param);
  }
};

}  // namespace testsupport
