// A rig of one's own with the SRQ test program uploaded and started through the host drive
// module, as the test driver does it, and the two loopback commands as a user drives them.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "current_rig.h"
#include "drive.h"
#include "emu/rig.h"

namespace rigtest {

using Bytes = std::vector<unsigned char>;

using testsupport::upload_and_start;

struct LoopbackBack {
  int first = -1;   // the handshaked byte ahead of the stream
  int result = -1;  // the track read's result
  Bytes bytes = Bytes(256);
};

class Session {
 public:
  explicit Session(emu::RigOptions options = {})
      : owned_(testsupport::make_current_rig(std::move(options))), rig(*owned_) {
    open = testsupport::open_driver();
    started = open && upload_and_start();
  }
  ~Session() {
    if (open) cbm_driver_close(fd);
    emu::set_current_rig(nullptr);
  }

  // loopback_store and the stream; the track write's result. The stream can be made to start
  // `delay` ticks later, to the tick: the adapter takes that much longer to start the call.
  // (A sleep would end on one of the drive's instruction boundaries.)
  int store(const Bytes& data, emu::Tick delay = 0) {
    send_vesk_cmd(fd, CMD_LOOPBACK_STORE, nullptr, 0);
    Bytes copy = data;
    emu::AdapterTiming& timing = rig.adapter().timing();
    const emu::Tick startup = timing.call_startup;
    timing.call_startup += delay;
    const int result = burst_write_track(fd, copy.data(), (unsigned)copy.size());
    timing.call_startup = startup;
    return result;
  }

  // loopback_send: the byte ahead of the stream and the 256 buffer bytes.
  LoopbackBack fetch() {
    LoopbackBack back;
    send_vesk_cmd(fd, CMD_LOOPBACK_SEND, nullptr, 0);
    back.first = burst_read(fd);
    back.result = burst_read_track(fd, back.bytes.data(), 256);
    return back;
  }

 private:
  std::unique_ptr<emu::Rig> owned_;

 public:
  emu::Rig& rig;
  bool open = false;
  bool started = false;
};

}  // namespace rigtest
