// Compiled into every program that links kestrum::rig from the installed package (the
// package's configuration adds it, with the folder where the package keeps the drive
// programs' images and label files): the rig's CPU trace names the drive programs' labels
// from there, wherever the program itself lies.
#include "emu/trace/recorders.h"

namespace {

const bool registered = emu::trace::register_installed_programs_dir(KESTRUM_INSTALLED_PROGRAMS_DIR);

}  // namespace
