/*
 * Prints what the drive reports about itself and the transfer and drive program that go with it,
 * letting a model given in the options override the one read.
 */
#include <cstdio>

#include "subcommands.h"
#include "platform.h"

namespace lab {

int run_status(const Common& given) {
  const Common c = platform::begin(given);
  const DriveStatus s = read_status(c);
  const int model = c.model != 0 ? c.model : s.model;
  std::printf("Status: %s\n", s.status.c_str());
  std::printf("Version: %s\n", s.version.c_str());
  std::printf("Model: %d%s\n", model, c.model != 0 ? " (given)" : "");
  // Checked after the first three lines are printed, so the drive's details still show when this
  // throws.
  if (c.link == Link::kSrq && model == 1541) {
    throw Error(kUsage, "the SRQ link needs a 1571; the drive at device " +
                            std::to_string(c.device) + " is a 1541");
  }
  std::printf("Transfer: %s, drive program %s\n", link_name(c.link),
              program_for(model, c.link).c_str());
  return kOk;
}

}  // namespace lab
