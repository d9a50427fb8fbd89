#include "margin/margin_command.h"

#include <cstdio>
#include <exception>
#include <vector>

#include "margin/margin.h"
#include "margin/margin_picture.h"

namespace margin {

void MarginCommand::add_options(CLI::App& app) {
  app.add_option("--link", link, "the link: srq or parallel")->check(CLI::IsMember({"srq", "parallel"}));
  app.add_option("--drive", drive, "the parallel program's drive: 1541 or 1571")
      ->check(CLI::IsMember({"1541", "1571"}));
  app.add_option("--density", density, "0-3, or all")->check(CLI::IsMember({"0", "1", "2", "3", "all"}));
  app.add_option("--exchange", exchange,
                 "srq: store (byte spacing) or bits (the adapter's bit time); parallel: handshake or "
                 "stream (the adapter's reaction time); or all")
      ->check(CLI::IsMember({"store", "bits", "handshake", "stream", "all"}));
  app.add_option("--phase-step", phase_step,
                 "ticks between start phases (1 = every tick; default 7, 8 on parallel)")
      ->check(CLI::Range(1, 56));
  app.add_option("--out", out, "write PREFIX.png and PREFIX.svg");
}

int MarginCommand::run(const std::string& who) const {
  const bool srq = link == "srq";
  if ((srq && (exchange == "handshake" || exchange == "stream")) ||
      (!srq && (exchange == "store" || exchange == "bits"))) {
    std::fprintf(stderr, "%s: no exchange %s on the %s link\n", who.c_str(), exchange.c_str(), link.c_str());
    return 2;
  }
  std::vector<unsigned> densities;
  if (density == "all") {
    densities = {0, 1, 2, 3};
  } else {
    densities = {static_cast<unsigned>(std::stoi(density))};
  }
  std::vector<margin::Sweep> sweeps;
  bool designed_whole = true;
  for (unsigned d : densities) {
    margin::SweepOptions o;
    o.density = d;
    o.phase_step = phase_step;
    if (!srq) {
      margin::ParallelOptions p;
      p.density = d;
      p.phase_step = phase_step == 7 ? 8 : phase_step;
      p.model = drive == "1541" ? emu::DriveModel::k1541 : emu::DriveModel::k1571;
      if (exchange == "handshake" || exchange == "all") sweeps.push_back(margin::sweep_parallel_handshake(p));
      if (exchange == "stream" || exchange == "all") sweeps.push_back(margin::sweep_parallel_read_stream(p));
      continue;
    }
    if (exchange == "store" || exchange == "all") {
      sweeps.push_back(margin::sweep_srq_store(o));
      const margin::Sweep& s = sweeps.back();
      designed_whole = designed_whole && !s.measured.empty() && s.measured.lo <= s.designed.lo &&
                       s.measured.hi >= s.designed.hi;
    }
    if (exchange == "bits" || exchange == "all") sweeps.push_back(margin::sweep_srq_bit_time(o));
  }
  for (const margin::Sweep& s : sweeps) std::fputs((margin::format_table(s) + "\n").c_str(), stdout);
  if (!out.empty()) {
    try {
      margin::draw_sweeps(sweeps, out);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s: %s\n", who.c_str(), e.what());
      return picture_failure;
    }
    std::printf("wrote %s.png and %s.svg\n", out.c_str(), out.c_str());
  }
  return designed_whole ? 0 : 1;
}

}  // namespace margin
