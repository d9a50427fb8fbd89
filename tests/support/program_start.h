// A drive program started on the current rig through the host module, without a test
// framework: for the test fixtures, the trace tool and the rig's measures alike.
#pragma once

#include "drive.h"

namespace testsupport {

// "I0", as init_floppy sends it before an upload: the drive programs take the head to stand
// on track 18, where "I0" leaves it (after power-on it is on half-track 37 or 38).
inline int initialise_dos() { return cbm_exec_command(fd, drive, "I0", 0); }

// "M-E" $0300 and the program's start-up acknowledge byte.
inline void start_uploaded_program() {
  const unsigned char me[5] = {'M', '-', 'E', 0x00, 0x03};
  cbm_exec_command(fd, drive, me, sizeof me);
  burst_read(fd);
}

// The host module's upload of the program its settings choose, then the start; false if
// the upload was refused.
inline bool upload_and_start() {
  if (upload_code(fd, drive) < 0) return false;
  start_uploaded_program();
  return true;
}

// On the current rig: the driver opened, "I0", and the program the settings choose uploaded
// and started, as init_floppy leaves a drive; false when the driver does not open or the
// upload is refused.
inline bool open_and_start_program() {
  if (cbm_driver_open_ex(&fd, cbm_adapter) != 0) return false;
  initialise_dos();
  return upload_and_start();
}

}  // namespace testsupport
