/*
 * Turns the text of --tracks into a checked range, names half-track positions (36 is "track 18",
 * 37 "track 18.5"), and keeps the interrupt flag, which the SIGINT handler only sets and the track
 * loops poll.
 */
#include "lab.h"

#include <atomic>
#include <charconv>
#include <csignal>

namespace lab {
namespace {

std::atomic<bool> g_interrupted{false};

void on_interrupt(int) { g_interrupted = true; }

bool parse_int(const std::string& s, std::size_t from, std::size_t to, int& out) {
  if (from >= to) return false;
  const char* b = s.data() + from;
  const char* e = s.data() + to;
  const auto [p, ec] = std::from_chars(b, e, out);
  // from_chars stops at the first character it cannot use, so p == e refuses "5x"; a number too
  // large for int shows in ec.
  return ec == std::errc() && p == e;
}

}  // namespace

TrackRange parse_track_range(const std::string& text) {
  TrackRange r;
  const std::size_t dash = text.find('-');
  const std::size_t end = dash == std::string::npos ? text.size() : dash;
  bool ok = parse_int(text, 0, end, r.first);
  r.last = r.first;
  if (ok && dash != std::string::npos) ok = parse_int(text, dash + 1, text.size(), r.last);
  if (!ok || r.first < 1 || r.last > 42 || r.first > r.last) {
    throw Error(kUsage, "bad track range \"" + text + "\" (--tracks a-b with 1 <= a <= b <= 42)");
  }
  return r;
}

std::string track_name(int halftrack) {
  return "track " + std::to_string(halftrack / 2) + (halftrack % 2 ? ".5" : "");
}

bool interrupted() { return g_interrupted; }

void watch_interrupt() { std::signal(SIGINT, on_interrupt); }

}  // namespace lab
