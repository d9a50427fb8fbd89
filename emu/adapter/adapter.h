// The host's adapter: the PC side of the IEC bus, a state machine on the rig's clock.
//
// The adapter holds and releases the host's lines and reacts to the drive's line changes
// after a modelled reaction time. Each library call runs one exchange (a coroutine, see
// exchange.h); the adapter resumes it at the tick its next step is due: after a delay, or
// when the lines it waits for reach a state. Every wait times out, so an exchange always
// ends, with a failure when the drive did not answer in time.
#pragma once

#include <algorithm>
#include <array>
#include <coroutine>
#include <cstdint>
#include <functional>
#include <span>

#include "emu/adapter/exchange.h"
#include "emu/clock.h"
#include "emu/iec/iec_bus.h"
#include "emu/bus_peer.h"

namespace emu {

// Latencies of the adapter, all in rig ticks.
struct AdapterTiming {
  // Start-up cost of every library call: a USB full-speed round trip, one 1 ms frame out
  // with the request and the answer in a later frame.
  Tick call_startup = 1 * kTicksPerMillisecond;
  // Start-up cost of a call on the parallel cable: the cable hangs on the PC's parallel port,
  // driven by the kernel's port driver, so a call costs a system call and a few port
  // accesses, about 2 µs. The drive's track streams on the cable rely on it: they begin right
  // after their handshaked start byte and wait for nobody.
  Tick parallel_call_startup = 2 * kTicksPerMicrosecond;
  // Reaction time to a line change: the adapter's firmware polls its port in a loop of a
  // few instructions at 16 MHz, about 1 µs a pass.
  Tick reaction = 1 * kTicksPerMicrosecond;
  // One phase (low or high) of SRQ when the adapter clocks a bit out: 1 µs, i.e. 2 µs per
  // bit and 16 µs per byte, well inside a byte time of the disk (26 µs at density 3) and
  // slow enough for the CIA's input sampling (at least 2 drive cycles per phase at 2 MHz).
  Tick srq_half_bit = 1 * kTicksPerMicrosecond;
  // How long every wait for the drive lasts at the most: the library gives up after about a
  // second.
  Tick wait_timeout = 1000 * kTicksPerMillisecond;
  // One byte of the DOS's standard serial protocol, handshake included: about 1 ms.
  Tick dos_byte = 1 * kTicksPerMillisecond;
};

class Adapter : public BusPeer, private IecBus::Side, private IecBus::ChangeWatcher {
 public:
  using LinePredicate = std::function<bool(std::uint8_t old_low, std::uint8_t new_low)>;

  explicit Adapter(IecBus& bus, AdapterTiming timing = {});
  ~Adapter() {
    if (lazy_) drop_lazy();
  }
  Adapter(const Adapter&) = delete;
  Adapter& operator=(const Adapter&) = delete;

  const AdapterTiming& timing() const { return timing_; }
  AdapterTiming& timing() { return timing_; }

  // The adapter's own time: the tick of the step it is carrying out.
  Tick now() const { return now_; }
  IecBus& bus() { return bus_; }

  // Lines held by the host, changed at now().
  void hold(std::uint8_t lines);
  void release(std::uint8_t lines);
  void release_all();
  // The end of an exchange whose drive did not answer: all the host's lines released, and
  // the exchange's failure value handed back for it to return (`co_return a.give_up(-1);`).
  template <class T>
  T give_up(T failure) {
    release_all();
    return failure;
  }
  std::uint8_t holds() const { return bus_.host_holds(); }
  // Levels as the adapter sees them (1 = low).
  std::uint8_t low() const { return bus_.low(); }

  // The adapter's hold on the exchange it runs: it resumes the exchange's frames only while
  // this lives. The end of the hold (the exchange done, or dropped by its owner) clears the
  // wait, so that the adapter never keeps a handle to a frame that no longer exists: keep it
  // in a scope that ends before the exchange is destroyed.
  class Running {
   public:
    ~Running() { adapter_.abandon(); }
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;

   private:
    friend class Adapter;
    explicit Running(Adapter& adapter) : adapter_(adapter) {}
    Adapter& adapter_;
  };

  // Starts an exchange at tick `at`. Only one exchange runs at a time.
  [[nodiscard]] Running start(std::coroutine_handle<> exchange, Tick at);
  // Called once an exchange has run to its end (from inside run_to).
  void set_on_finished(std::function<void()> f) { on_finished_ = std::move(f); }
  // An exchange is waiting for the adapter to resume it (at next_event_tick(), which every
  // wait's bound keeps finite).
  bool busy() const { return static_cast<bool>(waiting_); }

  // BusPeer: the machine runs the adapter's steps in tick order with its own events. With
  // changes planned on the bus, the next step may be the one a planned change of the drive's
  // sets off (a wait it matches), or the drive's reaction to the host's own plan.
  Tick next_event_tick() const override { return bus_.planned() ? next_planned_step() : wake_; }
  void run_to(Tick t) override;

  // --- awaitables for exchanges ---

