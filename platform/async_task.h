#pragma once

#include <cassert>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/cancellation_token.h"
#include "platform/clock.h"
#include "platform/error.h"
#include "platform/executor.h"

namespace doridoraz {

// The result of a task that completes with nothing.
struct NoResult {
  bool operator==(const NoResult&) const = default;
};

template <typename T>
class AsyncTask;
template <typename T>
class TaskCompletionSource;

// The text of a caught exception: its what() for a std::exception, else "unknown exception".
std::string exceptionText(const std::exception_ptr& exception);
// Called with the text of every exception that a continuation throws (the task of the continuation then ends with
// that exception). Process-wide; nullptr removes it. The observer runs on the thread of the continuation.
void setContinuationExceptionObserver(std::function<void(const std::string& text)> observer);

namespace task_detail {

void reportContinuationException(const std::exception_ptr& exception);

template <typename T>
struct State {
  std::mutex mu;
  std::condition_variable done;
  // Guarded by mu; constant once completed is set.
  bool completed = false;
  bool cancelled = false;
  std::optional<T> result;
  std::optional<Error> error;
  std::exception_ptr exception;
  std::vector<std::function<void(const std::shared_ptr<State>&)>> continuations;
};

template <typename R>
struct ContinuationResult {
  using type = R;
  static constexpr bool isTask = false;
};
template <typename U>
struct ContinuationResult<AsyncTask<U>> {
  using type = U;
  static constexpr bool isTask = true;
};
template <>
struct ContinuationResult<void> {
  using type = NoResult;
  static constexpr bool isTask = false;
};

}  // namespace task_detail

// A promise: completes once, with a result of type T, an error, an exception or as cancelled, and then runs the
// continuations attached to it. Copies share one task. Every method may be called from any thread.
template <typename T = NoResult>
class AsyncTask {
 public:
  using ResultType = T;

  static AsyncTask fromResult(T result) {
    TaskCompletionSource<T> source;
    source.setResult(std::move(result));
    return source.task();
  }
  static AsyncTask fromError(Error error) {
    TaskCompletionSource<T> source;
    source.setError(std::move(error));
    return source.task();
  }
  static AsyncTask fromException(std::exception_ptr exception) {
    TaskCompletionSource<T> source;
    source.setException(std::move(exception));
    return source.task();
  }
  static AsyncTask cancelledTask() {
    TaskCompletionSource<T> source;
    source.setCancelled();
    return source.task();
  }

  bool isCompleted() const { return read([](const auto& s) { return s.completed; }); }
  bool isCancelled() const { return read([](const auto& s) { return s.cancelled; }); }
  // Completed with an error or an exception.
  bool isFaulted() const { return read([](const auto& s) { return s.error.has_value() || bool(s.exception); }); }
  // Completed with a result.
  bool isSucceeded() const { return read([](const auto& s) { return s.result.has_value(); }); }

  // The result; only for a task that has succeeded.
  const T& result() const {
    const T* value = read([](const auto& s) { return s.result ? &*s.result : nullptr; });
    assert(value != nullptr);
    return *value;
  }
  // The error, when the task failed with one.
  std::optional<Error> error() const { return read([](const auto& s) { return s.error; }); }
  // The exception, when the task ended by one.
  std::exception_ptr exception() const { return read([](const auto& s) { return s.exception; }); }

  // Blocks until the task has completed. Never call it on the thread that must complete the task.
  void waitUntilFinished() const {
    std::unique_lock<std::mutex> lock(state_->mu);
    state_->done.wait(lock, [&] { return state_->completed; });
  }
  // The same, giving up after timeout; true when the task has completed.
  bool waitUntilFinished(Duration timeout) const {
    std::unique_lock<std::mutex> lock(state_->mu);
    return state_->done.wait_for(lock, timeout, [&] { return state_->completed; });
  }

  // Runs f(task) on executor once this task has completed, whatever the outcome, and returns a task of what f
  // gives: f's value, or, when f returns a task, that task's outcome; f returning nothing gives NoResult. When
  // token is cancelled before f starts, f does not run and the new task is cancelled. An exception thrown by f
  // ends the new task with it.
  template <typename F>
  auto continueWith(F f, ExecutorPtr executor = defaultExecutor(), CancellationToken token = {}) const {
    using R = std::invoke_result_t<F&, const AsyncTask&>;
    auto fn = std::make_shared<F>(std::move(f));
    return chain<R>(std::move(executor), std::move(token),
                    [fn](const AsyncTask& antecedent) -> R { return (*fn)(antecedent); });
  }

  // As continueWith, but f runs only when this task has succeeded, and receives its result (or nothing, when f
  // takes no argument). Otherwise the new task takes this task's error, exception or cancellation.
  template <typename F>
  auto continueOnSuccessWith(F f, ExecutorPtr executor = defaultExecutor(), CancellationToken token = {}) const {
    using R = decltype(invokeWithResult(std::declval<F&>(), std::declval<const T&>()));
    using Info = task_detail::ContinuationResult<R>;
    using U = typename Info::type;
    auto fn = std::make_shared<F>(std::move(f));
    return continueWith(
        [fn](const AsyncTask& antecedent) -> AsyncTask<U> {
          if (!antecedent.isSucceeded()) {
            return antecedent.template failedAs<U>();
          }
          if constexpr (Info::isTask) {
            return invokeWithResult(*fn, antecedent.result());
          } else if constexpr (std::is_void_v<R>) {
            invokeWithResult(*fn, antecedent.result());
            return AsyncTask<U>::fromResult(NoResult{});
          } else {
            return AsyncTask<U>::fromResult(invokeWithResult(*fn, antecedent.result()));
          }
        },
        std::move(executor), std::move(token));
  }

