// singlestep FILE.json...: runs single-instruction 6502 conformance files and reports, per file,
// how many cases passed and what differed in the first failures. Exit status 0 when every case
// of every file passed, 1 when a case failed, 2 when a file could not be read.
#include <cstdio>
#include <exception>

#include "tools/conformance/singlestep_runner.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE.json...\n", argv[0]);
    return 2;
  }
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    try {
      const emu::SinglestepReport report = emu::run_singlestep_file(argv[i]);
      std::printf("%s: %zu/%zu passed\n", argv[i], report.passed, report.total);
      for (const std::string& failure : report.failures) std::printf("  %s\n", failure.c_str());
      if (report.passed != report.total && status == 0) status = 1;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s\n", e.what());
      status = 2;
    }
  }
  return status;
}
