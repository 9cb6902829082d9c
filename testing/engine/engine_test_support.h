#pragma once

// What the engine's tests share: the deadline for outcomes of real threads, the process's thread count, the
// configuration the managers and the engine start from, the identity object that outgoing messages carry, a
// compression hook that hands the text on unchanged, a received text in the parsed form that the managers get, and
// recorders of text lines (engine log lines, handler calls) and of the messages that a signaling channel hands to the
// engine's event handler.

#include <json/reader.h>
#include <json/value.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/vexo_signaling_channel_config.h"
#include "platform/json_object_reader.h"
#include "testing/mock_vexo_native_engine_event_handler.h"

namespace doridoraz {

// Long enough for any thread under the sanitizers; only a failing test waits this long.
inline constexpr std::chrono::seconds kEngineTestDeadline{20};

// The threads of this process.
size_t processThreadCount();
// Waits until the process has count threads, as when those a test saw start have ended; false when
// kEngineTestDeadline passes first.
bool waitForProcessThreadCount(size_t count);

// The configuration the engine's tests start from. The network type and the version are left empty: each suite
// sets the ones its messages are checked with.
inline VexoSignalingChannelConfig engineTestConfig() {
  VexoSignalingChannelConfig config;
  config.appkey = "key-1";
  config.userId = "alice";
  config.deviceId = "dev-1";
  config.carriers = "carrier-1";
  config.model = "Model12,1";
  config.platform = "iOS";
  config.os = "iPhone OS";
  config.osVersion = "16.4";
  config.serviceName = "norvel";
  return config;
}

// The identity object that the messages of config carry ("userInfo", "callerUserInfo"): its nine texts, with
// networkType as the platform answers it when the message is sent.
inline Json::Value expectedIdentity(const VexoSignalingChannelConfig& config, const std::string& networkType) {
  Json::Value identity(Json::objectValue);
  identity["appkey"] = config.appkey;
  identity["userId"] = config.userId;
  identity["deviceId"] = config.deviceId;
  identity["carriers"] = config.carriers;
  identity["networkType"] = networkType;
  identity["model"] = config.model;
  identity["platform"] = config.platform;
  identity["os"] = config.os;
  identity["osVersion"] = config.osVersion;
  return identity;
}

// A received text as a manager meets it once the signaling channel has parsed it: the value the text holds, of any
// type (the channel hands on only objects with an "api", but a manager is tested against anything); null when the
// text is no JSON the engine reads.
inline Json::Value parsedMessage(std::string_view text) {
  Json::CharReaderBuilder builder;
  builder["stackLimit"] = 256;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Expected<Json::Value> value = readJsonValue(*reader, text);
  return value.ok() ? std::move(value).value() : Json::Value();
}

// A compression hook (VexoPlatformHooks::dataUseZLibCompressWithDataCpp) that hands the text on as it is, so that a
// test reads each outgoing message as the styled JSON the signaling channel wrote. The bytes stay valid until the
// same thread compresses again.
void passTextThrough(const std::string& text, const uint8_t*& bytes, int32_t& length);

// Lines of text added on any thread (engine log lines, handler calls), read and waited for on the test's thread.
class LineRecorder {
 public:
  void add(std::string line);
  void clear();

  std::vector<std::string> lines();
  // The lines that contain text, in order.
  std::vector<std::string> linesContaining(const std::string& text);
  size_t countContaining(const std::string& text);
  bool contains(const std::string& text) { return countContaining(text) > 0; }

  // Waits until at least count lines are there; false when the deadline passes first.
  bool waitForCount(size_t count);
  // Waits until at least count lines contain text; false when the deadline passes first.
  bool waitForContaining(const std::string& text, size_t count);

 private:
  size_t countContainingLocked(const std::string& text);

  std::mutex mu_;
  std::condition_variable changed_;
  // Guarded by mu_.
  std::vector<std::string> lines_;
};

// One message as the signaling channel handed it to the event handler.
struct SentSignalingMessage {
  std::string api;
  std::string channelId;
  std::string fansId;
  Json::Value message;  // parsed from the text the channel wrote
};

// Keeps every message that a signaling channel hands to a mock event handler, parsed from the text that the
// compression hook passed through (passTextThrough). Messages may be handed over on any thread.
class SentMessageRecorder {
 public:
  // Makes events' onSendingSignalingMessage record here by default. The recorder must outlive events' use of it.
  void recordFrom(MockVexoNativeEngineEventHandler& events);

  std::vector<SentSignalingMessage> messages();

 private:
  std::mutex mu_;
  // Guarded by mu_.
  std::vector<SentSignalingMessage> messages_;
};

// The network type that a test's platform hook answers (VexoPlatformHooks::vexoGetNetworkType); the test changes
// it while the engine runs. Any thread.
class SettableNetworkType {
 public:
  explicit SettableNetworkType(std::string type) : type_(std::move(type)) {}

  std::string get() {
    std::lock_guard<std::mutex> lock(mu_);
    return type_;
  }
  void set(std::string type) {
    std::lock_guard<std::mutex> lock(mu_);
    type_ = std::move(type);
  }
  // The hook; this object must outlive the hooks it is installed in.
  std::function<std::string()> hook() {
    return [this] { return get(); };
  }

 private:
  std::mutex mu_;
  // Guarded by mu_.
  std::string type_;
};

}  // namespace doridoraz
