#include "margin.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>

#include "drive.h"
#include "emu/disk/gcr.h"
#include "emu/rig.h"

namespace margin {

namespace {

using Bytes = std::vector<unsigned char>;

constexpr emu::Tick kCycle = emu::kTicksPerCycle2MHz;
// The SRQ test program's wait for a stream's next byte is a 7-cycle loop at 2 MHz: start
// delays below 56 ticks meet every cycle of it.
constexpr emu::Tick kLoopTurn = 7 * kCycle;
// A byte time at density 0 (32 µs): start delays below it meet every cycle of the drive's
// byte clock in the track streams.
constexpr emu::Tick kByteTime0 = 32 * emu::kTicksPerMicrosecond;
// The track streams' commands and their selectors: no wait for the index hole, none for SYNC.
constexpr unsigned char kReadTrackSync = 4;
constexpr unsigned char kWriteTrack = 11;
constexpr unsigned char kNoWait[2] = {3, 0x00};
constexpr int kTrackStream = 8192;  // the bytes of every track read stream
// How long the adapter waits for the drive in a write stream's cells: a byte time is 32 µs
// at the most, so a stream the drive ended is known after a few byte times instead of the
// library's second.
constexpr emu::Tick kStreamWaitBound = 2 * emu::kTicksPerMillisecond;

// Standard output sent to /dev/null while it lives.
class Quiet {
 public:
  Quiet() {
    std::fflush(stdout);
    saved_ = dup(STDOUT_FILENO);
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
      dup2(null, STDOUT_FILENO);
      close(null);
    }
  }
  ~Quiet() {
    std::fflush(stdout);
    if (saved_ >= 0) {
      dup2(saved_, STDOUT_FILENO);
      close(saved_);
    }
  }
  Quiet(const Quiet&) = delete;
  Quiet& operator=(const Quiet&) = delete;

 private:
  int saved_ = -1;
};

// A rig of its own with a drive program uploaded and started through the host drive module,
// as the test driver does it: the SRQ test program on a 1571, the full SRQ program on a 1571
// or the model's parallel program (the motor then on for both full programs).
class Bench {
 public:
  enum class Program { kSrqTest, kSrqFull, kParallel };
  Bench(Program program, emu::DriveModel model, unsigned density) : rig(options(model)) {
    Quiet quiet;  // the drive module's upload messages
    drivetype = model == emu::DriveModel::k1541 ? 1541 : 1571;
    use_floppycode_srq = program == Program::kSrqTest ? 2 : program == Program::kSrqFull ? 1 : 0;
    use_floppycode_ihs = 0;
    emu::set_current_rig(&rig);
    open = cbm_driver_open_ex(&fd, cbm_adapter) == 0;
    if (!open || upload_code(fd, drive) < 0) return;
    const unsigned char me[5] = {'M', '-', 'E', 0x00, 0x03};
    cbm_exec_command(fd, drive, me, sizeof me);
    burst_read(fd);
    const auto d = static_cast<unsigned char>(density);
    if (program == Program::kSrqTest) {
      started = set_bitrate(fd, d) == static_cast<int>(density);
    } else {
      motor_on(fd);
      started = set_density(fd, d) == static_cast<int>(density) && !rig.drive_error();
    }
  }
  ~Bench() {
    if (open) cbm_driver_close(fd);
    emu::set_current_rig(nullptr);
    drivetype = 1571;  // the test driver's settings again
    use_floppycode_srq = 2;
  }
  Bench(const Bench&) = delete;
  Bench& operator=(const Bench&) = delete;

