/*
 * Turns one command line into a list of sweeps, measures them and reports on them. The options
 * fill the command's fields, and run reads them after the parse: it rejects an exchange the link
 * lacks, then collects one sweep per chosen exchange and density. Judging, tables, summary and
 * picture then work from that one list, so output begins once the last sweep has ended.
 */
#include "margin/margin_command.h"

#include <cstdio>
#include <exception>
#include <vector>

#include "margin/margin.h"
#include "margin/margin_picture.h"

namespace margin {

// CLI11 keeps references to the fields, so this object must live until the parse is over; an
// option left out keeps the field's initial value.
void MarginCommand::add_options(CLI::App& app) {
  app.add_option("--link", link, "the link: srq or parallel")
      ->check(CLI::IsMember({"srq", "parallel"}));
  app.add_option("--drive", drive, "the parallel program's drive: 1541 or 1571")
      ->check(CLI::IsMember({"1541", "1571"}));
  app.add_option("--density", density, "0-3, or all")
      ->check(CLI::IsMember({"0", "1", "2", "3", "all"}));
  app.add_option(
         "--exchange", exchange,
         "srq: store (byte spacing), bits (the adapter's bit time), read (the full program's "
         "track read stream, the adapter's reaction time) or write (its track write stream, "
         "CLK change to the byte's last SRQ edge); parallel: handshake, read (or stream) or "
         "write (the adapter's reaction time); or all")
      ->check(CLI::IsMember({"store", "bits", "read", "write", "handshake", "stream", "all"}));
  // Given alone, --from 40 leaves to at -1, below from, which selects the default range; --to 50
  // alone sweeps 0 to 50.
  app.add_option("--from", from, "the first value swept, in the exchange's unit (with --to)");
  app.add_option("--to", to, "the last value swept, in the exchange's unit (with --from)");
  app.add_option(
         "--phase-step", phase_step,
         "ticks between start phases (1 = every tick; default 7, 8 on parallel; the SRQ track "
         "streams take 5 steps apart)")
      ->check(CLI::Range(1, 56));
  app.add_option("--out", out, "write PREFIX.png and PREFIX.svg");
}

int MarginCommand::run(const std::string& who) const {
  const bool srq = link == "srq";
  if ((srq && (exchange == "handshake" || exchange == "stream")) ||
      (!srq && (exchange == "store" || exchange == "bits"))) {
    std::fprintf(stderr, "%s: no exchange %s on the %s link\n", who.c_str(), exchange.c_str(),
                 link.c_str());
    return 2;
  }
  std::vector<unsigned> densities;
  if (density == "all") {
    densities = {0, 1, 2, 3};
  } else {
    // The option check admits just 0 to 3 besides all, so the conversion meets a single digit.
    densities = {static_cast<unsigned>(std::stoi(density))};
  }
  std::vector<margin::Sweep> sweeps;
  bool designed_whole = true;
  const auto chosen = [this](const char* name) { return exchange == name || exchange == "all"; };
  for (unsigned d : densities) {
    margin::SweepOptions o;
    o.density = d;
    o.phase_step = phase_step;
    o.from = from;
    o.to = to;
    if (!srq) {
      margin::ParallelOptions p;
      // Copies the shared options into the base part and leaves model to be set below.
      static_cast<margin::SweepOptions&>(p) = o;
      // A step of 7 becomes 8 on this link and other steps are kept; delays of 0 to 120 ticks then
      // give 16 phases.
      p.phase_step = phase_step == 7 ? 8 : phase_step;
      p.model = drive == "1541" ? emu::DriveModel::k1541 : emu::DriveModel::k1571;
      if (chosen("handshake")) sweeps.push_back(margin::sweep_parallel_handshake(p));
      // stream is another name for read, tested apart because chosen compares the exact word; all
      // still adds this sweep once.
      if (chosen("read") || exchange == "stream")
        sweeps.push_back(margin::sweep_parallel_read_stream(p));
      if (chosen("write")) sweeps.push_back(margin::sweep_parallel_write_stream(p));
      continue;
    }
    if (chosen("store")) sweeps.push_back(margin::sweep_srq_store(o));
    if (chosen("bits")) sweeps.push_back(margin::sweep_srq_bit_time(o));
    if (chosen("read")) sweeps.push_back(margin::sweep_srq_read_stream(o));
    if (chosen("write")) sweeps.push_back(margin::sweep_srq_write_stream(o));
  }
  for (const margin::Sweep& s : sweeps)
    designed_whole = designed_whole && margin::takes_designed_window(s);
  for (const margin::Sweep& s : sweeps)
    std::fputs((margin::format_table(s) + "\n").c_str(), stdout);
  if (!sweeps.empty()) std::fputs(margin::format_summary(sweeps).c_str(), stdout);
  if (!out.empty()) {
    try {
      margin::draw_sweeps(sweeps, out);
    } catch (const std::exception& e) {
      // The tables are already printed by now, and this status takes precedence over the 1 for a
      // missed window.
      std::fprintf(stderr, "%s: %s\n", who.c_str(), e.what());
      return picture_failure;
    }
    std::printf("wrote %s.png and %s.svg\n", out.c_str(), out.c_str());
  }
  return designed_whole ? 0 : 1;
}

}  // namespace margin
