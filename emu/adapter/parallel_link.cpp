#include "emu/adapter/parallel_link.h"

namespace emu::parallel {

namespace {

// A byte of a read stream stays on the lines from its CLK change until the drive writes the
// next one: 20 µs at the least at 1 MHz. Lines read later may hold the next byte already.
constexpr Tick kReadStreamHold = 20 * kTicksPerMicrosecond;
// Time the write stream leaves for the next byte after a CLK change: the byte time less the
// drive's few cycles, 22 µs at the highest density.
constexpr Tick kWriteStreamWindow = 22 * kTicksPerMicrosecond;

// The toggle stream's reader: a byte at every change of `line`, taken `reaction` after it,
// when the line has not changed again by then (else the stream fails there), within the
// wait's time-out of the step before. The adapter need not be woken for each: the levels of
// the cable at the byte's tick are the ones it has after its last change before that tick
// (the drive changes the cable and the lines only by CPU writes, which come after a peer's
// step of the same tick), so the cable's watch is told of the changes before the byte's tick
// alone, and the byte is taken at the next change of the lines or the next wake after it. The
// exchange is resumed only where a step acts on the bus: after the last byte, at a byte taken
// too late and at a time-out, each at the tick the step-by-step reader would act at.
class ToggleStream final : public Adapter::Waiter,
                           public ParallelCable::Watch,
                           private IecBus::Side {
 public:
  // The adapter's times are taken once, at the stream's start.
  ToggleStream(Adapter& a, ParallelCable& cable, std::uint8_t line, std::span<std::uint8_t> out)
      : a_(a),
        cable_(cable),
        line_(line),
        out_(out),
        reaction_(a.timing().reaction),
        timeout_(a.timing().wait_timeout),
        late_(a.timing().reaction > kReadStreamHold),
        deadline_(a.now() + a.timing().wait_timeout) {
    cable_.set_host_watch(this);
    cable_.watch_before(0);  // nothing pending yet
  }
  ~ToggleStream() { cable_.set_host_watch(nullptr); }
  ToggleStream(const ToggleStream&) = delete;
  ToggleStream& operator=(const ToggleStream&) = delete;

  Tick first_wake() const { return deadline_; }
  // A change of the lines counts by the change of `line_` in it and by its tick alone.
  bool takes_ticks_whole() const override { return true; }
  // Told by the bus directly: the stream keeps the lines it saw.
  IecBus::Side* bus_side(std::uint8_t low) override {
    last_low_ = low;
    return this;
  }
  void on_lines(Tick t, std::uint8_t low) override {
    const std::uint8_t old = last_low_;
    last_low_ = low;
    take_change(t, old, low);
  }
  // Whether every byte was taken in time (once the exchange has been resumed).
  bool ok() const { return ok_; }

  void on_lines(Tick t, std::uint8_t old_low, std::uint8_t low) override {
    take_change(t, old_low, low);
  }
  [[gnu::always_inline]] void take_change(Tick t, std::uint8_t old_low, std::uint8_t low) {
    if (pending_) {
      if (woken_) return;  // the wake looks at the line itself
      if (t < take_at_) {
        // The line changed again before the byte's tick: the wake there decides.
        if (((low ^ matched_low_) & line_) != 0) {
          woken_ = true;
          a_.set_wake(take_at_);
        }
        return;
      }
      take();
    }
    if (t > deadline_ || ((old_low ^ low) & line_) == 0) return;
    pending_ = true;
    matched_tick_ = t;
    matched_low_ = low;
    take_at_ = t + reaction_;
    woken_ = late_ || taken_ + 1 == out_.size();
    if (woken_) {
      a_.set_wake(take_at_);
    } else {
      value_ = cable_.levels();
      cable_.watch_before(take_at_);
      a_.set_wake(take_at_ + timeout_);  // the next byte's time-out
    }
  }

  void levels_changing(Tick t, std::uint8_t, std::uint8_t new_levels) override {
    if (!pending_ || woken_) return;
    if (t < take_at_) {
      value_ = new_levels;
    } else {
      take();
    }
  }

  bool on_wake() override {
    if (pending_ && woken_) {
      pending_ = false;
      const bool in_time = a_.now() - matched_tick_ <= kReadStreamHold &&
                           (a_.low() & line_) == (matched_low_ & line_);
      if (!in_time) return true;
      out_[taken_++] = cable_.levels();
      if (taken_ == out_.size()) {
        ok_ = true;
        return true;
      }
      deadline_ = a_.now() + timeout_;
      a_.set_wake(deadline_);
      return false;
    }
    if (pending_) take();
    return true;  // the wait for the next byte has timed out
  }

 private:
  // The byte's tick has passed: its levels are the ones kept, and the wait for the next one
  // began at that tick.
  void take() {
    pending_ = false;
    out_[taken_++] = value_;
    deadline_ = take_at_ + timeout_;
  }

  Adapter& a_;
  ParallelCable& cable_;
  std::uint8_t line_;
  std::span<std::uint8_t> out_;
  std::uint8_t last_low_ = 0;  // the lines at the last change told (told by the bus)
  const Tick reaction_, timeout_;
  const bool late_;  // every byte is taken after the lines may hold the next one
  std::size_t taken_ = 0;
  Tick deadline_;         // of the wait for the next change
  bool pending_ = false;  // a change matched, its byte not yet taken
  bool woken_ = false;    // the adapter wakes at take_at_ for it
  Tick matched_tick_ = 0;
  std::uint8_t matched_low_ = 0;
  Tick take_at_ = 0;
  std::uint8_t value_ = 0;  // the cable's levels as they are at take_at_, so far
  bool ok_ = false;
};

// The host's side of the cable let go: its data lines no longer driven.
void release_cable(const Adapter& a, ParallelCable& cable) { cable.set_host(a.now(), false, 0xFF); }

// The end of an exchange whose drive did not answer, with the cable's lines let go as well.
template <class T>
T give_up(Adapter& a, ParallelCable& cable, T failure) {
  a.release_all();
  release_cable(a, cable);
  return failure;
}

}  // namespace

Exchange<bool> send_byte(Adapter& a, ParallelCable& cable, std::uint8_t byte) {
  cable.set_host(a.now(), true, byte);
  a.hold(kIecAtn);
  // The drive listens: DATA released while ATN is held.
  const bool listening = co_await a.until_released(kIecData);
  if (!listening) co_return give_up(a, cable, false);
  a.release(kIecAtn);
  // The drive has read the lines once it holds CLK again ($0F).
  const bool taken = co_await a.until_low(kIecClk);
  if (!taken) co_return give_up(a, cable, false);
  release_cable(a, cable);
  co_return true;
}

Exchange<int> receive_byte(Adapter& a, ParallelCable& cable) {
  a.hold(kIecAtn);
  // The byte is on the lines once DATA is released while ATN is held.
  const bool on_lines = co_await a.until_released(kIecData);
  if (!on_lines) co_return a.give_up(-1);
  const int byte = cable.levels();
  a.release(kIecAtn);
  const bool done = co_await a.until_low(kIecClk);
  if (!done) co_return a.give_up(-1);
  co_return byte;
}

Exchange<int> read_stream(Adapter& a, ParallelCable& cable, std::span<std::uint8_t> out) {
  // A byte at every change of CLK. An adapter that reads the lines too late, or finds CLK
  // changed again (it missed a byte), cannot tell which byte it has: the transfer fails
  // rather than shift the bytes.
  if (!out.empty()) {
    ToggleStream stream(a, cable, kIecClk, out);
    co_await a.wait_with(stream, stream.first_wake());
    if (!stream.ok()) co_return a.give_up(-1);
  }
  const int ack = co_await receive_byte(a, cable);
  co_return ack;
}

Exchange<int> write_stream(Adapter& a, ParallelCable& cable, std::span<const std::uint8_t> bytes) {
  // The drive releases CLK ($00) as it enters write mode and reads the first byte a few
  // cycles later; after each byte it reads it writes $FF, $00, ... in turn, so byte i has
  // been taken once CLK is held (i even) or released (i odd). The release on entry is not a
  // byte: when the drive still holds CLK (it is waiting for the index or a SYNC mark), wait
  // for it before the first byte's level. Waiting for the level the next change brings
  // cannot miss a change that came early.
  if (!bytes.empty()) cable.set_host(a.now(), true, bytes[0]);
  if ((a.low() & kIecClk) != 0) {
    const bool entered = co_await a.until_released(kIecClk);
    if (!entered) co_return give_up(a, cable, -1);
  }
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const bool held = (i % 2) == 0;  // CLK after the drive has taken byte i
    const bool ok = co_await a.until_lines(held ? kIecClk : 0, held ? 0 : kIecClk);
    if (!ok) co_return give_up(a, cable, -1);
    if (i + 1 < bytes.size()) {
      // Too late for the drive's next read, it takes the previous byte again: end the stream
      // with $00 there and then, take the acknowledge byte, and fail.
      if (a.now() - a.matched_tick() > kWriteStreamWindow) {
        cable.set_host(a.now(), true, 0x00);
        const bool ended = co_await a.until_lines(held ? 0 : kIecClk, held ? kIecClk : 0);
        release_cable(a, cable);
        if (ended) co_await receive_byte(a, cable);
        co_return a.give_up(-1);
      }
      cable.set_host(a.now(), true, bytes[i + 1]);
    }
  }
  release_cable(a, cable);
  const int ack = co_await receive_byte(a, cable);
  co_return ack;
}

}  // namespace emu::parallel