  // SRQ: command 11 and a stream started `delay` ticks late; the track write's result.
  int store(const Bytes& data, emu::Tick delay) {
    send_vesk_cmd(fd, 11, nullptr, 0);
    Bytes copy = data;
    emu::AdapterTiming& timing = rig.adapter().timing();
    const emu::Tick startup = timing.call_startup;
    timing.call_startup += delay;
    const int result = burst_write_track(fd, copy.data(), static_cast<unsigned>(copy.size()));
    timing.call_startup = startup;
    return result;
  }
  // SRQ: command 4, the byte ahead of the stream ($31) and the buffer; false when it failed.
  bool fetch(Bytes& out) {
    send_vesk_cmd(fd, 4, nullptr, 0);
    const int first = burst_read(fd);
    out.assign(256, 0);
    const int result = burst_read_track(fd, out.data(), 256);
    return first == 0x31 && result == 256 && !rig.drive_error();
  }
  // An exchange started `delay` ticks late (on the link the program uses), at the adapter's
  // reaction time, and with the adapter's wait bound when one is given.
  template <class F>
  int with_timing(emu::Tick reaction, emu::Tick delay, F&& exchange, emu::Tick wait_bound = 0) {
    emu::AdapterTiming& timing = rig.adapter().timing();
    const emu::AdapterTiming saved = timing;
    timing.reaction = reaction;
    (use_floppycode_srq ? timing.call_startup : timing.parallel_call_startup) += delay;
    if (wait_bound != 0) timing.wait_timeout = wait_bound;
    const int n = exchange();
    timing = saved;
    return n;
  }
  // The full programs: the mark written with command 11 (at the adapter's timing as it
  // stands); false when the stream or its acknowledge failed.
  bool write_track(const Bytes& stream) {
    send_vesk_cmd(fd, kWriteTrack, kNoWait, 2);
    Bytes copy = stream;
    return burst_write_track(fd, copy.data(), static_cast<unsigned>(copy.size())) != 0 &&
           !rig.drive_error();
  }
  // The full programs: command 4's start byte and stream; false when it failed.
  bool read_track(Bytes& out) {
    send_vesk_cmd(fd, kReadTrackSync, nullptr, 0);
    burst_read(fd);  // the start byte
    out.assign(kTrackStream, 0);
    return burst_read_track(fd, out.data(), kTrackStream) == kTrackStream && !rig.drive_error();
  }

  emu::Rig rig;
  bool open = false;
  bool started = false;

 private:
  static emu::RigOptions options(emu::DriveModel model) {
    emu::RigOptions o;
    o.model = model;
    return o;
  }
};

// How much of a stream the drive took: k when the buffer holds the first k bytes sent and its
// old contents behind them; -1 for any other contents.
int taken(const Bytes& old, const Bytes& sent, const Bytes& got) {
  std::size_t k = 0;
  while (k < got.size() && k < sent.size() && got[k] == sent[k]) ++k;
  for (std::size_t i = k; i < got.size(); ++i)
    if (got[i] != old[i]) return -1;
  return static_cast<int>(k);
}

Bytes stream_unlike(const Bytes& buffer, std::minstd_rand& rng) {
  Bytes data(256);
  for (std::size_t i = 0; i < data.size(); ++i) {
    data[i] = static_cast<unsigned char>(rng());
    if (data[i] == buffer[i]) data[i] ^= 0xA5;
  }
  return data;
}

std::vector<emu::Tick> phases(emu::Tick step, emu::Tick below = kLoopTurn) {
  std::vector<emu::Tick> p;
  for (emu::Tick t = 0; t < below; t += step == 0 ? 1 : step) p.push_back(t);
  return p;
}

// The SRQ track streams' start delays: 5 phase steps apart below a byte time at density 0.
std::vector<emu::Tick> stream_phases(emu::Tick step) {
  return phases(5 * (step == 0 ? 1 : step), kByteTime0);
}

void finish(Sweep& s) { s.measured = whole_window(s); }

// A sweep's names and phases, its values from `lo` to `hi` (and on through `tail`) unless the
// options give a range.
struct Range {
  int from, to;
};
Sweep begin_sweep(const char* exchange, const char* unit, const SweepOptions& o,
                  std::vector<emu::Tick> phase_list, Range& range, int lo, int hi) {
  Sweep s;
  s.exchange = exchange;
  s.unit = unit;
  s.density = o.density;
  s.phases = std::move(phase_list);
  range = o.to < o.from ? Range{lo, hi} : Range{o.from, o.to};
  return s;
}
std::vector<int> values_of(const SweepOptions& o, int lo, int hi, std::vector<int> tail = {}) {
  std::vector<int> v;
  const bool given = o.to >= o.from;
  for (int x = given ? o.from : lo; x <= (given ? o.to : hi); ++x) v.push_back(x);
  if (!given) v.insert(v.end(), tail.begin(), tail.end());
  return v;
}

// The track streams' mark: a SYNC mark, a $55 (its first 0 bit ends the mark, so that a read
// frames the bytes behind it as they were written) and 256 random bytes in GCR (no more than
// two 0 bits in a row, no SYNC), then two $55, so that the last GCR byte is written whole.
// `gcr` is what a read-back must find; a lost $55 shows as a mark not found, since the GCR
// bytes are then framed from inside the first of them.
struct Mark {
  Bytes stream;
  Bytes gcr;
};
Mark make_mark(std::minstd_rand& rng) {
  Bytes data(256);
  for (auto& b : data) b = static_cast<unsigned char>(rng());
  Mark m;
  m.gcr = emu::gcr_encode_block(data);
  m.stream.assign(5, 0xFF);
  m.stream.push_back(0x55);
  m.stream.insert(m.stream.end(), m.gcr.begin(), m.gcr.end());
  m.stream.push_back(0x55);
  m.stream.push_back(0x55);
  return m;
}

// How much of the mark a track read holds: the longest agreement with `gcr`, byte by byte,
// at a place where its first four bytes are found (0 when they are nowhere).
int mark_found(const Bytes& read, const Bytes& gcr) {
  int best = 0;
  for (std::size_t i = 0; i + 4 <= read.size(); ++i) {
    if (!std::equal(gcr.begin(), gcr.begin() + 4, read.begin() + static_cast<std::ptrdiff_t>(i)))
      continue;
    int right = 0;
    for (std::size_t j = 0; j < gcr.size() && i + j < read.size(); ++j)
      right += read[i + j] == gcr[j];
    best = std::max(best, right);
  }
  return best;
}

}  // namespace

