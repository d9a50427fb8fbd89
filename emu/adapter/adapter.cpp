#include "emu/adapter/adapter.h"

#include <utility>

namespace emu {

Adapter::Adapter(IecBus& bus, AdapterTiming timing) : bus_(bus), timing_(timing) {
  last_low_ = bus_.low();
  bus_.set_host_side(this);
}

void Adapter::hold(std::uint8_t lines) {
  bus_.sync_through(now_);
  bus_.set_host_holds(now_, bus_.host_holds() | lines);
}

void Adapter::release(std::uint8_t lines) {
  bus_.sync_through(now_);
  bus_.set_host_holds(now_, bus_.host_holds() & ~lines);
}

void Adapter::release_all() {
  bus_.sync_through(now_);
  bus_.cancel_host_plan();
  bus_.set_host_holds(now_, 0);
}

Adapter::Delay Adapter::play(std::span<const PlannedHolds> changes, Tick end) {
  bus_.sync_through(now_);
  bus_.plan_host(changes);  // those at now() too: made when the bus is next brought here
  return Delay{*this, end - now_};
}

Adapter::Running Adapter::start(std::coroutine_handle<> exchange, Tick at) {
  bus_.cancel_host_plan();
  waiting_for_ = Waiting::kNothing;
  next_wait();
  pred_ = nullptr;
  end_waiter();
  listen();
  suspend_until(exchange, at);
  return Running(*this);
}

void Adapter::abandon() {
  bus_.cancel_host_plan();
  waiting_ = {};
  wake_ = kNever;
  waiting_for_ = Waiting::kNothing;
  next_wait();
  pred_ = nullptr;
  end_waiter();
  listen();
}

void Adapter::suspend_until(std::coroutine_handle<> h, Tick t) {
  waiting_ = h;
  wake_ = t;
}

void Adapter::Until::await_suspend(std::coroutine_handle<> h) {
  Adapter& ad = adapter;
  ad.waiting_ = h;
  ad.match_ = match;
  ad.match_a_ = a;
  ad.match_b_ = b;
  if (match == Match::kPredicate) ad.pred_ = std::move(pred);
  const std::uint8_t low = ad.bus_.low();
  if (level && ad.matches(low, low)) {
    ad.waiting_for_ = Waiting::kNothing;
    ad.next_wait();
    ad.pred_ = nullptr;
    ad.matched_ = true;
    ad.matched_low_ = low;
    ad.matched_tick_ = ad.now_;
    ad.wake_ = ad.now_ + latency;
    ad.listen();
    return;
  }
  ad.matched_ = false;
  ad.waiting_for_ = Waiting::kLines;
  ad.next_wait();
  ad.pred_latency_ = latency;
  ad.pred_deadline_ = ad.now_ + timeout;
  ad.wake_ = ad.pred_deadline_;
  ad.listen();
}

void Adapter::ShiftIn::await_suspend(std::coroutine_handle<> h) {
  Adapter& a = adapter;
  a.waiting_ = h;
  a.matched_ = false;
  a.waiting_for_ = Waiting::kByte;
  a.next_wait();
  a.shift_bits_ = 0;
  a.shift_byte_ = 0;
  a.pred_latency_ = 0;
  a.pred_deadline_ = a.now_ + a.timing_.wait_timeout;
  a.wake_ = a.pred_deadline_;
  a.listen();
}

Adapter::Until Adapter::until_lines(std::uint8_t low_mask, std::uint8_t high_mask) {
  return until_lines(low_mask, high_mask, timing_.reaction);
}

Adapter::Until Adapter::until_lines(std::uint8_t low_mask, std::uint8_t high_mask, Tick latency) {
  return Until{*this, nullptr,       latency,  timing_.wait_timeout,
               true,  Match::kLines, low_mask, high_mask};
}

Adapter::Until Adapter::next_rising_edge(std::uint8_t line) {
  return Until{*this, nullptr, 0, timing_.wait_timeout, false, Match::kRisingEdge, line};
}

Adapter::Until Adapter::next_change(std::uint8_t line) {
  return Until{*this, nullptr, timing_.reaction, timing_.wait_timeout, false, Match::kChange, line};
}

void Adapter::matched(Tick t, std::uint8_t low) {
  waiting_for_ = Waiting::kNothing;
  next_wait();
  pred_ = nullptr;
  matched_ = true;
  matched_low_ = low;
  matched_tick_ = t;
  wake_ = t + pred_latency_;
  listen();
}

void Adapter::wait_on_lines(Tick t, std::uint8_t old, std::uint8_t low) {
  if (t > pred_deadline_) return;
  if (waiting_for_ == Waiting::kByte) {
    // A rising edge of SRQ: the bit on DATA is taken, and the next edge has its own time.
    if ((old & kIecSrq) == 0 || (low & kIecSrq) != 0) return;
    shift_byte_ = (shift_byte_ << 1) | ((low & kIecData) ? 0 : 1);
    if (++shift_bits_ == 8) {
      matched(t, low);
      return;
    }
    pred_deadline_ = t + timing_.wait_timeout;
    wake_ = pred_deadline_;
    return;
  }
  if (!matches(old, low)) return;
  matched(t, low);
}

// The same as on_lines would find, on a copy of the wait, over the planned changes.
Tick Adapter::planned_match() const {
  if (waiting_for_ == Waiting::kNothing) return kNever;
  Tick at = kNever;
  if (waiting_for_ == Waiting::kByte) {
    int bits = shift_bits_;
    Tick deadline = pred_deadline_;
    std::size_t n = 0;
    bus_.for_each_planned_counted(
        [&](Tick t, std::uint8_t old_low, std::uint8_t new_low, std::uint64_t made) {
          if (t > deadline) return true;
          if ((old_low & kIecSrq) == 0 || (new_low & kIecSrq) != 0) return false;
          lazy_edges_[n++] = {made, t, new_low};
          if (++bits < 8) {
            deadline = t + timing_.wait_timeout;
            return false;
          }
          at = t;
          return true;
        });
    if (at != kNever && !waiter_) go_lazy(n);
    return at;
  }
  bus_.for_each_planned([&](Tick t, std::uint8_t old_low, std::uint8_t new_low) {
    if (t > pred_deadline_) return true;
    if (!matches(old_low, new_low)) return false;
    at = t + pred_latency_;
    return true;
  });
  return at;
}

// The bus stops telling the adapter of the changes; the planned_match walk has just kept the
// byte's edges ahead (const: the walk is made where the next step is asked for).
void Adapter::go_lazy(std::size_t edges) const {
  lazy_ = true;
  lazy_n_ = edges;
  lazy_i_ = 0;
  listening_ = false;
  bus_.set_host_listening(false);
  bus_.watch_next_change(const_cast<Adapter*>(this));
}

// The kept edges the bus has made, taken in order as wait_on_lines takes them.
void Adapter::take_made_edges() {
  const std::uint64_t made = bus_.made_count();
  if (lazy_i_ == lazy_n_ || made < lazy_edges_[lazy_i_].made) return;
  if (made >= lazy_edges_[lazy_n_ - 1].made) {
    // All of them made, the byte's eighth edge the last.
    for (; lazy_i_ < lazy_n_; ++lazy_i_)
      shift_byte_ = (shift_byte_ << 1) | ((lazy_edges_[lazy_i_].low & kIecData) ? 0 : 1);
    shift_bits_ = 8;
    const PlannedEdge& e = lazy_edges_[lazy_n_ - 1];
    matched(e.tick, e.low);
    return;
  }
  while (lazy_i_ < lazy_n_ && made >= lazy_edges_[lazy_i_].made) {
    const PlannedEdge& e = lazy_edges_[lazy_i_++];
    shift_byte_ = (shift_byte_ << 1) | ((e.low & kIecData) ? 0 : 1);
    if (++shift_bits_ == 8) {
      matched(e.tick, e.low);
      return;
    }
    pred_deadline_ = e.tick + timing_.wait_timeout;
    wake_ = pred_deadline_;
  }
}

void Adapter::before_change() {
  take_made_edges();
  if (!lazy_) return;
  drop_lazy();
  listen();  // told of each change again, from the lines as they are now
}

void Adapter::run_to(Tick t) {
  // The drive's planned changes up to the step come first (its own events did, at a tick).
  bus_.sync_through(waiting_ ? std::min(t, wake_) : t);
  if (lazy_) take_made_edges();
  while (waiting_ && wake_ <= t) {
    now_ = wake_;
    wake_ = kNever;
    bus_.sync_through(now_);
    if (lazy_) take_made_edges();
    if (waiter_) {
      if (!waiter_->on_wake()) continue;  // it has set its next wake
      end_waiter();
    }
    // A wait that reaches its wake tick unmatched has run out.
    waiting_for_ = Waiting::kNothing;
    next_wait();
    pred_ = nullptr;
    listen();
    std::coroutine_handle<> h = std::exchange(waiting_, {});
    h.resume();
    if (!waiting_ && on_finished_) on_finished_();
  }
}

}  // namespace emu
