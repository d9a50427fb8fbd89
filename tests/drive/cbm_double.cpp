// The scripted double of the cbm_* functions and kestrum_msleep (see cbm_double.h).
//
// Recorded arguments per function:
//   exec_command  a = device, b = length passed, bytes = command (up to its zero if length 0)
//   upload        a = device, b = drive address, bytes = program
//   device_status a = device, b = buffer size
//   listen, talk  a = device, b = secondary address
//   raw_write     b = length, bytes = data;  raw_read b = length
//   burst writes  bytes = data;  burst _n/_track reads b = length
//   msleep        a = milliseconds
//   plugin_function bytes = the entry point's name;  driver_name bytes = the adapter name
#include "cbm_double.h"

#include "child_process.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>

#include "msleep.h"

namespace dbl {

// Every entry point here packs its arguments into a Call with make and hands it to record, which
// appends it to calls and settles the result; the reading functions then take their bytes from the
// front of script.reads. A test fills script first, runs the host code, and afterwards examines
// calls through of, sent and total_sleep_ms. Both globals outlive a single test, so reset has to
// run between tests. A forked child has its own copy of them, which is why run_in_child brings the
// child's calls back as text through write_record and parse_record.
Script script;
std::vector<Call> calls;

// Emptying calls also restarts the call numbers used by result_at, since record counts them from
// this list. The fresh Script drops queued bytes, forced results and the hook.
void reset() {
  calls.clear();
  script = Script{};
}

// Gives copies in call order, so the result stays valid when later calls make the record grow.
static std::vector<Call> filter(const std::vector<Call>& from, Fn fn) {
  std::vector<Call> out;
  for (const Call& c : from)
    if (c.fn == fn) out.push_back(c);
  return out;
}

// The boundaries between calls are lost, so a test can compare a byte stream however it was split
// into writes; use filter where the split matters.
static std::vector<unsigned char> concat(const std::vector<Call>& from, Fn fn) {
  std::vector<unsigned char> out;
  for (const Call& c : from)
    if (c.fn == fn) out.insert(out.end(), c.bytes.begin(), c.bytes.end());
  return out;
}

std::vector<Call> of(Fn fn) { return filter(calls, fn); }
std::vector<unsigned char> sent(Fn fn) { return concat(calls, fn); }
// Inside the member functions, calls is the ChildResult's own list and not the global one,
// although the bodies read the same as those above.
std::vector<Call> ChildResult::of(Fn fn) const { return filter(calls, fn); }
std::vector<unsigned char> ChildResult::sent(Fn fn) const { return concat(calls, fn); }

// Counts the sleeps in this process only; those of a child are in its ChildResult.
long total_sleep_ms() {
  long ms = 0;
  for (const Call& c : of(Fn::msleep)) ms += c.a;
  return ms;
}

// Bytes go behind those already waiting, so successive calls are served in the order they were
// made.
void queue(std::initializer_list<unsigned char> bytes) {
  script.reads.insert(script.reads.end(), bytes.begin(), bytes.end());
}

void queue(const std::vector<unsigned char>& bytes) {
  script.reads.insert(script.reads.end(), bytes.begin(), bytes.end());
}

namespace {

// Records a call, runs the hook, and gives the scripted result of this call or `normal`.
int record(Call c, int normal) {
  // The call is stored before it is counted, so the first call of a function gets nth = 1, as the
  // keys of result_at expect.
  calls.push_back(c);
  int nth = 0;
  for (const Call& k : calls) nth += k.fn == c.fn;
  // The hook runs before the lookup below and before the caller takes bytes from the queue, so it
  // can still set the result of this very call or supply the bytes it will read.
  if (script.on_call) script.on_call(calls.back());
  auto it = script.result_at.find({c.fn, nth});
  return it == script.result_at.end() ? normal : it->second;
}

// The bytes are copied, so the caller may reuse its buffer afterwards. With a null p the list
// stays empty whatever n is.
Call make(Fn fn, CBM_FILE f, long a = 0, long b = 0, const void* p = nullptr, size_t n = 0) {
  Call c{fn, (long)f, a, b, {}};
  if (p != nullptr) c.bytes.assign((const unsigned char*)p, (const unsigned char*)p + n);
  return c;
}

// An empty queue gives 0 and no error, so a reply that a test did not script reads as a zero byte.
unsigned char next_byte() {
  if (script.reads.empty()) return 0;
  unsigned char b = script.reads.front();
  script.reads.pop_front();
  return b;
}

void fill(void* buf, size_t n) {
  for (size_t i = 0; i < n; i++) ((unsigned char*)buf)[i] = next_byte();
}

// The normal value -1 marks that no result was scripted, so a scripted value replaces the byte
// only if it is 0 or more. One queued byte is used up either way: with 5 and 6 queued and 9
// scripted for the first call, the reads give 9 and then 6.
unsigned char read_byte(Fn fn, CBM_FILE f) {
  int r = record(make(fn, f), -1);
  unsigned char b = next_byte();
  return r < 0 ? b : (unsigned char)r;
}

// The whole buffer is filled and length bytes leave the queue even when the scripted result
// reports a short or failed read.
int read_bytes(Fn fn, CBM_FILE f, unsigned char* buf, unsigned int length) {
  int r = record(make(fn, f, 0, length), (int)length);
  fill(buf, length);
  return r;
}

int write_bytes(Fn fn, CBM_FILE f, const unsigned char* buf, unsigned int length) {
  return record(make(fn, f, 0, length, buf, length), (int)length);
}

}  // namespace

// ---- the record across a fork ----

static const char* const fn_names[] = {
    "driver_open_ex", "driver_close",    "reset",          "exec_command",
    "upload",         "device_status",   "listen",         "talk",
    "raw_write",      "raw_read",        "unlisten",       "untalk",
    "par_read",       "par_write",       "par_read_n",     "par_write_n",
    "par_read_track", "par_write_track", "srq_read",       "srq_write",
    "srq_read_n",     "srq_write_n",     "srq_read_track", "srq_write_track",
    "msleep",         "plugin_function", "driver_name",
};

// Writes one line per call: function number, h, a and b in decimal, the bytes as hex pairs without
// gaps, then a dot. A sleep of 500 ms becomes "24 0 500 0  .".
void write_record(int fdesc) {
  std::string text;
  char num[64];
  for (const Call& c : calls) {
    snprintf(num, sizeof num, "%d %ld %ld %ld ", (int)c.fn, c.h, c.a, c.b);
    text += num;
    for (unsigned char b : c.bytes) {
      snprintf(num, sizeof num, "%02x", b);
      text += num;
    }
    // The dot gives a call without bytes a fifth field too; without it the parser would take the
    // next line's function number for the bytes.
    text += " .\n";
  }
  size_t done = 0;
  // write may accept only part of the text, so the loop goes on from done; an error or a count of
  // 0 ends it with the record cut short.
  while (done < text.size()) {
    ssize_t n = write(fdesc, text.data() + done, text.size() - done);
    if (n <= 0) break;
    done += (size_t)n;
  }
}

std::vector<Call> parse_record(const std::string& text) {
  std::vector<Call> out;
  std::istringstream in(text);
  int fn;
  Call c{};
  std::string hex;
  // Stops at the end of the text or at the first line without all five fields, which is not added.
  while (in >> fn >> c.h >> c.a >> c.b >> hex) {
    c.fn = (Fn)fn;
    // c is reused for every line, so the bytes of the previous call must go first.
    c.bytes.clear();
    if (hex != ".") {
      // Takes two digits at a time: "4930" gives 0x49 and 0x30. A single digit left at the end is
      // ignored.
      for (size_t i = 0; i + 1 < hex.size(); i += 2)
        c.bytes.push_back((unsigned char)std::stoi(hex.substr(i, 2), nullptr, 16));
      in >> hex;  // the closing "."
    }
    out.push_back(c);
  }
  return out;
}

// The child starts with a copy of the parent's script and calls, so anything recorded before the
// fork comes back at the head of res.calls. The parent's own record is left as it was.
ChildResult run_in_child(const std::function<int()>& body) {
  const testsupport::ChildResult child =
      testsupport::run_in_child(body, [](FILE* rec) { write_record(fileno(rec)); });
  ChildResult res;
  res.out = child.out;
  res.exited = child.exited;
  res.status = child.status;
  res.signal = child.signal;
  res.calls = parse_record(child.record);
  return res;
}

// Indexes the table by the enum's value, so fn_names must keep the order of Fn and gain an entry
// with each new enumerator.
const char* fn_name(Fn fn) { return fn_names[(int)fn]; }

}  // namespace dbl