Window designed_write_stream_window(unsigned density, int shortest) {
  // srq_write_track's byte loop: the toggle is written 9 cycles into a pass (counted from the
  // test's first cycle); the store starts 20 cycles in, and the next test 42/38/34/30
  // cycles after it (the write timing's pads), its ICR read in its 4th cycle: with no wait
  // for byte-ready the test reads 20 + 42 + 3 - 9 = 56 cycles after the toggle at density 0.
  static constexpr int kTestAfterStore[4] = {42, 38, 34, 30};
  return Window{shortest, 20 + kTestAfterStore[density & 3] + 3 - 9};
}

bool takes_designed_window(const Sweep& s) {
  if (s.designed.empty()) return true;
  return !s.measured.empty() && s.measured.lo <= s.designed.lo && s.measured.hi >= s.designed.hi;
}

Window designed_store_window(unsigned density) {
  // loopback_store's per-density wait: the shortest spacing its byte loop can take and the
  // longest its time-out waits for, in 2 MHz cycles.
  static constexpr Window kDesigned[4] = {{34, 63}, {36, 59}, {38, 55}, {34, 51}};
  return kDesigned[density & 3];
}

Sweep sweep_srq_store(const SweepOptions& o) {
  Range r{};
  Sweep s = begin_sweep("store", "byte spacing, 2 MHz cycles", o, phases(o.phase_step), r, 32, 70);
  s.designed = designed_store_window(o.density);
  std::unique_ptr<Bench> bench =
      std::make_unique<Bench>(Bench::Program::kSrqTest, emu::DriveModel::k1571, o.density);
  Bytes buffer;
  std::minstd_rand rng(12345);
  auto restart = [&] {
    bench.reset();
    bench = std::make_unique<Bench>(Bench::Program::kSrqTest, emu::DriveModel::k1571, o.density);
    if (!bench->started || !bench->fetch(buffer)) buffer.clear();
  };
  restart();
  for (int spacing = r.from; spacing <= r.to; ++spacing) {
    s.values.push_back(spacing);
    std::vector<int> row(s.phases.size(), -1);
    for (std::size_t p = 0; p < s.phases.size(); ++p) {
      if (buffer.empty()) break;  // the program did not start
      const Bytes data = stream_unlike(buffer, rng);
      bench->rig.set_write_stream_spacing(static_cast<emu::Tick>(spacing) * kCycle);
      const int written = bench->store(data, s.phases[p]);
      bench->rig.set_write_stream_spacing(0);
      Bytes back;
      if (written == 0 || !bench->fetch(back)) {
        restart();  // the program is lost: a fresh rig for the next cell
        continue;
      }
      row[p] = taken(buffer, data, back);
      buffer = back;
      if (o.stop_at_first_failure && row[p] != s.whole) break;
    }
    s.counts.push_back(row);
  }
  finish(s);
  return s;
}

