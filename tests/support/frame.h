// The command frame as the host module sends it: the sync preamble $00 $55 $AA $FF, the
// command number, its arguments.
#pragma once

#include <vector>

#include "commands.h"

using Bytes = std::vector<unsigned char>;

inline Bytes frame(unsigned char cmd, Bytes args = {}) {
  Bytes f;
  f.reserve(5 + args.size());
  for (unsigned char b : {0x00, 0x55, 0xAA, 0xFF}) f.push_back(b);
  f.push_back(cmd);
  for (unsigned char b : args)  // a loop: GCC 12 sees a false bound in insert()
    f.push_back(b);
  return f;
}
