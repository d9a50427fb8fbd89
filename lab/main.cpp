// kestrum-lab: reads, writes and measures whole disks through the fast link of the host drive
// module, on a real drive or (kestrum-lab-emu) on the rig.
#include <cstdio>

#include <CLI/CLI.hpp>

#include "subcommands.h"
#include "platform.h"

namespace {

using namespace lab;

// Shared by the main help and the disk subcommands' help; the numbers are those of lab::Status and
// must change with them.
const char* const kStatuses =
    "Exit status:\n"
    "  0  done\n"
    "  1  done, but sectors had faults, or a verify found differences\n"
    "  2  bad command line: an option, a track range, a link the drive lacks\n"
    "  3  an input image unreadable or bad, or with a track the drive program cannot write\n"
    "  4  an output file cannot be written, or the disk is write-protected\n"
    "  5  no bus driver, no drive at the device, the link test failed, no index hole seen, or\n"
    "     (capacity, write-disk) a drive too slow for measure_capacity to see a revolution\n"
    "  6  the drive stopped answering, or the run was interrupted\n"
    "Links proven on the rig: the parallel cable (1541 and 1571) and the SRQ link (1571).";

// One set of choices serves every subcommand, since a run takes only one of them. link, tracks and
// density hold the option's text as typed; main turns them into Link, TrackRange and DensityMode
// after the parse. The initial strings are therefore the defaults the help texts promise, and must
// agree with them.
struct Choices {
  Common common;
  std::string link = "parallel";
  std::string tracks = "1-35";
  std::string density = "zone";
  ReadDiskOptions read;
  WriteDiskOptions write;
  DensityMapOptions map;
};

// CLI11 keeps references to the fields of ch and fills them during the parse, so ch must outlive
// it. The check on --link covers the spelling only; whether the drive has that link is not known
// yet.
void add_common(CLI::App& sub, Choices& ch) {
  sub.add_option("--device", ch.common.device, "the drive's IEC device number (default 8)")
      ->check(CLI::Range(8, 30));
  sub.add_option("--link", ch.link, "the fast link: parallel (default) or srq (1571 only)")
      ->check(CLI::IsMember({"parallel", "srq"}));
  sub.add_option("--model", ch.common.model, platform::model_help())
      ->check(CLI::IsMember({1541, 1571}));
  platform::add_options(sub);
  sub.footer(std::string(platform::drive_note()) + "\n" + kStatuses);
}

// The limit of measure_capacity, from the length it writes.
std::string capacity_help() {
  // The limits are worked out from kCapacityWritten so that the help follows the measurement. At
  // density 3 a byte lasts 26 cycles at 1 MHz, so 8,197 bytes take about 0.213 s, or about 281.5
  // rpm; at density 0, with 32 cycles, it is about 228.7 rpm. The arguments run from density 3
  // down to 0, as the text does. snprintf cuts text that outgrows the buffer.
  char text[640];
  std::snprintf(text, sizeof text,
                "measures how many bytes each track holds at its zone's density and from it the "
                "motor speed in rpm. DESTROYS what the tracks hold. measure_capacity writes %d "
                "bytes ($55 and a SYNC mark) and counts until its mark comes round: it sees a "
                "revolution only while one is shorter than that, so the drive must turn faster "
                "than about %.1f rpm for density 3 (tracks 1-17), %.1f for density 2 (18-24), "
                "%.1f for density 1 (25-30) and %.1f for density 0 (31-35); a slower drive ends "
                "with status 5 at the first track it cannot measure (--tracks of a lower density "
                "still measure it)",
                kCapacityWritten, slowest_capacity_rpm(3), slowest_capacity_rpm(2),
                slowest_capacity_rpm(1), slowest_capacity_rpm(0));
  return text;
}

// `what` completes the help sentence. No check is attached: the text is judged by
// parse_track_range after the parse, which throws Error(kUsage), so a bad range still ends with
// status 2.
void add_tracks(CLI::App& sub, Choices& ch, const char* what) {
  sub.add_option("--tracks", ch.tracks,
                 std::string("whole tracks a-b (1 to 42) ") + what + " (default 1-35)");
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"kestrum-lab: reads, writes and measures whole disks through the fast link"};
  // Exactly one subcommand must be given, which is why get_subcommands().front() further down
  // needs no test for an empty list.
  app.require_subcommand(1);
  app.footer(std::string(platform::drive_note()) + "\n" + kStatuses);
  Choices ch;

  CLI::App* status = app.add_subcommand(
      "status",
      "the drive's status text, its DOS version message, its model and the transfer "
      "mode the lab would use; uploads nothing");
  add_common(*status, ch);