Sweep sweep_srq_bit_time(const SweepOptions& o) {
  Range r{};
  Sweep s = begin_sweep("bits", "SRQ half-bit, ticks", o, phases(o.phase_step), r, 2, 40);
  std::minstd_rand rng(54321);
  for (int half = r.from; half <= r.to; ++half) {
    s.values.push_back(half);
    std::vector<int> row(s.phases.size(), -1);
    for (std::size_t p = 0; p < s.phases.size(); ++p) {
      // A rig for every cell: a garbled command byte leaves the program waiting for a frame.
      Bench bench(Bench::Program::kSrqTest, emu::DriveModel::k1571, o.density);
      Bytes before;
      if (!bench.started || !bench.fetch(before)) break;
      bench.rig.adapter().timing().srq_half_bit = static_cast<emu::Tick>(half);
      const Bytes data = stream_unlike(before, rng);
      const int written = bench.store(data, s.phases[p]);
      Bytes back;
      if (written != 256 || !bench.fetch(back)) continue;
      int equal = 0;
      for (std::size_t i = 0; i < back.size(); ++i) equal += back[i] == data[i];
      row[p] = equal;
      if (o.stop_at_first_failure && row[p] != s.whole) break;
    }
    s.counts.push_back(row);
  }
  finish(s);
  return s;
}

// The full SRQ program's track read stream: the mark written once on a rig of its own at the
// rig's timing, then read from every cell at the adapter's reaction time and start delay. A
// rig serves cell after cell while the program answers.
Sweep sweep_srq_read_stream(const SweepOptions& o) {
  Range r{};
  Sweep s = begin_sweep("track read stream", "adapter reaction, us", o, stream_phases(o.phase_step),
                        r, 0, 0);
  const std::vector<int> values = values_of(o, 0, 40);
  std::minstd_rand rng(24680);
  Mark mark;
  std::unique_ptr<Bench> bench;
  auto restart = [&] {
    bench.reset();
    bench = std::make_unique<Bench>(Bench::Program::kSrqFull, emu::DriveModel::k1571, o.density);
    mark = make_mark(rng);
    if (!bench->started || !bench->write_track(mark.stream)) mark.gcr.clear();
  };
  restart();
  s.whole = static_cast<int>(mark.gcr.size());
  for (int us : values) {
    s.values.push_back(us);
    std::vector<int> row(s.phases.size(), -1);
    for (std::size_t p = 0; p < s.phases.size(); ++p) {
      if (mark.gcr.empty()) break;  // the program did not start or write
      Bytes got;
      const bool read =
          bench->with_timing(static_cast<emu::Tick>(us) * emu::kTicksPerMicrosecond, s.phases[p],
                             [&] { return bench->read_track(got) ? 1 : 0; }) != 0;
      if (!read) {
        restart();
        continue;
      }
      row[p] = mark_found(got, mark.gcr);
    }
    s.counts.push_back(row);
  }
  finish(s);
  return s;
}

