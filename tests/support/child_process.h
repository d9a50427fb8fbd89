// Runs a piece of a test in a forked child process, for what must end the process: the test
// driver's endings (exit statuses, exit handlers) and the bring-up's exit(4).
#pragma once

#include <cstdio>
#include <functional>
#include <string>

namespace testsupport {

struct ChildResult {
  std::string out;  // everything the child wrote to standard output
  bool exited = false;
  int status = -1;     // exit status when exited
  int signal = 0;      // terminating signal otherwise
  std::string record;  // what `at_end` wrote
};

// The child ends with exit(body()). `at_end`, when given, runs in the child after every exit
// handler that the body registers (it is registered before the body runs) and writes into the
// file it is given; the parent gets that text back in `record`.
ChildResult run_in_child(const std::function<int()>& body,
                         const std::function<void(std::FILE*)>& at_end = {});

}  // namespace testsupport
