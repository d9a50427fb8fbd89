/*
 * Forks a child whose standard output goes into a pipe, and gathers its output, its ending and its
 * record in the parent. The record passes through a temporary file opened before the fork, so both
 * processes hold it.
 */
#include "child_process.h"

#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

namespace {

// The child's end-of-run writer and its file; set in the child only.
std::function<void(std::FILE*)> g_at_end;
std::FILE* g_record = nullptr;

void write_record_at_exit() {
  if (g_at_end && g_record != nullptr) {
    g_at_end(g_record);
    std::fflush(g_record);
  }
}

std::string slurp(int fdesc) {
  std::string s;
  char buf[65536];
  for (;;) {
    const ssize_t n = read(fdesc, buf, sizeof buf);
    if (n <= 0) break;
    s.append(buf, static_cast<std::size_t>(n));
  }
  return s;
}

}  // namespace

ChildResult run_in_child(const std::function<int()>& body,
                         const std::function<void(std::FILE*)>& at_end) {
  ChildResult res;
  int out_pipe[2];
  if (pipe(out_pipe) != 0) return res;
  std::FILE* record = std::tmpfile();
  if (record == nullptr) return res;
  // Text still buffered here would be copied into the child and come out again in its output.
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    close(out_pipe[0]);
    dup2(out_pipe[1], STDOUT_FILENO);
    close(out_pipe[1]);
    g_at_end = at_end;
    g_record = record;
    std::atexit(write_record_at_exit);
    std::exit(body());
  }
  // While the parent holds a write end, the read below never meets end of file.
  close(out_pipe[1]);
  // Drained before the wait: a child blocked on a full pipe would never exit.
  res.out = slurp(out_pipe[0]);
  close(out_pipe[0]);
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  if (WIFEXITED(wstatus)) {
    res.exited = true;
    res.status = WEXITSTATUS(wstatus);
  } else if (WIFSIGNALED(wstatus)) {
    res.signal = WTERMSIG(wstatus);
  }
  // The file offset is shared across the fork, so it stands where the child's writing ended.
  std::rewind(record);
  res.record = slurp(fileno(record));
  std::fclose(record);
  return res;
}

}  // namespace testsupport
