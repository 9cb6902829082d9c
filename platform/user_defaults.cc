#include "platform/user_defaults.h"

#include <json/reader.h>
#include <json/writer.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <utility>

#include "platform/json_object_reader.h"
#include "platform/poll_loop_queue.h"

namespace doridoraz {

namespace {

// One thread writes the files of the stores made without a queue of their own. Never destroyed: a store may write at
// exit.
std::shared_ptr<TaskQueue> userDefaultsFileQueue() {
  static auto* const queue = new std::shared_ptr<TaskQueue>(std::make_shared<PollLoopQueue>("user-defaults"));
  return *queue;
}

}  // namespace

std::optional<Json::Value> UserDefaults::valuesFromText(std::string_view text) {
  Json::CharReaderBuilder builder;
  builder["failIfExtra"] = true;
  builder["allowSpecialFloats"] = true;
  builder["collectComments"] = false;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  // The store's own file: it holds what the store was given to keep, however many values that is (a bound here would
  // read a large store as empty, and the next write would lose it).
  return readJsonObject(*reader, text, kAnyNumberOfJsonValues);
}

std::string UserDefaults::textOf(const Json::Value& values) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "  ";
  builder["emitUTF8"] = true;
  // NaN and the infinities are written as NaN and Infinity, which the reader above takes back.
  builder["useSpecialFloats"] = true;
  return Json::writeString(builder, values);
}

std::optional<std::string> UserDefaults::stringOf(const Json::Value& value) {
  return value.isString() ? std::optional<std::string>(value.asString()) : std::nullopt;
}

int64_t UserDefaults::integerOf(const Json::Value& value) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  switch (value.type()) {
    case Json::intValue:
      return value.asInt64();
    case Json::uintValue:
      return value.asUInt64() > static_cast<uint64_t>(kMax) ? kMax : static_cast<int64_t>(value.asUInt64());
    case Json::realValue: {
      double number = value.asDouble();
      if (std::isnan(number)) {
        return 0;
      }
      // 2^63 is exactly representable; anything at or beyond it is clamped.
      if (number >= 9223372036854775808.0) {
        return kMax;
      }
      return number <= static_cast<double>(kMin) ? kMin : static_cast<int64_t>(number);
    }
    case Json::booleanValue:
      return value.asBool() ? 1 : 0;
    default:
      return 0;
  }
}

double UserDefaults::doubleOf(const Json::Value& value) {
  if (!(value.isNumeric() || value.isBool())) {
    return 0.0;
  }
  return value.isBool() ? (value.asBool() ? 1.0 : 0.0) : value.asDouble();
}

bool UserDefaults::boolOf(const Json::Value& value) {
  if (value.isBool()) {
    return value.asBool();
  }
  // Any number but 0.
  return value.isNumeric() && value.asDouble() != 0.0;
}

UserDefaults& UserDefaults::standard() {
  // Never destroyed: threads may still read it while the process exits. A normal exit writes what waits.
  static UserDefaults* const instance = [] {
    auto* defaults = new UserDefaults(StorePath(StorePath::Folder::kLibrary, "user-defaults.json"));
    std::atexit([] { standard().synchronize(); });
    return defaults;
  }();
  return *instance;
}

UserDefaults::UserDefaults(std::string path, std::shared_ptr<TaskQueue> fileQueue, WriteFailureLog::LogLine log)
    : UserDefaults(StorePath(std::move(path)), std::move(fileQueue), std::move(log)) {}

UserDefaults::UserDefaults(StorePath path, std::shared_ptr<TaskQueue> fileQueue, WriteFailureLog::LogLine log)
    : log_(WriteFailureLog::orPlatformLog(std::move(log))),
      logSubject_("user defaults " + path.name()),
      file_(std::move(path), fileQueue ? std::move(fileQueue) : userDefaultsFileQueue(),
            std::numeric_limits<size_t>::max(), std::make_shared<WriteFailureLog>(logSubject_, log_)) {}

UserDefaults::~UserDefaults() = default;

// mu_ held and the file read when it can be; a failed read is logged once mu_ is released.
class UserDefaults::LoadedLock {
 public:
  explicit LoadedLock(const UserDefaults& store) : store_(store), lock_(store.mu_), readFailure_(store.loadLocked()) {}
  ~LoadedLock() {
    lock_.unlock();
    if (readFailure_) {
      store_.log_(store_.logSubject_ + ": " + readFailure_->message());
    }
  }
  LoadedLock(const LoadedLock&) = delete;
  LoadedLock& operator=(const LoadedLock&) = delete;

