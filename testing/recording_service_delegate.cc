/*
 * Turns each service-delegate callback into one text line in a ThreadTrace, adding a "NOT ON MAIN"
 * line first when the callback ran off the main thread. Tests read the lines back, or block in
 * waitFor until enough lines with a given prefix have arrived.
 */
#include "testing/recording_service_delegate.h"

#include <chrono>
#include <utility>

#include "platform/dispatch.h"

namespace doridoraz {

RecordingServiceDelegate::RecordingServiceDelegate() {
  // Each lambda captures this, so the callbacks reach this recorder only while it lives.
  delegate->onServiceAvailable = [this] { add("available"); };
  delegate->onServiceUnavailableWithErrorCode_errorMsg = [this](int64_t code, const std::string& message) {
    add("unavailable " + std::to_string(code) + " " + message);
  };
  delegate->onCustomMessageSendedWithSequence_isSuccess_errorCode_errorMsg =
      [this](int64_t sequence, bool isSuccess, int64_t code, const std::optional<std::string>& message) {
        // A failed send with no message reads, for example, "sent 7 failed 3 (null)".
        add("sent " + std::to_string(sequence) + (isSuccess ? " ok " : " failed ") + std::to_string(code) + " " +
            message.value_or("(null)"));
      };
  delegate->onCustomMessageReceivedWithSequence_sourceRtcId_content_timestamp =
      [this](int64_t sequence, const std::string& source, const std::string& content, int64_t timestamp) {
        add("received " + std::to_string(sequence) + " " + source + " " + std::to_string(timestamp) + " " + content);
      };
}

void RecordingServiceDelegate::add(std::string line) {
  if (!isMainThread()) {
    // The marker is added before the callback's own line, so it comes ahead of the line it flags.
    trace_.add("NOT ON MAIN");
  }
  trace_.add(std::move(line));
}

std::vector<std::string> RecordingServiceDelegate::linesStartingWith(const std::string& prefix) {
  std::vector<std::string> found;
  for (const std::string& line : trace_.entries()) {
    if (line.starts_with(prefix)) {
      found.push_back(line);
    }
  }
  return found;
}

bool RecordingServiceDelegate::waitFor(const std::string& prefix, size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + kThreadWaitDeadline;
  // Rescans all lines on each pass; a count that is already met returns true without waiting.
  while (linesStartingWith(prefix).size() < count) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    // Woken by the next line, whichever it is.
    (void)trace_.waitFor(trace_.entries().size() + 1);
  }
  return true;
}

}  // namespace doridoraz
