// The burst functions of the bus library on the rig's two fast links. Each shape of call
// (a byte, n bytes, a track stream; read or write) is carried out once; the link only picks
// the exchange on the adapter, the call's start-up and the library's names for the faults.
#include <algorithm>
#include <string>
#include <vector>

#include "emu/adapter/parallel_link.h"
#include "emu/adapter/srq_link.h"
#include "emu/rig.h"

namespace emu {

namespace {

// The longest slice of drive time the rig runs before looking at the exchange again.
constexpr Tick kRunSliceTicks = 1 * kTicksPerMillisecond;

// The library's name of each burst function of a link: what faults and call counts go by. A
// call makes its name a std::string once, as the faults are looked up by it for every byte.
struct LinkFunctions {
  const char* read;
  const char* write;
  const char* read_n;
  const char* write_n;
  const char* read_track;
  const char* write_track;
};

constexpr LinkFunctions kSrqFunctions{"cbm_srq_burst_read",       "cbm_srq_burst_write",
                                      "cbm_srq_burst_read_n",     "cbm_srq_burst_write_n",
                                      "cbm_srq_burst_read_track", "cbm_srq_burst_write_track"};
constexpr LinkFunctions kParallelFunctions{
    "cbm_parallel_burst_read",       "cbm_parallel_burst_write",
    "cbm_parallel_burst_read_n",     "cbm_parallel_burst_write_n",
    "cbm_parallel_burst_read_track", "cbm_parallel_burst_write_track"};

const LinkFunctions& functions(Link link) {
  return link == Link::kSrq ? kSrqFunctions : kParallelFunctions;
}

}  // namespace

// --- what tells the links apart ---

bool Rig::connected(Link link) const { return link == Link::kSrq || options_.parallel_cable; }

Tick Rig::call_startup(Link link) const {
  return link == Link::kSrq ? adapter_.timing().call_startup
                            : adapter_.timing().parallel_call_startup;
}

Exchange<bool> Rig::send_byte(Link link, std::uint8_t byte) {
  return link == Link::kSrq ? srq::send_byte(adapter_, byte)
                            : parallel::send_byte(adapter_, cable_, byte);
}

Exchange<int> Rig::receive_byte(Link link) {
  return link == Link::kSrq ? srq::receive_byte(adapter_)
                            : parallel::receive_byte(adapter_, cable_);
}

Exchange<int> Rig::read_stream(Link link, std::span<std::uint8_t> out) {
  return link == Link::kSrq ? srq::read_stream(adapter_, out)
                            : parallel::read_stream(adapter_, cable_, out);
}

// The fixed spacing of set_write_stream_spacing applies to the SRQ stream; the cable's
// stream is always paced by the drive's CLK changes.
Exchange<int> Rig::write_stream(Link link, std::span<const std::uint8_t> bytes) {
  return link == Link::kSrq ? srq::write_stream(adapter_, bytes, write_spacing_)
                            : parallel::write_stream(adapter_, cable_, bytes);
}

// Every wait of an exchange has its bound and every loop of one its count of bytes, so an
// exchange that the adapter holds comes to its end, however many bounds it lasts; the rig
// runs the drive until it has. An exchange that is not done while the adapter holds no wait
// for it awaits something that will never resume it: that one is given up (the host's lines
// and the cable let go), and only that. The adapter lets go of the exchange's frames before
// they are destroyed, however this ends.
template <class T>
std::optional<T> Rig::run(Exchange<T> exchange, Tick startup) {
  const Adapter::Running running = adapter_.start(exchange.handle(), now() + startup);
  while (!exchange.done() && adapter_.busy()) {
    const Tick next = std::min(adapter_.next_event_tick(), now() + kRunSliceTicks);
    drive_->run_until(std::max(next, now() + 1));
  }
  if (!exchange.done()) {
    adapter_.release_all();
    cable_.set_host(now(), false, 0xFF);
    return std::nullopt;
  }
  return exchange.result();
}

// --- the calls ---

std::uint8_t Rig::burst_read(Link link) {
  const std::string fn = functions(link).read;
  const int n = begin_call(fn);
  if (!connected(link)) {
    sleep(call_startup(link));
    return 0;
  }
  const int byte = run(receive_byte(link), call_startup(link)).value_or(-1);
  if (byte < 0) return 0;
  const std::uint8_t b = apply_link_faults(fn, n, 0, static_cast<std::uint8_t>(byte));
  trace_.push_back({now(), false, false, b});
  return b;
}

void Rig::burst_write(Link link, std::uint8_t byte) {
  const std::string fn = functions(link).write;
  const int n = begin_call(fn);
  if (!connected(link)) {
    sleep(call_startup(link));
    return;
  }
  const std::uint8_t b = apply_link_faults(fn, n, 0, byte);
  trace_.push_back({now(), true, false, b});
  run(send_byte(link, b), call_startup(link));
}

// The library moves the bytes of an _n call one by one with its single-byte function.
int Rig::burst_read_n(Link link, std::span<std::uint8_t> out) {
  const std::string fn = functions(link).read_n;
  const int n = begin_call(fn);
  if (!connected(link)) return -1;
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = apply_link_faults(fn, n, i, burst_read(link));
  return static_cast<int>(out.size());
}

int Rig::burst_write_n(Link link, std::span<const std::uint8_t> bytes) {
  const std::string fn = functions(link).write_n;
  const int n = begin_call(fn);
  if (!connected(link)) return -1;
  for (std::size_t i = 0; i < bytes.size(); ++i)
    burst_write(link, apply_link_faults(fn, n, i, bytes[i]));
  return static_cast<int>(bytes.size());
}

int Rig::burst_read_track(Link link, std::span<std::uint8_t> out) {
  const std::string fn = functions(link).read_track;
  const int n = begin_call(fn);
  if (!connected(link)) return -1;
  // A read that gives up leaves the bytes it took before the time-out in the buffer, the rest
  // of the buffer as it was: a host reading a stream of no fixed length (map_track_density's,
  // up to its end byte) asks for more than can come and looks for the end in what it got.
  std::vector<std::uint8_t> got(out.begin(), out.end());
  const int ack = run(read_stream(link, got), call_startup(link)).value_or(-1);
  if (ack < 0) {
    std::copy(got.begin(), got.end(), out.begin());
    return 0;
  }
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = apply_link_faults(fn, n, i, got[i]);
    trace_.push_back({now(), false, true, out[i]});
  }
  trace_.push_back({now(), false, false, static_cast<std::uint8_t>(ack)});
  return static_cast<int>(out.size());
}

int Rig::burst_write_track(Link link, std::span<const std::uint8_t> bytes) {
  const std::string fn = functions(link).write_track;
  const int n = begin_call(fn);
  if (!connected(link)) return -1;
  std::vector<std::uint8_t> sent(bytes.begin(), bytes.end());
  for (std::size_t i = 0; i < sent.size(); ++i) {
    sent[i] = apply_link_faults(fn, n, i, sent[i]);
    trace_.push_back({now(), true, true, sent[i]});
  }
  const int ack = run(write_stream(link, sent), call_startup(link)).value_or(-1);
  if (ack < 0) return 0;
  trace_.push_back({now(), false, false, static_cast<std::uint8_t>(ack)});
  return static_cast<int>(sent.size());
}

}  // namespace emu
