// The build against the rig: the emulated drive is made from the options --disk, --model and
// --rpm, can be given faults to try the lab's failure paths, and its disk is saved with --save.
#include <filesystem>
#include <memory>
#include <optional>

#include "emu/disk/image.h"
#include "emu/rig.h"
#include "emu/trace/recorders.h"
#include "margin/margin_command.h"
#include "output.h"
#include "platform.h"

namespace lab::platform {
namespace {

struct RigChoices {
  std::string disk;
  std::string save;
  double rpm = 300.0;
  std::string fault;
  emu::trace::RecorderOptions recording;
};
RigChoices g_choices;
std::unique_ptr<emu::Rig> g_rig;
std::unique_ptr<OutputFile> g_save;
// The rig's recorders (--vcd, --trace-cpu); destroyed before the rig, which completes their
// files however the run ends.
std::unique_ptr<emu::trace::Recorders> g_recorders;
margin::MarginCommand g_margin;

// "stall-at-track=N": the cable's CLK and DATA stuck low from the Nth track transfer on.
std::optional<int> stall_track(const std::string& fault) {
  const std::string prefix = "stall-at-track=";
  if (fault.rfind(prefix, 0) != 0) return std::nullopt;
  try {
    const int n = std::stoi(fault.substr(prefix.size()));
    if (n >= 1) return n;
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

// A --trace-from/--trace-until label that the trace cannot start or end at: a bad command
// line. The recorders' files, which the run did not get to fill, are removed.
Error label_error(const emu::trace::LabelError& e) {
  return Error(kUsage, "--trace-" + e.bound() + " " + e.label() + ": " + e.what());
}

void check_labels() {
  if (!g_recorders || !g_recorders->label_error()) return;
  const Error error = label_error(*g_recorders->label_error());
  g_recorders.reset();
  std::error_code ec;
  for (const std::string& file : {g_choices.recording.vcd, g_choices.recording.cpu_trace}) {
    if (!file.empty()) std::filesystem::remove(file, ec);
  }
  throw error;
}

}  // namespace

void add_options(CLI::App& sub) {
  sub.add_option("--disk", g_choices.disk,
                 "disk image (G64 or D64) in the emulated drive; a blank formatted disk if absent");
  sub.add_option("--save", g_choices.save, "write the emulated disk as a G64 file after the run");
  sub.add_option("--rpm", g_choices.rpm, "the emulated drive's motor speed (default 300)")
      ->check(CLI::Range(emu::kMinRpm, emu::kMaxRpm));
  sub.add_option("--fault", g_choices.fault,
                 "a fault of the emulated setup, to try the error paths: no-adapter, no-drive, "
                 "write-protected, no-index-sensor (density-map on a drive without the sensor), "
                 "or stall-at-track=N (the cable dead from the Nth track transfer on)")
      ->check([](const std::string& f) {
        return f == "no-adapter" || f == "no-drive" || f == "write-protected" ||
                       f == "no-index-sensor" || stall_track(f)
                   ? std::string{}
                   : "unknown fault " + f;
      });
  sub.add_option("--vcd", g_choices.recording.vcd,
                 "write every signal of the emulated setup (bus lines, cable, disk) as a VCD file");
  sub.add_option("--trace-cpu", g_choices.recording.cpu_trace,
                 "write one line per instruction of the emulated drive's CPU, with the drive "
                 "program's labels (from the label files installed in share/kestrum/floppycode "
                 "beside bin/, or the folder KESTRUM_DRIVE_PROGRAMS_DIR names)");
  sub.add_option("--trace-from", g_choices.recording.cpu.from,
                 "start the CPU trace at a label of the drive program or a cycle number; a label "
                 "the program lacks is refused (status 2)");
  sub.add_option("--trace-until", g_choices.recording.cpu.until,
                 "end the CPU trace at a label of the drive program or a cycle number; a label "
                 "the program lacks is refused (status 2)");
}

const char* model_help() {
  return "the emulated drive's model, 1541 or 1571 (default 1571); the lab identifies it as it "
         "does a real drive";
}

const char* drive_note() {
  return "This build talks to an emulated drive (the rig); --disk, --model, --rpm and --save "
         "set it up. For density-map the emulated drive has the index-hole sensor fitted.";
}

Common begin(const Common& c) {
  emu::RigOptions o;
  o.model = c.model == 1541 ? emu::DriveModel::k1541 : emu::DriveModel::k1571;
  o.device = c.device;
  o.rpm = g_choices.rpm;
  o.adapter_present = g_choices.fault != "no-adapter";
  o.drive_present = g_choices.fault != "no-drive";
  if (!g_choices.disk.empty()) {
    try {
      o.disk = emu::load_image_file(g_choices.disk);
    } catch (const emu::DiskImageError& e) {
      throw Error(kBadImage, "--disk " + g_choices.disk + ": " + e.what());
    }
  }
  o.write_protected = g_choices.fault == "write-protected";
  // The index-hole programs' drive has the sensor on its LED line.
  o.index_sensor_fitted = c.index_hole && g_choices.fault != "no-index-sensor";
  if (!g_choices.save.empty()) g_save = std::make_unique<OutputFile>(g_choices.save);
  g_rig = std::make_unique<emu::Rig>(std::move(o));
  emu::set_current_rig(g_rig.get());
  if (g_choices.recording.any()) {
    g_choices.recording.cpu.programs_dir = emu::trace::drive_programs_dir();
    try {
      g_recorders = std::make_unique<emu::trace::Recorders>(*g_rig, g_choices.recording);
    } catch (const emu::trace::LabelError& e) {
      throw label_error(e);
    } catch (const std::exception& e) {
      throw Error(kOutput, e.what());
    }
  }
  if (const auto n = stall_track(g_choices.fault)) {
    constexpr std::uint8_t kLines = emu::kIecClk | emu::kIecData;
    for (const char* fn : {"cbm_parallel_burst_read_track", "cbm_parallel_burst_write_track",
                           "cbm_srq_burst_read_track", "cbm_srq_burst_write_track"}) {
      g_rig->add_fault(emu::StuckLineFault{fn, *n - 1, kLines});
    }
  }
  // The emulated drive is identified as a real one is: --model made it.
  Common identified = c;
  identified.model = 0;
  return identified;
}

// The program is known once it has run at $0300, and with it its labels.
void drive_started() { check_labels(); }

void end() {
  if (g_recorders) {
    g_recorders->finish();
    check_labels();  // a program that is none of the drive programs
  }
  if (g_save && g_rig && g_rig->mechanism().disk())
    g_save->commit(emu::save_g64(*g_rig->mechanism().disk()));
}

CLI::App* add_own_subcommand(CLI::App& app) {
  CLI::App* sub = app.add_subcommand(
      "margin",
      "measures the fast link's margins on the rig: sweeps what the host controls "
      "(byte spacing, the adapter's bit time or reaction time) over every start phase of "
      "each exchange (handshaked bytes, the SRQ store, the track read and write streams), "
      "prints the window each works whole in and draws it (--out)");
  g_margin.add_options(*sub);
  g_margin.picture_failure = kOutput;  // as every other output file of the lab
  // Its own statuses: it runs rigs of its own, none of the disk subcommands' drive or files.
  sub->footer(
      "Exit status:\n"
      "  0  done\n"
      "  1  done, but a designed window (the SRQ store's, the SRQ write stream's) was not\n"
      "     taken whole from every phase\n"
      "  2  bad command line, or an exchange the link lacks\n"
      "  4  a picture cannot be written");
  return sub;
}

int run_own_subcommand() { return g_margin.run("kestrum-lab margin"); }

}  // namespace lab::platform
