// A scripted double of the bus library and the millisecond sleep, for the host module's
// tests. Every call is recorded in order with its arguments and the bytes it sent; replies
// come from a script: one queue of bytes for every read (burst and raw), a result for a
// chosen call of a function, and the drive's status text.
#pragma once

#include <functional>
#include <ostream>
#include <map>
#include <set>
#include <string>
#include <deque>
#include <utility>
#include <vector>

#include "cbm.h"

namespace dbl {

enum class Fn {
  driver_open_ex,
  driver_close,
  reset,
  exec_command,
  upload,
  device_status,
  listen,
  talk,
  raw_write,
  raw_read,
  unlisten,
  untalk,
  par_read,
  par_write,
  par_read_n,
  par_write_n,
  par_read_track,
  par_write_track,
  srq_read,
  srq_write,
  srq_read_n,
  srq_write_n,
  srq_read_track,
  srq_write_track,
  msleep,
  plugin_function,
  driver_name,
};

struct Call {
  Fn fn;
  long h = 0;  // the driver handle passed
  long a = 0;  // device, length, ms or byte count, by function (see cbm_double.cpp)
  long b = 0;  // secondary address, drive address or length
  std::vector<unsigned char> bytes;  // the bytes sent (commands, uploads, writes)
};

struct Script {
  std::deque<unsigned char> reads;  // served in order to every burst and raw read
  // Result of the n-th call (1-based) of a function, in place of its ordinary result.
  std::map<std::pair<Fn, int>, int> result_at;
  std::string status = "00, OK,00,00";  // copied as is (embedded zero bytes included)
  CBM_FILE handle = 0x4B;               // what cbm_driver_open_ex stores
  // Plugin entry points the loaded plugin lacks (cbm_get_plugin_function_address gives
  // null for these), and the plugin's name.
  std::set<std::string> missing_functions;
  std::string driver_name = "xdouble";
  // Runs after a call is recorded and before it replies; it may add to `reads` or raise.
  std::function<void(const Call&)> on_call;
};

extern Script script;
extern std::vector<Call> calls;

const char* fn_name(Fn fn);
inline void PrintTo(Fn fn, std::ostream* os) { *os << fn_name(fn); }  // for test messages
void reset();  // empties the record and restores the default script

std::vector<Call> of(Fn fn);             // the recorded calls of one function
std::vector<unsigned char> sent(Fn fn);  // their bytes, concatenated
long total_sleep_ms();
void queue(std::initializer_list<unsigned char> bytes);
void queue(const std::vector<unsigned char>& bytes);

// Write the record to a file descriptor / read it back (across a fork).
void write_record(int fdesc);
std::vector<Call> parse_record(const std::string& text);

// Runs body in a forked child with stdout captured; the child ends with exit(body()).
// The child's record of calls is handed back as it stood when the child ended (at exit,
// after every other exit handler), unless the child died of a signal.
struct ChildResult {
  std::string out;
  bool exited = false;
  int status = -1;  // exit status when exited
  int signal = 0;   // terminating signal otherwise
  std::vector<Call> calls;
  std::vector<Call> of(Fn fn) const;
  std::vector<unsigned char> sent(Fn fn) const;
};
ChildResult run_in_child(const std::function<int()>& body);

}  // namespace dbl