  // Resumes `ticks` later.
  struct Delay {
    Adapter& adapter;
    Tick ticks;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) {
      adapter.suspend_until(h, adapter.now_ + ticks);
    }
    void await_resume() const noexcept {}
  };
  Delay delay(Tick ticks) { return Delay{*this, ticks}; }

  // Plays `changes` of the host's holds (in tick order, none before now()) and resumes at
  // `end`: all of them planned on the bus (iec_bus.h), those at now() too, so that none of them
  // costs a step of its own or reaches the drive alone. Only when the bus allows plans.
  Delay play(std::span<const PlannedHolds> changes, Tick end);

  // What a line wait matches: a predicate of the caller's, or one of the adapter's own, which
  // are tried without a call through std::function.
  enum class Match : std::uint8_t {
    kPredicate,   // `pred`
    kLines,       // every line of `a` low and every line of `b` high
    kRisingEdge,  // `a` released
    kChange,      // `a` changed
  };

  // Resumes when a line change satisfies `pred` (old and new mask of low lines), `latency`
  // after that change, or once `timeout` has passed with false. With `level` set, the predicate is
  // also tried on the present state at once (a state wait rather than an edge wait).
  struct Until {
    Adapter& adapter;
    LinePredicate pred;
    Tick latency;
    Tick timeout;
    bool level;
    Match match = Match::kPredicate;
    std::uint8_t a = 0, b = 0;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h);
    bool await_resume() const noexcept { return adapter.matched_; }
  };
  // Waits until every line in `low_mask` is low and every line in `high_mask` is high.
  Until until_lines(std::uint8_t low_mask, std::uint8_t high_mask);
  Until until_lines(std::uint8_t low_mask, std::uint8_t high_mask, Tick latency);
  // Waits until every line in `lines` is released (high), e.g. the drive's "ready" or "done".
  Until until_released(std::uint8_t lines) { return until_lines(0, lines); }
  // Waits until every line in `lines` is low.
  Until until_low(std::uint8_t lines) { return until_lines(lines, 0); }
  // Waits for the next rising edge (release) of `line`; resumes at the edge itself.
  Until next_rising_edge(std::uint8_t line);
  // Waits for the next change of `line`.
  Until next_change(std::uint8_t line);

  // Takes eight bits, MSB first: DATA's level at each rising edge of SRQ (released = 1),
  // resuming at the eighth edge itself: the byte, or -1 when an edge did not come within the
  // wait's time-out of the one before (of the start for the first). One wait for the byte:
  // the edges before the eighth wake nothing.
  struct ShiftIn {
    Adapter& adapter;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h);
    int await_resume() const noexcept { return adapter.matched_ ? adapter.shift_byte_ : -1; }
  };
  ShiftIn shift_in_byte() { return ShiftIn{*this}; }

  // A wait that takes the line changes and its own wakes itself, so that an exchange need not
  // be resumed at every step of a long regular one (a stream that takes a byte at every
  // change of a line): on_lines is told of every change of the lines (after the adapter's
  // own record of them), on_wake is called at the wake tick (now()) and says whether the
  // exchange resumes then; until it does, the waiter sets the next wake (set_wake).
  class Waiter {
   public:
    virtual void on_lines(Tick t, std::uint8_t old_low, std::uint8_t low) = 0;
    virtual bool on_wake() = 0;
    // Whether the waiter looks only at each line's own changes and at the lines after them,
    // so that a change of several lines at one tick that moves none of them twice may reach it
    // as one (IecBus::set_host_listening).
    virtual bool takes_ticks_whole() const { return false; }
    // A waiter that keeps the lines it was last told itself may be told of the changes by the
    // bus directly, without the adapter in between: its bus Side, told first of the changes
    // after `low` (null: told through the adapter).
    virtual IecBus::Side* bus_side(std::uint8_t /*low*/) { return nullptr; }

   protected:
    ~Waiter() = default;
  };
  struct Await {
    Adapter& adapter;
    Waiter& waiter;
    Tick first_wake;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) {
      adapter.waiting_ = h;
      adapter.waiter_ = &waiter;
      adapter.waiting_for_ = Waiting::kNothing;
      adapter.next_wait();
      adapter.pred_ = nullptr;
      adapter.wake_ = first_wake;
      adapter.listen();
      // Only where the bus tells the adapter (no listener of a test's in its place).
      IecBus::Side* side =
          adapter.bus_.host_side() == &adapter ? waiter.bus_side(adapter.last_low_) : nullptr;
      if (side) {
        adapter.bus_.set_host_side(side);
        adapter.waiter_told_directly_ = true;
      }
    }
    void await_resume() const noexcept {}
  };
  Await wait_with(Waiter& waiter, Tick first_wake) { return Await{*this, waiter, first_wake}; }
  void set_wake(Tick t) { wake_ = t; }

  // The lines as they were at the change that resumed the last wait.
  std::uint8_t matched_low() const { return matched_low_; }
  // The tick of that change.
  Tick matched_tick() const { return matched_tick_; }

 private:
  void suspend_until(std::coroutine_handle<> h, Tick t);
  // The bus tells the adapter of the changes only while a wait looks at them; the lines as
  // they are when one starts are the last it knows.
  void listen() {
    const bool listening = waiting_for_ != Waiting::kNothing || waiter_ != nullptr;
    if (listening && !listening_) last_low_ = bus_.low();
    listening_ = listening;
    bus_.set_host_listening(listening, waiter_ != nullptr && waiter_->takes_ticks_whole());
  }
  // Lets go of the exchange's frames: no wait pending, nothing to resume.
  void abandon();
  // The waiter's wait over: the bus tells the adapter again, which has seen the lines as they
  // are (it listened throughout).
  void end_waiter() {
    waiter_ = nullptr;
    if (waiter_told_directly_) [[unlikely]]
      tell_adapter_again();
  }
  [[gnu::noinline]] void tell_adapter_again() {
    waiter_told_directly_ = false;
    bus_.set_host_side(this);
    last_low_ = bus_.low();
  }
  // Told of every change: only a pending wait makes it more than a store.
  void on_lines(Tick t, std::uint8_t low) override {
    const std::uint8_t old = last_low_;
    last_low_ = low;
    if (waiter_) [[unlikely]] {
      waiter_->on_lines(t, old, low);
      return;
    }
    if (waiting_for_ != Waiting::kNothing) [[unlikely]]
      wait_on_lines(t, old, low);
  }
  void wait_on_lines(Tick t, std::uint8_t old, std::uint8_t low);
  // A wait begun or ended: the match kept for it, and a byte taken from the plans, are over.
  void next_wait() {
    ++wait_version_;
    if (lazy_) [[unlikely]]
      drop_lazy();
  }
  // The byte wait taken from the plans: when the walk of the planned changes finds all the
  // byte's edges (planned_match), the bus need not tell the adapter of each change. The edges
  // found are kept with the bus's count of changes made at each (made_count()), and taken as
  // the bus makes them: when the adapter runs, and before the plans change (before_change),
  // after which it listens again until the next walk.
  struct PlannedEdge {
    std::uint64_t made;  // the bus's made_count() once the edge is made
    Tick tick;
    std::uint8_t low;
  };
  void go_lazy(std::size_t edges) const;
  void drop_lazy() const {
    lazy_ = false;
    bus_.watch_next_change(nullptr);
  }
  void take_made_edges();
  void before_change() override;
  // The tick the pending wait would be resumed at by the planned changes, or kNever; kept
  // while neither the wait nor the bus's version changes (making the planned changes leads
  // the wait to the same match).
  Tick planned_match() const;
  [[gnu::noinline]] Tick next_planned_step() const {
    return std::min(std::min(wake_, bus_.drive_reaction()), cached_planned_match());
  }
  Tick cached_planned_match() const {
    if (match_cache_.bus != bus_.version() || match_cache_.wait != wait_version_) {
      match_cache_ = {bus_.version(), wait_version_, planned_match()};
    }
    return match_cache_.tick;
  }
  bool matches(std::uint8_t old_low, std::uint8_t new_low) const {
    switch (match_) {
      case Match::kPredicate: return pred_(old_low, new_low);
      case Match::kLines: return (new_low & match_a_) == match_a_ && (new_low & match_b_) == 0;
      case Match::kRisingEdge: return (old_low & match_a_) != 0 && (new_low & match_a_) == 0;
      case Match::kChange: return ((old_low ^ new_low) & match_a_) != 0;
    }
    return false;
  }
  void matched(Tick t, std::uint8_t low);

  IecBus& bus_;
  AdapterTiming timing_;
  Tick now_ = 0;

  std::coroutine_handle<> waiting_;
  Tick wake_ = kNever;

  Waiter* waiter_ = nullptr;           // a wait of its own (wait_with), while it lasts
  bool waiter_told_directly_ = false;  // the bus tells the waiter's own Side

  // A pending line wait (waiting_for_ says which kind).
  enum class Waiting : std::uint8_t { kNothing, kLines, kByte };
  Waiting waiting_for_ = Waiting::kNothing;
  Match match_ = Match::kPredicate;
  std::uint8_t match_a_ = 0, match_b_ = 0;
  LinePredicate pred_;
  Tick pred_latency_ = 0;
  Tick pred_deadline_ = kNever;
  bool matched_ = false;
  std::uint8_t matched_low_ = 0;
  Tick matched_tick_ = 0;
  std::uint8_t last_low_ = 0;
  mutable bool listening_ = true;
  int shift_bits_ = 0;
  int shift_byte_ = 0;
  std::uint64_t wait_version_ = 0;  // counts the waits begun and ended
  struct MatchCache {
    std::uint64_t bus = ~0ull, wait = ~0ull;
    Tick tick = kNever;
  };
  mutable MatchCache match_cache_;
  mutable bool lazy_ = false;
  mutable std::array<PlannedEdge, 8> lazy_edges_{};
  mutable std::size_t lazy_n_ = 0, lazy_i_ = 0;
  std::function<void()> on_finished_;
};

}  // namespace emu