 private:
  const UserDefaults& store_;
  std::unique_lock<std::mutex> lock_;
  const std::optional<Result> readFailure_;
};

std::optional<Result> UserDefaults::loadLocked() const {
  if (loaded_) {
    return std::nullopt;
  }
  Expected<std::string> text = file_.read();
  // ENOTDIR: a path that cannot hold the file, so there is none.
  if (!text.ok() && text.result().code() != ENOENT && text.result().code() != ENOTDIR) {
    // The file may hold values still: writing the store's would lose them ("ulimit -n" lost the signed-in user).
    if (std::exchange(readFailureTold_, true)) {
      return std::nullopt;
    }
    return Result::failure(text.result().code(),
                           text.result().message() + "; the file is kept, and read again before it is written");
  }
  loaded_ = true;
  readFailureTold_ = false;
  std::optional<Json::Value> stored = text.ok() ? valuesFromText(*text) : std::nullopt;
  Json::Value values = stored ? std::move(*stored) : Json::Value(Json::objectValue);
  for (auto& [key, value] : changesBeforeRead_) {
    if (value) {
      values[key] = std::move(*value);
    } else {
      values.removeMember(key);
    }
  }
  values_ = std::move(values);
  if (!std::exchange(changesBeforeRead_, {}).empty()) {
    saveLocked();
  }
  return std::nullopt;
}

void UserDefaults::changedLocked(const std::string& key, std::optional<Json::Value> value) {
  if (loaded_) {
    saveLocked();
  } else {
    changesBeforeRead_[key] = std::move(value);
  }
}

void UserDefaults::saveLocked() const {
  // The values as they are now; the writer turns the latest of them into text.
  file_.write([values = values_]() -> Expected<std::string> { return textOf(values); });
}

void UserDefaults::synchronize() {
  { LoadedLock lock(*this); }
  file_.flush();
}

std::optional<Json::Value> UserDefaults::objectForKey(const std::string& key) const {
  LoadedLock lock(*this);
  // A write that failed for a passing reason (a removal at sign-out among them) is tried again now that the store is
  // in use, at most once per wait.
  file_.applyFailedChangeSoon();
  // A file taken away while the store is in use (a cleaner of the temporary folder) is written again with the values
  // held, the queue looking at most once per interval.
  file_.writeAgainIfRemovedSoon();
  const Json::Value* value = values_.find(key.data(), key.data() + key.size());
  if (value == nullptr) {
    return std::nullopt;
  }
  return *value;
}

std::optional<std::string> UserDefaults::stringForKey(const std::string& key) const {
  auto value = objectForKey(key);
  return value ? stringOf(*value) : std::nullopt;
}

int64_t UserDefaults::integerForKey(const std::string& key) const {
  auto value = objectForKey(key);
  return value ? integerOf(*value) : 0;
}

double UserDefaults::doubleForKey(const std::string& key) const {
  auto value = objectForKey(key);
  return value ? doubleOf(*value) : 0.0;
}

bool UserDefaults::boolForKey(const std::string& key) const {
  auto value = objectForKey(key);
  return value ? boolOf(*value) : false;
}

void UserDefaults::setObject(const std::string& key, const Json::Value& value) {
  if (value.isNull()) {
    removeObjectForKey(key);
    return;
  }
  LoadedLock lock(*this);
  values_[key] = value;
  changedLocked(key, value);
}

void UserDefaults::setString(const std::string& key, const std::string& value) { setObject(key, Json::Value(value)); }

void UserDefaults::setInteger(const std::string& key, int64_t value) {
  setObject(key, Json::Value(Json::Int64{value}));
}

void UserDefaults::setDouble(const std::string& key, double value) { setObject(key, Json::Value(value)); }

void UserDefaults::setBool(const std::string& key, bool value) { setObject(key, Json::Value(value)); }

void UserDefaults::removeObjectForKey(const std::string& key) {
  LoadedLock lock(*this);
  // Before the file is read, the key may be in it.
  if (loaded_ && values_.find(key.data(), key.data() + key.size()) == nullptr) {
    return;
  }
  values_.removeMember(key);
  changedLocked(key, std::nullopt);
}

}  // namespace doridoraz
