// The host's sleep in the rig build: the rig's clock advances by that much and no wall-clock
// time passes, so runs are fast and repeat exactly.
#include "emu/clock.h"
#include "emu/rig.h"
#include "msleep.h"

extern "C" void kestrum_msleep(unsigned int ms) {
  if (emu::Rig* rig = emu::current_rig()) rig->sleep(ms * emu::kTicksPerMillisecond);
}
