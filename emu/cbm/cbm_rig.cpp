// The bus library's functions, carried out on the thread's current rig.
//
// Opening the driver makes the thread's default rig (a 1571 at device 8, SRQ link) current
// when no rig is; tests make their own rig current first. A handle acts on the current rig
// only between an open of that rig that gave it out and its close; calls on any other value
// (never opened, closed, of a rig destroyed or not current) fail as the library's would,
// without touching any rig.
#include <errno.h>
#include <sysexits.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "cbm.h"
#include "emu/rig.h"
#include "emu/trace/recorders.h"

namespace {

// The default rigs, one per thread that opened the driver with no rig current, kept until
// the process ends: the test driver's exit handler still drives the main thread's rig, and
// a pointer to one never dangles.
std::mutex g_default_rigs_mutex;
std::vector<std::unique_ptr<emu::Rig>> g_default_rigs;
thread_local emu::Rig* t_default_rig = nullptr;
// The recorders the environment asks for (emu/trace/recorders.h), on the first default rig
// made; destroyed before the rigs, at the process's end, which completes their files.
std::unique_ptr<emu::trace::Recorders> g_default_recorders;
bool g_recording_asked = false;

// The run ends when the recorders the environment asks for cannot be made, with statuses the
// host program's own endings do not use (sysexits.h): a file that cannot be written, a
// from/until label that no drive program, or not the one that runs, has.
constexpr int kRecordingFileStatus = EX_CANTCREAT;  // 73
constexpr int kRecordingLabelStatus = EX_USAGE;     // 64

std::string label_variable(const emu::trace::LabelError& e) {
  return e.bound() == "from" ? "KESTRUM_RIG_TRACE_FROM" : "KESTRUM_RIG_TRACE_UNTIL";
}

// The drive program that runs lacks the label: found within the run, in the CPU trace's look
// at RAM. The files are completed and the process ends at once, without the host program's
// exit handlers, which would drive this rig from inside its own step.
void stop_for_label(const emu::trace::LabelError& e) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s: %s: %s\n", program_invocation_short_name, label_variable(e).c_str(),
               e.what());
  if (g_default_recorders) g_default_recorders->finish();
  std::fflush(nullptr);
  std::_Exit(kRecordingLabelStatus);
}

// The recorders of the environment on the first default rig; a one-line message and the
// status when they cannot be made.
std::optional<std::pair<int, std::string>> start_recording(emu::Rig& rig) {
  emu::trace::RecorderOptions recording = emu::trace::RecorderOptions::from_environment();
  if (!recording.any()) return std::nullopt;
  recording.cpu.on_label_error = stop_for_label;
  try {
    g_default_recorders = std::make_unique<emu::trace::Recorders>(rig, recording);
  } catch (const emu::trace::LabelError& e) {
    return std::pair{kRecordingLabelStatus, label_variable(e) + ": " + e.what()};
  } catch (const emu::trace::RecorderFileError& e) {
    const char* variable = e.file() == emu::trace::RecorderFileError::File::kVcd
                               ? "KESTRUM_RIG_VCD"
                               : "KESTRUM_RIG_TRACE_CPU";
    return std::pair{kRecordingFileStatus, std::string(variable) + ": " + e.what()};
  } catch (const std::exception& e) {
    return std::pair{kRecordingFileStatus, std::string("the rig's recorders: ") + e.what()};
  }
  return std::nullopt;
}

emu::Rig* default_rig() {
  if (t_default_rig == nullptr) {
    auto rig = std::make_unique<emu::Rig>();
    std::optional<std::pair<int, std::string>> refused;
    {
      const std::lock_guard<std::mutex> lock(g_default_rigs_mutex);
      if (!g_recording_asked) {
        g_recording_asked = true;
        refused = start_recording(*rig);
      }
      if (!refused) {
        t_default_rig = rig.get();
        g_default_rigs.push_back(std::move(rig));
      }
    }
    if (refused) {
      // Before the host program has done anything on the rig: an orderly end, its exit
      // handlers run (a rig they open then has no recorders: they are not tried again).
      rig.reset();
      std::fflush(stdout);
      std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, refused->second.c_str());
      std::exit(refused->first);
    }
  }
  return t_default_rig;
}

emu::Rig* rig_for(CBM_FILE f) {
  emu::Rig* rig = emu::current_rig();
  return rig != nullptr && rig->opened_with(f) ? rig : nullptr;
}

