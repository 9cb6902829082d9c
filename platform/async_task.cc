/*
 * Turns a caught exception into text and keeps one process-wide observer that is told the text of
 * each exception a continuation throws.
 */
#include "platform/async_task.h"

namespace doridoraz {

namespace {

std::mutex observerMu;
// Guarded by observerMu. Never destroyed: continuations may still run while statics are torn down.
std::function<void(const std::string&)>& exceptionObserver() {
  static auto* observer = new std::function<void(const std::string&)>();
  return *observer;
}

}  // namespace

std::string exceptionText(const std::exception_ptr& exception) {
  // An empty exception_ptr gives an empty text instead of rethrowing.
  if (!exception) {
    return "";
  }
  try {
    std::rethrow_exception(exception);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

void setContinuationExceptionObserver(std::function<void(const std::string& text)> observer) {
  std::lock_guard<std::mutex> lock(observerMu);
  exceptionObserver() = std::move(observer);
}

namespace task_detail {

void reportContinuationException(const std::exception_ptr& exception) {
  // The observer is copied under the lock and called outside it, so it may itself call
  // setContinuationExceptionObserver without blocking on observerMu.
  std::function<void(const std::string&)> observer;
  {
    std::lock_guard<std::mutex> lock(observerMu);
    observer = exceptionObserver();
  }
  if (observer) {
    observer(exceptionText(exception));
  }
}

}  // namespace task_detail

}  // namespace doridoraz