  CLI::App* read = app.add_subcommand(
      "read-disk",
      "reads every track raw through the fast link (the read after a SYNC mark) and "
      "writes a G64 with each track's speed zone; one line per track");
  read->add_option("OUT", ch.read.out, "the G64 file to write (written whole or not at all)")
      ->required();
  add_tracks(*read, ch, "to read");
  read->add_flag("--halftracks", ch.read.halftracks, "read the half-tracks between them too");
  read->add_option("--density", ch.density,
                   "zone: each track's density from the drive module's speed map (2 for tracks "
                   "36-42); measured: the density scan_density finds under the head")
      ->check(CLI::IsMember({"zone", "measured"}));
  add_common(*read, ch);

  CLI::App* write = app.add_subcommand(
      "write-disk",
      "writes every whole track of a G64 or D64 through the fast link, each from where the head "
      "is, "
      "fitted to the revolution the drive measures by trimming or adding $55 gap bytes at its "
      "end. On the parallel programs $00 ends the write stream and the 1571's program writes "
      "$01 as $00: a track holding $00 (1541) or $01 (1571) is refused before anything is "
      "written; the SRQ program writes every value. The revolution is measured as capacity "
      "does, with its limits (see capacity --help): a drive too slow for it ends with status 5");
  write->add_option("IN", ch.write.in, "the G64 or D64 image to write")->required();
  add_tracks(*write, ch, "to write");
  write->add_flag("--verify", ch.write.verify, "read each track back and compare its sectors");
  add_common(*write, ch);

  CLI::App* capacity = app.add_subcommand("capacity", capacity_help());
  add_tracks(*capacity, ch, "to measure");
  add_common(*capacity, ch);

  CLI::App* dmap = app.add_subcommand(
      "density-map",
      "uploads the index-hole program of the drive's model and runs map_track_density on each "
      "track, at its zone's bit rate: a density code for every byte of one revolution (0-5, "
      "the byte period of 34 down to 24 cycles; 4, 3, 2, 1 for densities 3 to 0 at 1 MHz) and a "
      "mark for every gap. One line per track (the codes seen with their counts, the gaps) and "
      "a picture of them all. Needs a drive with the index-hole sensor fitted (on the LED "
      "line) and the parallel cable; reads nothing but the tracks and writes nothing to the disk");
  dmap->add_option("--out", ch.map.out,
                   "the picture to write: track down, byte of the revolution across, coloured by "
                   "density code, gaps in black; PNG or SVG by the ending .png or .svg (written "
                   "whole or not at all)")
      ->required();
  add_tracks(*dmap, ch, "to map");
  add_common(*dmap, ch);
  // Null in a build without a subcommand of its own; each later use of `own` tests for that.
  CLI::App* own = platform::add_own_subcommand(app);

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    // CallForHelp derives from ParseError, so it has to be caught first. Otherwise --help would be
    // reported as a bad command line instead of printing the help and ending with status 0.
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    // One line, named like every other error: the subcommand when one was given.
    std::string who = "kestrum-lab";
    // The subcommand is recognised by the first argument, so a bad option after read-disk is
    // reported as "kestrum-lab read-disk: ...". With anything else in first place the plain
    // program name stays.
    for (const CLI::App* s : {status, read, write, capacity, dmap, own}) {
      if (s && argc > 1 && s->get_name() == argv[1]) who += " " + s->get_name();
    }
    std::fprintf(stderr, "%s: %s (see --help)\n", who.c_str(), e.what());
    // CLI11 has exit codes of its own for each kind of parse error; all of them become status 2
    // here.
    return kUsage;
  }

  const CLI::App* chosen = app.get_subcommands().front();
  // Runs ahead of the steps below: it uses none of the shared choices, and its return value is the
  // exit status.
  if (own && chosen == own) return platform::run_own_subcommand();
  try {
    ch.common.link = ch.link == "srq" ? Link::kSrq : Link::kParallel;
    // Set before any drive work. With the default action SIGINT would end the process without
    // running destructors, leaving the drive program running and temporary files behind.
    watch_interrupt();
    if (chosen == status) return run_status(ch.common);
    ch.read.density = ch.density == "measured" ? DensityMode::kMeasured : DensityMode::kZone;
    // Comes after the status subcommand has returned, because that one has no --tracks, and inside
    // the try block so that a bad range is reported like other errors.
    const TrackRange range = parse_track_range(ch.tracks);
    if (chosen == read) {
      ch.read.tracks = range;
      return run_read_disk(ch.common, ch.read);
    }
    if (chosen == write) {
      ch.write.tracks = range;
      return run_write_disk(ch.common, ch.write);
    }
    if (chosen == dmap) {
      ch.map.tracks = range;
      return run_density_map(ch.common, ch.map);
    }
    // Capacity is the one subcommand left, so a new one needs its own branch above this line.
    return run_capacity(ch.common, CapacityOptions{range});
  } catch (const Error& e) {
    // Finished tracks' lines may still be buffered; flushing puts them ahead of the message when
    // both streams go to the same place. The run's objects have been destroyed by now.
    std::fflush(stdout);
    std::fprintf(stderr, "kestrum-lab %s: %s\n", chosen->get_name().c_str(), e.what());
    return e.status();
  }
}