// A plugin without a transfer family (RigOptions::plugin_srq, plugin_parallel). The library
// then reads 0 and writes nothing in the single-byte calls and returns -1 from the track
// calls; its _n calls loop over the missing single-byte entry point and crash.
bool lacks(const emu::Rig* rig, emu::Link link) {
  return !(link == emu::Link::kSrq ? rig->options().plugin_srq : rig->options().plugin_parallel);
}

[[noreturn]] void call_missing_entry(const char* function) {
  std::fprintf(stderr,
               "%s: the adapter plugin lacks this transfer family; the library calls "
               "address 0 here\n",
               function);
  std::abort();
}

// The plugin's transfer entry points, by link.
struct PluginEntry {
  const char* name;
  emu::Link link;
};
constexpr PluginEntry kPluginEntries[] = {
    {"opencbm_plugin_srq_burst_read", emu::Link::kSrq},
    {"opencbm_plugin_srq_burst_write", emu::Link::kSrq},
    {"opencbm_plugin_srq_burst_read_track", emu::Link::kSrq},
    {"opencbm_plugin_srq_burst_write_track", emu::Link::kSrq},
    {"opencbm_plugin_parallel_burst_read", emu::Link::kParallel},
    {"opencbm_plugin_parallel_burst_write", emu::Link::kParallel},
    {"opencbm_plugin_parallel_burst_read_track", emu::Link::kParallel},
    {"opencbm_plugin_parallel_burst_write_track", emu::Link::kParallel},
};

// The burst calls of one shape on a link. A bad handle or buffer fails as the library does:
// -1 from the _n functions, 0 (no byte moved) from the track functions.
unsigned char burst_read(CBM_FILE f, emu::Link link) {
  emu::Rig* rig = rig_for(f);
  return rig && !lacks(rig, link) ? rig->burst_read(link) : 0;
}

void burst_write(CBM_FILE f, emu::Link link, unsigned char c) {
  emu::Rig* rig = rig_for(f);
  if (rig && !lacks(rig, link)) rig->burst_write(link, c);
}

template <class Bytes>
int burst_n(CBM_FILE f, emu::Link link, int (emu::Rig::*call)(emu::Link, Bytes), unsigned char* buf,
            unsigned int length, const char* function) {
  emu::Rig* rig = rig_for(f);
  if (rig == nullptr || (buf == nullptr && length != 0)) return -1;
  if (lacks(rig, link) && length != 0) call_missing_entry(function);
  return (rig->*call)(link, Bytes(buf, length));
}

template <class Bytes>
int burst_track(CBM_FILE f, emu::Link link, int (emu::Rig::*call)(emu::Link, Bytes),
                unsigned char* buf, unsigned int length) {
  emu::Rig* rig = rig_for(f);
  if (rig == nullptr || (buf == nullptr && length != 0)) return 0;
  if (lacks(rig, link)) return -1;
  return (rig->*call)(link, Bytes(buf, length));
}

}  // namespace

// The library's six burst functions of the link `name` (srq or parallel), each the one
// implementation of its shape above.
#define KESTRUM_RIG_BURST_FUNCTIONS(name, link)                                                    \
  unsigned char cbm_##name##_burst_read(CBM_FILE f) { return burst_read(f, link); }                \
  void cbm_##name##_burst_write(CBM_FILE f, unsigned char c) { burst_write(f, link, c); }          \
  int cbm_##name##_burst_read_n(CBM_FILE f, unsigned char* buf, unsigned int length) {             \
    return burst_n(f, link, &emu::Rig::burst_read_n, buf, length, "cbm_" #name "_burst_read_n");   \
  }                                                                                                \
  int cbm_##name##_burst_write_n(CBM_FILE f, unsigned char* buf, unsigned int length) {            \
    return burst_n(f, link, &emu::Rig::burst_write_n, buf, length, "cbm_" #name "_burst_write_n"); \
  }                                                                                                \
  int cbm_##name##_burst_read_track(CBM_FILE f, unsigned char* buf, unsigned int length) {         \
    return burst_track(f, link, &emu::Rig::burst_read_track, buf, length);                         \
  }                                                                                                \
  int cbm_##name##_burst_write_track(CBM_FILE f, unsigned char* buf, unsigned int length) {        \
    return burst_track(f, link, &emu::Rig::burst_write_track, buf, length);                        \
  }

