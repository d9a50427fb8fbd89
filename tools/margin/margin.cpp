#include "margin.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <random>

#include "drive.h"
#include "emu/rig.h"

namespace margin {

namespace {

using Bytes = std::vector<unsigned char>;

constexpr emu::Tick kCycle = emu::kTicksPerCycle2MHz;
// The SRQ test program's wait for a stream's next byte is a 7-cycle loop at 2 MHz: start
// delays below 56 ticks meet every cycle of it.
constexpr emu::Tick kLoopTurn = 7 * kCycle;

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
// as the test driver does it: the SRQ test program on a 1571, or the model's parallel
// program (the motor then on).
class Bench {
 public:
  enum class Program { kSrqTest, kParallel };
  Bench(Program program, emu::DriveModel model, unsigned density) : rig(options(model)) {
    Quiet quiet;  // the drive module's upload messages
    drivetype = model == emu::DriveModel::k1541 ? 1541 : 1571;
    use_floppycode_srq = program == Program::kSrqTest ? 2 : 0;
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
  // Parallel: an exchange started `delay` ticks late, at the adapter's reaction time.
  template <class F>
  int with_timing(emu::Tick reaction, emu::Tick delay, F&& exchange) {
    emu::AdapterTiming& timing = rig.adapter().timing();
    const emu::AdapterTiming saved = timing;
    timing.reaction = reaction;
    timing.parallel_call_startup += delay;
    const int n = exchange();
    timing = saved;
    return n;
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

std::vector<emu::Tick> phases(emu::Tick step) {
  std::vector<emu::Tick> p;
  for (emu::Tick t = 0; t < kLoopTurn; t += step == 0 ? 1 : step) p.push_back(t);
  return p;
}

void finish(Sweep& s) { s.measured = whole_window(s); }

// A sweep's names and phases, its values from `lo` to `hi` unless the options give a range.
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

}  // namespace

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
  std::unique_ptr<Bench> bench = std::make_unique<Bench>(Bench::Program::kSrqTest, emu::DriveModel::k1571, o.density);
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

namespace {

// Parallel sweeps: the adapter's reaction time in µs against start delays of 0 to 120 ticks,
// a fresh rig for every cell (an exchange that failed leaves the program waiting).
template <class Exchange>
Sweep sweep_parallel(const ParallelOptions& o, const char* name, int whole, Exchange&& exchange) {
  std::vector<emu::Tick> delays;
  for (emu::Tick t = 0; t <= 120; t += o.phase_step == 0 ? 1 : o.phase_step) delays.push_back(t);
  Range r{};
  Sweep s = begin_sweep(name, "adapter reaction, us", o, std::move(delays), r, 0, 40);
  s.link = "parallel";
  s.whole = whole;
  for (int us = r.from; us <= r.to; ++us) {
    s.values.push_back(us);
    std::vector<int> row(s.phases.size(), -1);
    for (std::size_t p = 0; p < s.phases.size(); ++p) {
      Bench bench(Bench::Program::kParallel, o.model, o.density);
      if (!bench.started) break;
      row[p] = bench.with_timing(static_cast<emu::Tick>(us) * emu::kTicksPerMicrosecond, s.phases[p],
                                 [&] { return exchange(bench); });
    }
    s.counts.push_back(row);
  }
  finish(s);
  return s;
}

}  // namespace

Sweep sweep_parallel_handshake(const ParallelOptions& o) {
  // Command 10, the link test: 256 counting bytes and a zero, each handshaked.
  return sweep_parallel(o, "handshaked bytes", 257, [](Bench& b) {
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
  constexpr int kStream = 8192;
  return sweep_parallel(o, "track read stream", kStream, [](Bench& b) {
    send_vesk_cmd(fd, 4, nullptr, 0);
    burst_read(fd);  // the start byte
    Bytes got(kStream);
    b.rig.clear_trace();
    const int moved = burst_read_track(fd, got.data(), kStream);
    if (moved != kStream || b.rig.link_trace().empty() || b.rig.link_trace().back().byte != 0) return -1;
    return kStream;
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
  return best;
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
  auto window = [](const Window& w) {
    if (w.empty()) return std::string("none");
    return std::to_string(w.lo) + "-" + std::to_string(w.hi);
  };
  t += "  window taken whole from every phase: " + window(s.measured) + " " + s.unit;
  if (!s.designed.empty()) t += " (designed " + window(s.designed) + ")";
  t += "\n";
  return t;
}

}  // namespace margin
