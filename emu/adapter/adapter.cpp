#include "emu/adapter/adapter.h"

#include <utility>

namespace emu {

Adapter::Adapter(IecBus& bus, AdapterTiming timing) : bus_(bus), timing_(timing) {
  last_low_ = bus_.low();
  bus_.set_host_listener([this](Tick t, std::uint8_t low) { on_lines(t, low); });
}

void Adapter::hold(std::uint8_t lines) { bus_.set_host_holds(now_, bus_.host_holds() | lines); }

void Adapter::release(std::uint8_t lines) {
  bus_.set_host_holds(now_, bus_.host_holds() & ~lines);
}

void Adapter::release_all() { bus_.set_host_holds(now_, 0); }

Adapter::Running Adapter::start(std::coroutine_handle<> exchange, Tick at) {
  pred_ = nullptr;
  waiter_ = nullptr;
  suspend_until(exchange, at);
  return Running(*this);
}

void Adapter::abandon() {
  waiting_ = {};
  wake_ = kNever;
  pred_ = nullptr;
  waiter_ = nullptr;
}

void Adapter::suspend_until(std::coroutine_handle<> h, Tick t) {
  waiting_ = h;
  wake_ = t;
}

void Adapter::Until::await_suspend(std::coroutine_handle<> h) {
  Adapter& a = adapter;
  a.waiting_ = h;
  const std::uint8_t low = a.bus_.low();
  if (level && pred(low, low)) {
    a.matched_ = true;
    a.matched_low_ = low;
    a.matched_tick_ = a.now_;
    a.wake_ = a.now_ + latency;
    return;
  }
  a.matched_ = false;
  a.pred_ = std::move(pred);
  a.pred_latency_ = latency;
  a.pred_deadline_ = a.now_ + timeout;
  a.wake_ = a.pred_deadline_;
}

Adapter::Until Adapter::until_lines(std::uint8_t low_mask, std::uint8_t high_mask) {
  return until_lines(low_mask, high_mask, timing_.reaction);
}

Adapter::Until Adapter::until_lines(std::uint8_t low_mask, std::uint8_t high_mask,
                                    Tick latency) {
  auto pred = [low_mask, high_mask](std::uint8_t, std::uint8_t now) {
    return (now & low_mask) == low_mask && (now & high_mask) == 0;
  };
  return Until{*this, pred, latency, timing_.wait_timeout, true};
}

Adapter::Until Adapter::next_rising_edge(std::uint8_t line) {
  auto pred = [line](std::uint8_t old_low, std::uint8_t now) {
    return (old_low & line) != 0 && (now & line) == 0;
  };
  return Until{*this, pred, 0, timing_.wait_timeout, false};
}

Adapter::Until Adapter::next_change(std::uint8_t line) {
  auto pred = [line](std::uint8_t old_low, std::uint8_t now) {
    return ((old_low ^ now) & line) != 0;
  };
  return Until{*this, pred, timing_.reaction, timing_.wait_timeout, false};
}

void Adapter::on_lines(Tick t, std::uint8_t low) {
  const std::uint8_t old = last_low_;
  last_low_ = low;
  if (waiter_) {
    waiter_->on_lines(t, old, low);
    return;
  }
  if (!pred_ || t > pred_deadline_) return;
  if (!pred_(old, low)) return;
  pred_ = nullptr;
  matched_ = true;
  matched_low_ = low;
  matched_tick_ = t;
  wake_ = t + pred_latency_;
}

void Adapter::run_to(Tick t) {
  while (waiting_ && wake_ <= t) {
    now_ = wake_;
    wake_ = kNever;
    if (waiter_) {
      if (!waiter_->on_wake()) continue;  // it has set its next wake
      waiter_ = nullptr;
    }
    pred_ = nullptr;  // a wait that reaches its wake tick unmatched has run out
    std::coroutine_handle<> h = std::exchange(waiting_, {});
    h.resume();
    if (!waiting_ && on_finished_) on_finished_();
  }
}

}  // namespace emu