using dbl::Fn;

// ---- the bus functions ----

extern "C" {

// The call is recorded with handle 0 because none exists yet. A scripted result other than 0 also
// stores 0 in *f.
int cbm_driver_open_ex(CBM_FILE* f, char* adapter) {
  int r = dbl::record(
      dbl::make(Fn::driver_open_ex, 0, 0, 0, adapter, adapter != nullptr ? strlen(adapter) : 0), 0);
  *f = r == 0 ? dbl::script.handle : 0;
  return r;
}

// Only missing_functions decides the answer; a result scripted for this function has no effect.
void* cbm_get_plugin_function_address(const char* Functionname) {
  static char entry;  // any non-null address stands for an entry point that is there
  std::string name = Functionname != nullptr ? Functionname : "";
  dbl::record(dbl::make(Fn::plugin_function, 0, 0, 0, name.data(), name.size()), 0);
  return dbl::script.missing_functions.count(name) != 0 ? nullptr : &entry;
}

// The pointer refers to script.driver_name itself, so it must not be used after that string is
// changed or the script is reset.
const char* cbm_get_driver_name_ex(char* adapter) {
  dbl::record(
      dbl::make(Fn::driver_name, 0, 0, 0, adapter, adapter != nullptr ? strlen(adapter) : 0), 0);
  return dbl::script.driver_name.c_str();
}

void cbm_driver_close(CBM_FILE f) { dbl::record(dbl::make(Fn::driver_close, f), 0); }
int cbm_reset(CBM_FILE f) { return dbl::record(dbl::make(Fn::reset, f), 0); }

// The passed length is recorded unchanged, so a test can tell a text sent with length 0 from the
// same bytes sent with a count.
int cbm_exec_command(CBM_FILE f, unsigned char dev, const void* cmd, size_t len) {
  size_t n = len != 0 ? len : strlen((const char*)cmd);
  return dbl::record(dbl::make(Fn::exec_command, f, dev, (long)len, cmd, n), 0);
}

int cbm_upload(CBM_FILE f, unsigned char dev, int adr, const void* prog, size_t size) {
  return dbl::record(dbl::make(Fn::upload, f, dev, adr, prog, size), (int)size);
}

// The ordinary result is the number at the start of the status text: 73 for "73,CBM DOS ...", and
// 0 for an empty text.
int cbm_device_status(CBM_FILE f, unsigned char dev, void* buf, size_t bufsize) {
  const std::string& s = dbl::script.status;
  int r = dbl::record(dbl::make(Fn::device_status, f, dev, (long)bufsize), atoi(s.c_str()));
  // With a size of 0 there is no room even for the closing zero, and bufsize - 1 would wrap to a
  // huge value.
  if (bufsize > 0) {
    // Keeps one byte for the closing zero: a size of 5 turns "00, OK,00,00" into its first four
    // characters.
    size_t n = s.size() < bufsize - 1 ? s.size() : bufsize - 1;
    memcpy(buf, s.data(), n);
    ((char*)buf)[n] = '\0';
  }
  return r;
}

int cbm_listen(CBM_FILE f, unsigned char dev, unsigned char secadr) {
  return dbl::record(dbl::make(Fn::listen, f, dev, secadr), 0);
}

int cbm_talk(CBM_FILE f, unsigned char dev, unsigned char secadr) {
  return dbl::record(dbl::make(Fn::talk, f, dev, secadr), 0);
}

int cbm_raw_write(CBM_FILE f, const void* buf, size_t size) {
  return dbl::record(dbl::make(Fn::raw_write, f, 0, (long)size, buf, size), (int)size);
}

// As in read_bytes, a scripted failure still uses up size queued bytes, so a byte meant for a
// later read must be queued behind them.
int cbm_raw_read(CBM_FILE f, void* buf, size_t size) {
  int r = dbl::record(dbl::make(Fn::raw_read, f, 0, (long)size), (int)size);
  dbl::fill(buf, size);
  return r;
}

int cbm_unlisten(CBM_FILE f) { return dbl::record(dbl::make(Fn::unlisten, f), 0); }
int cbm_untalk(CBM_FILE f) { return dbl::record(dbl::make(Fn::untalk, f), 0); }

// The six burst functions of each link, recorded as par_* and srq_*; laid out as a table.
// clang-format off
#define DOUBLE_BURST_FUNCTIONS(name, fn)                                                    \
    unsigned char cbm_##name##_burst_read(CBM_FILE f)                                       \
    { return dbl::read_byte(Fn::fn##_read, f); }                                            \
    void cbm_##name##_burst_write(CBM_FILE f, unsigned char c)                              \
    { dbl::write_bytes(Fn::fn##_write, f, &c, 1); }                                         \
    int cbm_##name##_burst_read_n(CBM_FILE f, unsigned char *buf, unsigned int length)      \
    { return dbl::read_bytes(Fn::fn##_read_n, f, buf, length); }                            \
    int cbm_##name##_burst_write_n(CBM_FILE f, unsigned char *buf, unsigned int length)     \
    { return dbl::write_bytes(Fn::fn##_write_n, f, buf, length); }                          \
    int cbm_##name##_burst_read_track(CBM_FILE f, unsigned char *buf, unsigned int length)  \
    { return dbl::read_bytes(Fn::fn##_read_track, f, buf, length); }                        \
    int cbm_##name##_burst_write_track(CBM_FILE f, unsigned char *buf, unsigned int length) \
    { return dbl::write_bytes(Fn::fn##_write_track, f, buf, length); }

// clang-format on

DOUBLE_BURST_FUNCTIONS(parallel, par)
DOUBLE_BURST_FUNCTIONS(srq, srq)

void kestrum_msleep(unsigned int ms) { dbl::record(dbl::make(Fn::msleep, 0, (long)ms), 0); }

}  // extern "C"
