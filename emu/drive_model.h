// The two drives the rig can be: the 1541 (1 MHz, no CIA, no WD1770) and the 1571.
#pragma once

namespace emu {

enum class DriveModel { k1541, k1571 };

}  // namespace emu