extern "C" {

// The rig's plugin answers for the transfer entry points only; the address given is a token.
void* cbm_get_plugin_function_address(const char* Functionname) {
  const emu::Rig* rig = emu::current_rig();
  if (rig == nullptr || Functionname == nullptr) return nullptr;
  for (const PluginEntry& e : kPluginEntries) {
    if (std::strcmp(e.name, Functionname) == 0) {
      return lacks(rig, e.link) ? nullptr : const_cast<PluginEntry*>(&e);
    }
  }
  return nullptr;
}

const char* cbm_get_driver_name_ex(char* adapter) {
  (void)adapter;
  return "kestrum-rig";
}

int cbm_driver_open_ex(CBM_FILE* f, char* adapter) {
  if (f == nullptr) return -1;
  if (emu::current_rig() == nullptr) emu::set_current_rig(default_rig());
  *f = emu::current_rig()->driver_open(adapter);
  return *f != 0 ? 0 : -1;
}

void cbm_driver_close(CBM_FILE f) {
  if (emu::Rig* rig = rig_for(f)) rig->driver_close(f);
}

int cbm_reset(CBM_FILE f) {
  emu::Rig* rig = rig_for(f);
  return rig ? rig->reset() : -1;
}

int cbm_exec_command(CBM_FILE f, unsigned char dev, const void* cmd, size_t len) {
  emu::Rig* rig = rig_for(f);
  if (rig == nullptr || cmd == nullptr) return -1;
  // A length of 0 means the text up to its zero byte.
  if (len == 0) len = std::strlen(static_cast<const char*>(cmd));
  return rig->exec_command(dev, {static_cast<const std::uint8_t*>(cmd), len});
}

int cbm_upload(CBM_FILE f, unsigned char dev, int adr, const void* prog, size_t size) {
  emu::Rig* rig = rig_for(f);
  if (rig == nullptr || (prog == nullptr && size != 0)) return -1;
  return rig->upload(dev, adr, {static_cast<const std::uint8_t*>(prog), size});
}

int cbm_device_status(CBM_FILE f, unsigned char dev, void* buf, size_t bufsize) {
  emu::Rig* rig = rig_for(f);
  char* text = static_cast<char*>(buf);
  if (rig == nullptr) {
    if (text != nullptr && bufsize > 0) {
      std::strncpy(text, "99, DRIVER ERROR,00,00", bufsize - 1);
      text[bufsize - 1] = '\0';
    }
    return 99;
  }
  if (text == nullptr) return 99;
  return rig->device_status(dev, text, bufsize);
}

int cbm_listen(CBM_FILE f, unsigned char dev, unsigned char secadr) {
  emu::Rig* rig = rig_for(f);
  return rig ? rig->listen(dev, secadr) : -1;
}

int cbm_talk(CBM_FILE f, unsigned char dev, unsigned char secadr) {
  emu::Rig* rig = rig_for(f);
  return rig ? rig->talk(dev, secadr) : -1;
}

int cbm_raw_write(CBM_FILE f, const void* buf, size_t size) {
  emu::Rig* rig = rig_for(f);
  if (rig == nullptr || (buf == nullptr && size != 0)) return -1;
  return rig->raw_write({static_cast<const std::uint8_t*>(buf), size});
}

int cbm_raw_read(CBM_FILE f, void* buf, size_t size) {
  emu::Rig* rig = rig_for(f);
  if (rig == nullptr || (buf == nullptr && size != 0)) return -1;
  return rig->raw_read({static_cast<std::uint8_t*>(buf), size});
}

int cbm_unlisten(CBM_FILE f) {
  emu::Rig* rig = rig_for(f);
  return rig ? rig->unlisten() : -1;
}

int cbm_untalk(CBM_FILE f) {
  emu::Rig* rig = rig_for(f);
  return rig ? rig->untalk() : -1;
}

// The six burst functions of each fast link: cbm_srq_burst_read, _write, _read_n, _write_n,
// _read_track, _write_track, and the same of cbm_parallel_burst_.
KESTRUM_RIG_BURST_FUNCTIONS(srq, emu::Link::kSrq)
KESTRUM_RIG_BURST_FUNCTIONS(parallel, emu::Link::kParallel)

}  // extern "C"
