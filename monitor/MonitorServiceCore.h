#pragma once

#include <json/value.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <source_location>
#include <string>

namespace doridoraz {

// What monitoring reads from the service core and how it writes its own log lines: the signed-in user, the partner,
// the current call's channel, whether the remote configuration has arrived, the SDK logger and the signaling tool's
// JSON writer. The service core installs its own; until then a stand-in answers as a library that nobody has signed
// in to. Implementations are called from any thread and must not block.
class MonitorServiceCore {
 public:
  // Levels of the SDK logger.
  static constexpr int64_t kLevelError = 0;
  static constexpr int64_t kLevelWarn = 1;
  static constexpr int64_t kLevelInfo = 2;
  static constexpr int64_t kLevelDebug = 3;
  static constexpr int64_t kLevelVerbose = 4;

  virtual ~MonitorServiceCore() = default;

  // The signed-in user's id; none when nobody is signed in.
  virtual std::optional<std::string> getRtcId() const = 0;
  // The partner id of the service.
  virtual int64_t getPartnerId() const = 0;
  // The channel id of the current call; none without a call.
  virtual std::optional<std::string> getChannelId() const = 0;
  // Whether the remote configuration answer has arrived.
  virtual bool isGetConfig() const = 0;
  // Writes one line through the SDK logger at level (0 error to 4 verbose).
  virtual void logLevel_withString(int64_t level, const std::string& text) = 0;
  // The dictionary as indented, multi-line JSON text; none when it cannot be written.
  virtual std::optional<std::string> jsonStringWithDictionary(const Json::Value& dictionary) = 0;
};

// The service core monitoring uses: the installed one, else the stand-in (no user, partner 0, no channel,
// configuration not arrived, log lines to the platform log, the platform's indented JSON). Any thread.
std::shared_ptr<MonitorServiceCore> monitorServiceCore();
// Installs core (null puts the stand-in back). Call before monitoring's first use. Any thread.
void installMonitorServiceCore(std::shared_ptr<MonitorServiceCore> core);

// Writes message through the SDK logger as "<unit> 第<line>行: <message>\n\n", the form of every SDK log line.
void monitorLog(int64_t level, const char* unit, const std::string& message,
                std::source_location where = std::source_location::current());

}  // namespace doridoraz
