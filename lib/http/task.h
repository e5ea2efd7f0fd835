// Task<T>: a lazily started C++20 coroutine that one other coroutine awaits,
// or that runs detached as the top of a connection's work.
//
// A Task starts when it is awaited and runs on the awaiter's stack until it
// first suspends. One that finishes without suspending lets its awaiter go
// on at once; one that finished later, resumed by the event loop, resumes
// its awaiter by symmetric transfer. Either way, awaits in a loop never
// grow the thread's stack, whether or not the compiler turns the transfer
// into a tail call. An exception escaping the coroutine is rethrown to the
// awaiter; a detached task drops it. Frames come from the calling thread's
// FramePool. A Task is used on one thread; it is not thread-safe.
//
// A shape g++ 12 compiles wrongly: a coroutine whose body declares nothing
// (no variable, not even a static one or a type; parameters do not count)
// and has a co_await in the condition of an if, while, for or switch, e.g.
//
//   Task<void> Refuse(Rejection why) {
//     AppendRejection(why);
//     if (co_await SendAll()) co_await Linger();
//   }
//
// g++ then puts the condition's hidden bool first in the frame, ahead of the
// resume and destroy pointers, so every handle to the coroutine points 8
// bytes into its frame and the coroutine reads its state from the wrong
// place: it traps on its first resume (SIGILL), or silently skips its body,
// or runs on with its state misread. No library code can mend that layout
// (a handle to the frame's start would find no resume pointer there), so each
// promise checks, before the coroutine first runs, that its handle is the
// frame the pool handed out, and aborts with a message naming this comment
// if not. To avoid the shape, give the coroutine a named local, e.g.
// `bool sent = co_await SendAll(); if (sent) ...`.
#pragma once

#include <coroutine>
#include <exception>
#include <optional>
#include <utility>

#include "lib/http/frame_pool.h"

namespace porch::http {

template <class T>
class Task;

namespace internal {

class PromiseBase {
 public:
  static void* operator new(size_t size) { return FrameAllocate(size); }
  static void operator delete(void* frame, size_t size) { FrameFree(frame, size); }

  // Aborts when the handle made from the promise is not the frame just
  // allocated for it (see the header comment). A frame the compiler did not
  // allocate through operator new (an elided one) is not checked.
  static void CheckFrame(void* handle) noexcept {
    void* allocated = std::exchange(lastFrame, nullptr);
    if (allocated != nullptr && allocated != handle) FrameLayoutFault(allocated, handle);
  }

  std::suspend_always initial_suspend() noexcept { return {}; }

  struct FinalAwaiter {
    // A detached task's frame is freed at once; an awaited one waits for
    // its Task to free it.
    bool await_ready() noexcept { return detached; }
    template <class Promise>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<Promise> self) noexcept {
      PromiseBase& promise = self.promise();
      if (promise.runningInline_) {
        // Back to the awaiter's await_suspend, which goes on without a
        // suspension.
        promise.done_ = true;
        return std::noop_coroutine();
      }
      std::coroutine_handle<> next = promise.continuation_;
      return next ? next : std::noop_coroutine();
    }
    void await_resume() noexcept {}
    bool detached;
  };
  FinalAwaiter final_suspend() noexcept { return FinalAwaiter{detached_}; }

  void unhandled_exception() noexcept {
    if (!detached_) exception_ = std::current_exception();
  }

 protected:
  void RethrowIfFailed() {
    if (exception_) std::rethrow_exception(std::exchange(exception_, nullptr));
  }

 private:
  template <class U>
  friend class porch::http::Task;
  std::coroutine_handle<> continuation_;
  std::exception_ptr exception_;
  bool detached_ = false;
  bool runningInline_ = false;  // started by the awaiter, not suspended since
  bool done_ = false;
};

template <class T>
class Promise : public PromiseBase {
 public:
  Task<T> get_return_object() noexcept;
  template <class U>
  void return_value(U&& value) {
    value_.emplace(std::forward<U>(value));
  }
  T Result() {
    RethrowIfFailed();
    return std::move(*value_);
  }

 private:
  std::optional<T> value_;
};

template <>
class Promise<void> : public PromiseBase {
 public:
  Task<void> get_return_object() noexcept;
  void return_void() noexcept {}
  void Result() { RethrowIfFailed(); }
};

}  // namespace internal

template <class T = void>
class [[nodiscard]] Task {
 public:
  using promise_type = internal::Promise<T>;
  using Handle = std::coroutine_handle<promise_type>;

  Task() = default;
  explicit Task(Handle handle) : handle_(handle) {}
  Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
  Task& operator=(Task&& other) noexcept {
    if (this != &other) {
      if (handle_) handle_.destroy();
      handle_ = std::exchange(other.handle_, {});
    }
    return *this;
  }
  ~Task() {
    if (handle_) handle_.destroy();
  }

  // Gives up ownership of the coroutine, not started yet: resuming the
  // returned handle runs it, and its frame frees itself when it ends. Until
  // then the handle may also be destroyed, which frees the frame and
  // everything it awaits.
  std::coroutine_handle<> Detach() && {
    Handle handle = std::exchange(handle_, {});
    handle.promise().detached_ = true;
    return handle;
  }

  bool await_ready() const noexcept { return false; }
  bool await_suspend(std::coroutine_handle<> awaiter) {
    promise_type& promise = handle_.promise();
    promise.continuation_ = awaiter;
    promise.runningInline_ = true;
    handle_.resume();
    if (promise.done_) return false;  // finished already: no suspension
    promise.runningInline_ = false;
    return true;
  }
  T await_resume() { return handle_.promise().Result(); }

 private:
  Handle handle_;
};

namespace internal {

template <class T>
Task<T> Promise<T>::get_return_object() noexcept {
  auto handle = std::coroutine_handle<Promise<T>>::from_promise(*this);
  CheckFrame(handle.address());
  return Task<T>(handle);
}

inline Task<void> Promise<void>::get_return_object() noexcept {
  auto handle = std::coroutine_handle<Promise<void>>::from_promise(*this);
  CheckFrame(handle.address());
  return Task<void>(handle);
}

}  // namespace internal
}  // namespace porch::http