// The full SRQ program's track write stream: each cell writes a mark of its own with the
// byte's last SRQ edge the swept cycles after the drive's CLK change, and reads it back at
// the rig's timing. A stream the drive ended early leaves its acknowledge byte waiting: it is
// taken before the read-back.
Sweep sweep_srq_write_stream(const SweepOptions& o) {
  Range r{};
  Sweep s =
      begin_sweep("track write stream", "CLK change to the byte's last SRQ edge, 2 MHz cycles", o,
                  stream_phases(o.phase_step), r, 0, 0);
  std::minstd_rand rng(13579);
  std::unique_ptr<Bench> bench;
  auto restart = [&] {
    bench.reset();
    bench = std::make_unique<Bench>(Bench::Program::kSrqFull, emu::DriveModel::k1571, o.density);
  };
  restart();
  // The byte's own length: 15 half-bits from its first SRQ fall to its last rise.
  const emu::Tick length = 15 * bench->rig.adapter().timing().srq_half_bit;
  const int shortest = static_cast<int>((length + kCycle - 1) / kCycle);
  s.designed = designed_write_stream_window(o.density, shortest);
  const std::vector<int> values = values_of(o, shortest, 64);
  Mark probe = make_mark(rng);
  s.whole = static_cast<int>(probe.gcr.size());
  for (int cycles : values) {
    s.values.push_back(cycles);
    std::vector<int> row(s.phases.size(), -1);
    const emu::Tick edge = static_cast<emu::Tick>(cycles) * kCycle;
    for (std::size_t p = 0; p < s.phases.size(); ++p) {
      if (!bench->started || edge < length) break;
      const Mark mark = make_mark(rng);
      const bool written =
          bench->with_timing(
              edge - length, s.phases[p], [&] { return bench->write_track(mark.stream) ? 1 : 0; },
              kStreamWaitBound) != 0;
      if (!written)
        bench->with_timing(
            bench->rig.adapter().timing().reaction, 0, [] { return burst_read(fd); },
            kStreamWaitBound);
      Bytes got;
      if (bench->rig.drive_error() || !bench->read_track(got)) {
        restart();  // the program is lost: a fresh rig for the next cell
        continue;
      }
      row[p] = mark_found(got, mark.gcr);
    }
    s.counts.push_back(row);
  }
  finish(s);
  return s;
}

namespace {

// Parallel sweeps: the adapter's reaction time in µs against start delays of 0 to 120 ticks,
// a fresh rig for every cell (an exchange that failed leaves the program waiting).
template <class Exchange>
Sweep sweep_parallel(const ParallelOptions& o, const char* name, int whole, std::vector<int> tail,
                     Exchange&& exchange) {
  std::vector<emu::Tick> delays;
  for (emu::Tick t = 0; t <= 120; t += o.phase_step == 0 ? 1 : o.phase_step) delays.push_back(t);
  Range r{};
  Sweep s = begin_sweep(name, "adapter reaction, us", o, std::move(delays), r, 0, 40);
  s.link = "parallel";
  s.whole = whole;
  for (int us : values_of(o, 0, 40, std::move(tail))) {
    s.values.push_back(us);
    std::vector<int> row(s.phases.size(), -1);
    for (std::size_t p = 0; p < s.phases.size(); ++p) {
      Bench bench(Bench::Program::kParallel, o.model, o.density);
      if (!bench.started) break;
      row[p] = bench.with_timing(static_cast<emu::Tick>(us) * emu::kTicksPerMicrosecond,
                                 s.phases[p], [&] { return exchange(bench); });
    }
    s.counts.push_back(row);
  }
  finish(s);
  return s;
}

}  // namespace

Sweep sweep_parallel_handshake(const ParallelOptions& o) {
  // Command 10, the link test: 256 counting bytes and a zero, each handshaked. The drive
  // waits for the host without a limit: past 40 µs the sweep goes on in coarse steps.
  return sweep_parallel(o, "handshaked bytes", 257, {50, 100, 200, 500, 1000}, [](Bench& b) {
    send_vesk_cmd(fd, 10, nullptr, 0);
    Bytes got(257, 0xEE);
    burst_read_n(fd, got.data(), static_cast<unsigned>(got.size()));
    if (b.rig.drive_error()) return -1;
    int right = 0;
    for (int i = 0; i < 257; ++i) right += got[static_cast<std::size_t>(i)] == (i < 256 ? i : 0);
    return right;
  });
}

Sweep sweep_parallel_read_stream(const ParallelOptions& o) {
  // Command 4: the track read from after a SYNC mark, 8,192 bytes paced by the disk, and the
  // acknowledge byte; a stream the adapter read in time throughout counts whole.
  return sweep_parallel(o, "track read stream", kTrackStream, {}, [](Bench& b) {
    send_vesk_cmd(fd, kReadTrackSync, nullptr, 0);
    burst_read(fd);  // the start byte
    Bytes got(kTrackStream);
    b.rig.clear_trace();
    const int moved = burst_read_track(fd, got.data(), kTrackStream);
    if (moved != kTrackStream || b.rig.link_trace().empty() || b.rig.link_trace().back().byte != 0)
      return -1;
    return kTrackStream;
  });
}

