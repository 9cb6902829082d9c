#include "signaling/NVLogger.h"

#include <utility>

#include "platform/dispatch.h"
#include "platform/thread_description.h"
#include "signaling/ServiceLogStore.h"

namespace doridoraz {

namespace {

// The wrapping of each level, around the text and the thread.
constexpr std::string_view kLevelTips[] = {"errorTips:", "warnTips:", "infoTips:", "debugTips:", "verboseTips:"};

bool isStoredLevel(int64_t level) { return level >= kLogError && level <= kLogVerbose; }

void storeLine(ServiceLogStore& store, int64_t level, const std::string& line) {
  switch (level) {
    case kLogError:
      (void)store.errorLogger_secDic(line, nullptr);
      return;
    case kLogWarn:
      (void)store.warnLogger_secDic(line, nullptr);
      return;
    case kLogInfo:
      (void)store.infoLogger_secDic(line, nullptr);
      return;
    case kLogDebug:
      (void)store.debugLogger_secDic(line, nullptr);
      return;
    default:
      (void)store.verboseLogger_secDic(line, nullptr);
      return;
  }
}

std::string_view fileName(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

NVLogger& NVLogger::shareInstance() {
  // Never destroyed: any thread may log while the process exits.
  static NVLogger* const instance = new NVLogger();
  return *instance;
}

std::string NVLogger::wrappedLine(int64_t level, const std::string& text, const std::string& thread) {
  if (!isStoredLevel(level)) {
    return text;
  }
  constexpr std::string_view kThreadTip = ",threadId=";
  // Made at its size at once: a long line grown by doubling would ask the allocator for twice the bytes.
  std::string line;
  line.reserve(kLevelTips[level].size() + text.size() + kThreadTip.size() + thread.size());
  line.append(kLevelTips[level]).append(text).append(kThreadTip).append(thread);
  return line;
}

bool NVLogger::delegateReceives(int64_t logLevel, int64_t level) {
  const auto line = static_cast<uint64_t>(level);
  switch (logLevel) {
    case 0:
    case 1:
    case 2:
      return line <= static_cast<uint64_t>(logLevel);
    case 3:
      return line != 4;
    default:
      return true;
  }
}

void NVLogger::logLevel_withString(int64_t level, const std::string& text) {
  const bool stored = isStoredLevel(level);
  std::string line = stored ? wrappedLine(level, text, currentThreadDescription()) : text;
  // The host's delegate hears the line before it is queued for the store; the store works asynchronously anyway.
  if (!logOff_.load() && delegateReceives(logLevel_.load(), level)) {
    if (auto delegate = delegate_.load().lock(); delegate && delegate->outputLogString) {
      delegate->outputLogString(line);
    }
  }
  // Without a store (before the façade has set monitoring up) there is nothing to hand the line to.
  if (!stored || !serviceLogStore()) {
    return;
  }
  bool start = false;
  {
    std::lock_guard<std::mutex> lock(waitingMu_);
    waiting_.push_back(StoredLine{level, std::move(line)});
    start = !std::exchange(storing_, true);
  }
  if (start) {
    globalQueue().async([this, ticket = std::make_shared<HandOffTicket>(this)] {
      ticket->ran = true;
      storeWaitingLines();
    });
  }
}

NVLogger::HandOffTicket::~HandOffTicket() {
  if (!ran) {
    // The pool dropped the hand-off unrun (it was stopping): the next line starts another.
    std::lock_guard<std::mutex> lock(logger->waitingMu_);
    logger->storing_ = false;
  }
}

void NVLogger::storeWaitingLines() {
  std::vector<StoredLine> lines;
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(waitingMu_);
      if (waiting_.empty()) {
        storing_ = false;
        return;
      }
      lines.clear();
      lines.swap(waiting_);
    }
    std::shared_ptr<ServiceLogStore> store = serviceLogStore();
    for (const auto& stored : lines) {
      // The threshold is read when the hand-off runs, not when the line was logged.
      if (store && logLevel_.load() <= stored.level) {
        storeLine(*store, stored.level, stored.line);
      }
    }
  }
}

void nvLog(int64_t level, std::string_view message, std::source_location where) {
  constexpr std::string_view kLineMark = " 第";
  constexpr std::string_view kTextMark = "行: ";
  constexpr std::string_view kEnd = "\n\n";
  const std::string_view file = fileName(where.file_name());
  const std::string line = std::to_string(where.line());
  std::string text;
  text.reserve(file.size() + kLineMark.size() + line.size() + kTextMark.size() + message.size() + kEnd.size());
  text.append(file).append(kLineMark).append(line).append(kTextMark).append(message).append(kEnd);
  NVLogger::shareInstance().logLevel_withString(level, text);
}

}  // namespace doridoraz
