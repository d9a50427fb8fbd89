// An exchange on the bus, written as a coroutine: the host side of one protocol step by step
// ("hold ATN", "wait until DATA is released", "take eight bits on the SRQ edges"), suspended
// while the drive runs and resumed by the adapter at the tick its next step is due.
//
// Exchange<T> is lazily started; it can be awaited from another exchange (the track read
// awaits the handshaked read of the acknowledge byte), and the outermost one is started by
// the adapter and driven by the rig's clock.
//
// Write `const bool ok = co_await x; if (!ok)`, never `if (!co_await x)`: GCC 12 builds a
// coroutine whose first await sits in an if condition so that its first resume runs none of
// its body.
#pragma once

#include <coroutine>
#include <exception>
#include <optional>
#include <utility>

namespace emu {

template <class T>
class Exchange {
 public:
  struct promise_type {
    std::optional<T> value;
    std::exception_ptr error;
    std::coroutine_handle<> continuation;

    Exchange get_return_object() {
      return Exchange(std::coroutine_handle<promise_type>::from_promise(*this));
    }
    std::suspend_always initial_suspend() noexcept { return {}; }
    struct FinalAwaiter {
      bool await_ready() noexcept { return false; }
      std::coroutine_handle<> await_suspend(std::coroutine_handle<promise_type> h) noexcept {
        if (h.promise().continuation) return h.promise().continuation;
        return std::noop_coroutine();
      }
      void await_resume() noexcept {}
    };
    FinalAwaiter final_suspend() noexcept { return {}; }
    void return_value(T v) { value = std::move(v); }
    void unhandled_exception() { error = std::current_exception(); }
  };

  Exchange() = default;
  explicit Exchange(std::coroutine_handle<promise_type> h) : handle_(h) {}
  Exchange(Exchange&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
  Exchange& operator=(Exchange&& other) noexcept {
    if (this != &other) {
      if (handle_) handle_.destroy();
      handle_ = std::exchange(other.handle_, {});
    }
    return *this;
  }
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;
  ~Exchange() {
    if (handle_) handle_.destroy();
  }

  bool done() const { return !handle_ || handle_.done(); }
  std::coroutine_handle<> handle() const { return handle_; }

  // The result once done; rethrows what the exchange threw.
  T result() {
    if (handle_.promise().error) std::rethrow_exception(handle_.promise().error);
    return std::move(*handle_.promise().value);
  }

  // Awaiting an exchange runs it to its end inside the awaiting one.
  bool await_ready() const noexcept { return false; }
  std::coroutine_handle<> await_suspend(std::coroutine_handle<> awaiting) noexcept {
    handle_.promise().continuation = awaiting;
    return handle_;
  }
  T await_resume() { return result(); }

 private:
  std::coroutine_handle<promise_type> handle_;
};

}  // namespace emu
