#include "child.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

namespace rigtest {

namespace {

emu::Rig *g_child_rig = nullptr;
FILE *g_trace_file = nullptr;

// Runs after every exit handler main registers (it is registered before them).
void write_trace_at_exit()
{
    if (g_child_rig == nullptr || g_trace_file == nullptr)
        return;
    for (const emu::LinkTraceEntry &e : g_child_rig->link_trace()) {
        unsigned char rec[3] = {(unsigned char)e.to_drive, (unsigned char)e.stream, e.byte};
        fwrite(rec, 1, sizeof rec, g_trace_file);
    }
    fflush(g_trace_file);
}

std::string slurp(int fdesc)
{
    std::string s;
    char buf[65536];
    for (;;) {
        ssize_t n = read(fdesc, buf, sizeof buf);
        if (n <= 0)
            break;
        s.append(buf, (size_t)n);
    }
    return s;
}

}  // namespace

RunResult run_main_on_rig(emu::RigOptions options, const std::function<void(emu::Rig &)> &setup)
{
    RunResult res;
    int out_pipe[2];
    if (pipe(out_pipe) != 0)
        return res;
    FILE *trace = tmpfile();
    if (trace == nullptr)
        return res;
    fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        close(out_pipe[0]);
        dup2(out_pipe[1], STDOUT_FILENO);
        close(out_pipe[1]);
        // The rig lives on this frame until the process ends: exit() does not unwind it.
        emu::Rig rig(std::move(options));
        setup(rig);
        emu::set_current_rig(&rig);
        g_child_rig = &rig;
        g_trace_file = trace;
        atexit(write_trace_at_exit);
        srand(1);  // the generator as a fresh process has it
        exit(kestrum_main());
    }
    close(out_pipe[1]);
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
    rewind(trace);
    std::string raw = slurp(fileno(trace));
    fclose(trace);
    for (size_t i = 0; i + 3 <= raw.size(); i += 3)
        res.trace.push_back({raw[i] != 0, raw[i + 1] != 0, (unsigned char)raw[i + 2]});
    return res;
}

}  // namespace rigtest
