// A rig of one's own with the SRQ test program uploaded and started through the host drive
// module, as the test driver does it, and the two loopback commands as a user drives them.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "drive.h"
#include "emu/rig.h"

namespace rigtest {

using Bytes = std::vector<unsigned char>;

// "M-E" $0300 and the program's start-up acknowledge.
inline void start_program()
{
    const unsigned char me[5] = {'M', '-', 'E', 0x00, 0x03};
    cbm_exec_command(fd, drive, me, sizeof me);
    burst_read(fd);
}

// Upload and start; false if the upload was refused.
inline bool upload_and_start()
{
    if (upload_code(fd, drive) < 0)
        return false;
    start_program();
    return true;
}

struct LoopbackBack {
    int first = -1;   // the handshaked byte ahead of the stream
    int result = -1;  // the track read's result
    Bytes bytes = Bytes(256);
};

class Session {
public:
    explicit Session(emu::RigOptions options = {}) : rig(std::move(options))
    {
        emu::set_current_rig(&rig);
        open = cbm_driver_open_ex(&fd, cbm_adapter) == 0;
        started = open && upload_and_start();
    }
    ~Session()
    {
        if (open)
            cbm_driver_close(fd);
        emu::set_current_rig(nullptr);
    }

    // Command 11 and the stream; the track write's result. The stream can be made to start
    // `delay` ticks later, to the tick: the adapter takes that much longer to start the call.
    // (A sleep would end on one of the drive's instruction boundaries.)
    int store(const Bytes &data, emu::Tick delay = 0)
    {
        send_vesk_cmd(fd, 11, nullptr, 0);
        Bytes copy = data;
        emu::AdapterTiming &timing = rig.adapter().timing();
        const emu::Tick startup = timing.call_startup;
        timing.call_startup += delay;
        const int result = burst_write_track(fd, copy.data(), (unsigned)copy.size());
        timing.call_startup = startup;
        return result;
    }

    // Command 4: the byte ahead of the stream and the 256 buffer bytes.
    LoopbackBack fetch()
    {
        LoopbackBack back;
        send_vesk_cmd(fd, 4, nullptr, 0);
        back.first = burst_read(fd);
        back.result = burst_read_track(fd, back.bytes.data(), 256);
        return back;
    }

    emu::Rig rig;
    bool open = false;
    bool started = false;
};

}  // namespace rigtest