Sweep sweep_parallel_write_stream(const ParallelOptions& o) {
  // Command 11: the mark, ended by $00 (no $00 or $01 in it: the 1571's program writes $01
  // as $00), at the swept reaction; the read-back with command 4 at the rig's own timing,
  // after the adapter's timing is restored.
  std::minstd_rand rng(97531 + o.density);
  const int whole = static_cast<int>(make_mark(rng).gcr.size());
  return sweep_parallel(o, "track write stream", whole, {}, [&rng](Bench& b) {
    const Mark mark = make_mark(rng);
    Bytes stream = mark.stream;
    stream.push_back(0x00);
    b.write_track(stream);
    emu::AdapterTiming& timing = b.rig.adapter().timing();
    const emu::AdapterTiming swept = timing;
    timing = b.rig.options().timing;
    Bytes got;
    const bool read = !b.rig.drive_error() && b.read_track(got);
    timing = swept;
    return read ? mark_found(got, mark.gcr) : -1;
  });
}

Window whole_window(const Sweep& s) {
  Window best, run;
  for (std::size_t v = 0; v < s.values.size(); ++v) {
    bool all = !s.counts[v].empty();
    for (int c : s.counts[v]) all = all && c == s.whole;
    if (!all) {
      run = Window{};
      continue;
    }
    if (run.empty()) run.lo = s.values[v];
    run.hi = s.values[v];
    if (best.empty() || run.hi - run.lo > best.hi - best.lo) best = run;
  }
  best.open_hi = !best.empty() && best.hi == s.values.back();
  return best;
}

std::string format_window(const Window& w) {
  if (w.empty()) return "none";
  return std::to_string(w.lo) + "-" + (w.open_hi ? "\u2265" : "") + std::to_string(w.hi);
}

std::string format_table(const Sweep& s) {
  std::string t;
  char buf[160];
  std::snprintf(buf, sizeof buf, "%s %s at density %u: %s x start phase (ticks)\n", s.link.c_str(),
                s.exchange.c_str(), s.density, s.unit.c_str());
  t += buf;
  t += "  value ";
  for (emu::Tick p : s.phases) {
    std::snprintf(buf, sizeof buf, "%5llu", static_cast<unsigned long long>(p));
    t += buf;
  }
  t += "\n";
  for (std::size_t v = 0; v < s.values.size(); ++v) {
    std::snprintf(buf, sizeof buf, "  %5d ", s.values[v]);
    t += buf;
    for (int c : s.counts[v]) {
      if (c == s.whole) {
        t += "    *";
      } else {
        std::snprintf(buf, sizeof buf, "%5d", c);
        t += buf;
      }
    }
    t += "\n";
  }
  t += "  (* = all bytes whole, -1 = garbled or failed)\n";
  t += "  window taken whole from every phase: " + format_window(s.measured) + " " + s.unit;
  if (s.measured.open_hi) t += ", no failure in the range swept";
  if (!s.designed.empty()) t += " (designed " + format_window(s.designed) + ")";
  t += "\n";
  return t;
}

std::string format_summary(const std::vector<Sweep>& sweeps) {
  std::string t = "link      exchange            density  whole from every phase  designed  unit\n";
  char buf[240];
  for (const Sweep& s : sweeps) {
    // "≥" is three bytes and one column: pad the window by hand.
    std::string window = format_window(s.measured);
    if (s.measured.open_hi) window += " (open)";
    const std::size_t columns = window.size() - (s.measured.open_hi ? 2 : 0);
    window.append(columns < 22 ? 22 - columns : 0, ' ');
    std::snprintf(buf, sizeof buf, "%-9s %-19s %7u  %s  %-8s  %s\n", s.link.c_str(),
                  s.exchange.c_str(), s.density, window.c_str(),
                  s.designed.empty() ? "-" : format_window(s.designed).c_str(), s.unit.c_str());
    t += buf;
  }
  return t;
}

}  // namespace margin