  // A task of another result type that ends as this one did, for a task that has not succeeded.
  template <typename U>
  AsyncTask<U> failedAs() const {
    if (auto e = error()) {
      return AsyncTask<U>::fromError(std::move(*e));
    }
    if (auto x = exception()) {
      return AsyncTask<U>::fromException(x);
    }
    return AsyncTask<U>::cancelledTask();
  }

 private:
  friend class TaskCompletionSource<T>;
  template <typename>
  friend class AsyncTask;
  using State = task_detail::State<T>;

  explicit AsyncTask(std::shared_ptr<State> state) : state_(std::move(state)) {}

  template <typename G>
  auto read(G g) const {
    std::lock_guard<std::mutex> lock(state_->mu);
    return g(*state_);
  }

  template <typename F>
  static decltype(auto) invokeWithResult(F& f, const T& result) {
    if constexpr (std::is_invocable_v<F&, const T&>) {
      return f(result);
    } else {
      return f();
    }
  }

  // Calls continuation with this task once it has completed: at once when it already has.
  void whenCompleted(std::function<void(const std::shared_ptr<State>&)> continuation) const {
    {
      std::lock_guard<std::mutex> lock(state_->mu);
      if (!state_->completed) {
        state_->continuations.push_back(std::move(continuation));
        return;
      }
    }
    continuation(state_);
  }

  template <typename R, typename G>
  auto chain(ExecutorPtr executor, CancellationToken token, G call) const;

  std::shared_ptr<State> state_;
};

// Completes its task from outside. Copies share one task. The first completion wins: each set… returns true when
// it completed the task, false (and drops its argument) when the task had already completed. Any thread.
template <typename T = NoResult>
class TaskCompletionSource {
 public:
  TaskCompletionSource() : state_(std::make_shared<task_detail::State<T>>()) {}

  AsyncTask<T> task() const { return AsyncTask<T>(state_); }

  bool setResult(T result) {
    return complete([&](auto& s) { s.result.emplace(std::move(result)); });
  }
  bool setError(Error error) {
    return complete([&](auto& s) { s.error.emplace(std::move(error)); });
  }
  bool setException(std::exception_ptr exception) {
    return complete([&](auto& s) { s.exception = std::move(exception); });
  }
  bool setCancelled() {
    return complete([](auto& s) { s.cancelled = true; });
  }
  // Completes the task as other completed (which must have).
  bool setFrom(const AsyncTask<T>& other) {
    if (other.isSucceeded()) {
      return setResult(other.result());
    }
    if (auto e = other.error()) {
      return setError(std::move(*e));
    }
    if (auto x = other.exception()) {
      return setException(x);
    }
    return setCancelled();
  }

 private:
  template <typename G>
  bool complete(G store) {
    std::vector<std::function<void(const std::shared_ptr<task_detail::State<T>>&)>> continuations;
    {
      std::lock_guard<std::mutex> lock(state_->mu);
      if (state_->completed) {
        return false;
      }
      store(*state_);
      state_->completed = true;
      continuations.swap(state_->continuations);
    }
    state_->done.notify_all();
    for (auto& continuation : continuations) {
      continuation(state_);
    }
    return true;
  }

  std::shared_ptr<task_detail::State<T>> state_;
};

namespace task_detail {

// Owned by a continuation handed to an executor; when the executor destroys the continuation unrun, the task of
// the continuation ends as cancelled instead of never.
template <typename U>
class CancelUnlessRun {
 public:
  explicit CancelUnlessRun(TaskCompletionSource<U> source) : source_(std::move(source)) {}
  ~CancelUnlessRun() {
    if (!ran_) {
      source_.setCancelled();
    }
  }
  CancelUnlessRun(const CancelUnlessRun&) = delete;
  CancelUnlessRun& operator=(const CancelUnlessRun&) = delete;

  TaskCompletionSource<U>& markRun() {
    ran_ = true;
    return source_;
  }

 private:
  TaskCompletionSource<U> source_;
  bool ran_ = false;
};

}  // namespace task_detail

template <typename T>
template <typename R, typename G>
auto AsyncTask<T>::chain(ExecutorPtr executor, CancellationToken token, G call) const {
  using Info = task_detail::ContinuationResult<R>;
  using U = typename Info::type;
  TaskCompletionSource<U> source;
  whenCompleted([source, executor = std::move(executor), token = std::move(token),
                 call = std::move(call)](const std::shared_ptr<State>& completed) {
    auto guard = std::make_shared<task_detail::CancelUnlessRun<U>>(source);
    executor->execute([guard, token, call, antecedent = AsyncTask(completed)] {
      TaskCompletionSource<U>& target = guard->markRun();
      if (token.isCancellationRequested()) {
        target.setCancelled();
        return;
      }
      try {
        if constexpr (Info::isTask) {
          AsyncTask<U> inner = call(antecedent);
          inner.whenCompleted([target](const std::shared_ptr<task_detail::State<U>>& done) mutable {
            // Through the default executor, so that long chains of tasks that follow tasks keep their stack.
            defaultExecutor()->execute([target, done]() mutable { target.setFrom(AsyncTask<U>(done)); });
          });
        } else if constexpr (std::is_void_v<R>) {
          call(antecedent);
          target.setResult(NoResult{});
        } else {
          target.setResult(call(antecedent));
        }
      } catch (...) {
        task_detail::reportContinuationException(std::current_exception());
        target.setException(std::current_exception());
      }
    });
  });
  return source.task();
}

}  // namespace doridoraz
