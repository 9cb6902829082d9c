/*
 * Fans log lines out to every registered logger on the facility's own queue. log either queues
 * delivery, or for a synchronous line queues it and blocks on a promise until it has run; flush
 * queues an empty task and waits for it. The logger list is copied under its mutex, so loggers run
 * without that lock held.
 */
#include "storage/log_facility.h"

#include <future>

#include "platform/thread_pool_queue.h"

namespace doridoraz {

std::shared_ptr<LogFormatter> Logger::logFormatter() const {
  std::lock_guard<std::mutex> lock(mu_);
  return formatter_;
}

void Logger::setLogFormatter(std::shared_ptr<LogFormatter> formatter) {
  std::lock_guard<std::mutex> lock(mu_);
  formatter_ = std::move(formatter);
}

std::optional<std::string> Logger::textOf(const LogMessage& message) const {
  // The formatter is fetched under the lock but called after the lock is released.
  if (auto formatter = logFormatter()) {
    return formatter->formatLogMessage(message);
  }
  return message.message;
}

LogFacility& LogFacility::shared() {
  // Kept for the life of the process: lines may still be written while statics are destroyed.
  static LogFacility* facility = new LogFacility();
  return *facility;
}

LogFacility::LogFacility() : queue_(std::make_unique<ThreadPoolQueue>("blb.log", 1)) {}

LogFacility::~LogFacility() = default;

void LogFacility::addLogger(std::shared_ptr<Logger> logger) {
  std::lock_guard<std::mutex> lock(mu_);
  loggers_.push_back(std::move(logger));
}

void LogFacility::removeAllLoggers() {
  std::lock_guard<std::mutex> lock(mu_);
  loggers_.clear();
}

std::vector<std::shared_ptr<Logger>> LogFacility::allLoggers() const {
  std::lock_guard<std::mutex> lock(mu_);
  return loggers_;
}

void LogFacility::deliver(const LogMessage& message) {
  // Iterates a copy, so addLogger or removeAllLoggers called meanwhile does not disturb the loop.
  for (const auto& logger : allLoggers()) {
    logger->logMessage(message);
  }
}

void LogFacility::log(bool asynchronous, LogMessage message) {
  if (asynchronous) {
    queue_->async([this, message = std::move(message)] { deliver(message); });
    return;
  }
  if (queue_->isCurrent()) {  // a logger that logs: the queue is already ours
    deliver(message);
    return;
  }
  // The promise and the message live on this stack; capturing them by reference holds because the
  // wait below outlasts the task.
  std::promise<void> delivered;
  queue_->async([this, &message, &delivered] {
    deliver(message);
    delivered.set_value();
  });
  delivered.get_future().wait();
}

void LogFacility::flush() {
  // From the queue's own thread, the marker could never run while this thread waits for it.
  if (queue_->isCurrent()) {
    return;
  }
  std::promise<void> reached;
  queue_->async([&reached] { reached.set_value(); });
  reached.get_future().wait();
}

}  // namespace doridoraz
