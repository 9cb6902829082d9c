#pragma once

// Test support of the call tests: a recording call delegate, and a fixture with mock time, the real monitoring cache
// (records are read back as stored), the real engine kit over a recording native engine, the real signaling tool
// over fake MQTT sessions and a fake façade.

#include <json/value.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "calls/Call.h"
#include "calls/CallDelegate.h"
#include "signaling/NVLogger.h"
#include "signaling/NVToken.h"
#include "testing/bridge/VEXOEngineKit_test_support.h"
#include "testing/calls/staleness.h"
#include "testing/fake_conversation_host.h"
#include "testing/fake_mqtt_session.h"
#include "testing/fake_rtc_tool_host.h"
#include "testing/monitor/monitor_test_support.h"

namespace doridoraz {

// A host's call delegate that implements every member and records each event it hears, in order, as "<name>" or
// "<name> <arguments>" ("onCallStopped 2000000 您已主动挂断！", "onPlayModeChanged 3"), prefixed with "[off main] "
// when it did not come on the main queue. Both ring-tone questions answer tone(). Any thread.
class RecordingCallDelegate {
 public:
  RecordingCallDelegate();

  std::vector<std::string> events() const { return events_.entries(); }
  void clear() { events_.clear(); }
  // The events whose text starts with prefix.
  std::vector<std::string> eventsStartingWith(const std::string& prefix) const { return events_.startingWith(prefix); }
  void setTone(std::string bytes);
  // Empties the member named name (by its event name), as a delegate that does not implement it.
  void remove(const std::string& name);

  const std::shared_ptr<CallDelegate> delegate = std::make_shared<CallDelegate>();

 private:
  void record(std::string event);
  std::string tone() const;

  kittest::Trace events_;
  mutable std::mutex mu_;
  // Guarded by mu_.
  std::string tone_;
};

// Lines written through the SDK logger while a test runs. Any thread.
class LogLines {
 public:
  LogLines();
  ~LogLines();
  std::vector<std::string> lines() const { return lines_.entries(); }
  // Whether a line contains text.
  bool contains(const std::string& text) const;
  // How many lines contain text.
  size_t count(const std::string& text) const;

 private:
  kittest::Trace lines_;
  const std::shared_ptr<LoggerDelegate> delegate_ = std::make_shared<LoggerDelegate>();
};

// One monitor record as the cache stored it.
struct StoredRecord {
  std::string action;
  // The user part.
  Json::Value u;
  // The security part, decrypted; null when the record has none.
  Json::Value security;
  Json::Value apiLevel;
};

class CallTest : public MonitorServicesTest {
 protected:
  CallTest();
  void SetUp() override;
  void TearDown() override;

  // Sets the engine kit up over the recording engine and hands it to the façade.
  void setUpKit();
  // Connects the signaling tool over a fake session and lets it subscribe.
  void connectSignaling();
  // Runs until idle and returns the records stored so far, oldest first.
  std::vector<StoredRecord> records();
  std::vector<std::string> actions();
  // The native engine's calls whose text starts with prefix.
  std::vector<std::string> engineCalls(const std::string& prefix) const;
  // The envelopes published on the fake session so far.
  std::vector<Json::Value> published();

  // A call as the façade makes it: the delegate, a session id (kept under "norvel_sid_str" too), the caller (the
  // signed-in "alice") and the callees. Telephone calls get a telephone UUID and a callee with numbers.
  std::shared_ptr<Call> outgoingCall(CallType type, const std::vector<std::string>& callees);
  // An incoming call from caller in state 1 handled, not yet run on the main queue.
  std::shared_ptr<Call> incomingCall(const Participant& caller);
  // Fills call as the façade fills a call that it creates.
  void fill(Call& call);
  // setCallState then the state handler, as the façade does.
  static void moveTo(Call& call, CallState state);
  // The façade and the test let go of call; what is left to tell whether anything else still holds it.
  std::weak_ptr<Call> letGo(std::shared_ptr<Call>& call);
  // Ends call, or has the façade begin a newer conversation, and runs until idle.
  void makeStale(Call& call, Staleness staleness);
  // Runs operation, then runs until idle, and expects it to have reached nothing: no engine or engine kit call, no
  // service of the façade, no host event, no record, no message published, no log line but one with warning (none
  // when warning is empty).
  void expectIgnored(const std::function<void()>& operation, const std::string& warning);

  static Participant user(const std::string& rtcId);
  static Participant telephone(const std::string& phoneNumber, const std::string& showNumber);

  kittest::RecordingNativeEngine engine_;
  kittest::RecordingDelegate kitDelegate_;
  VEXOEngineKit* const kit_;
  const std::shared_ptr<FakeConversationHost> host_ = std::make_shared<FakeConversationHost>();
  RecordingCallDelegate callDelegate_;
  LogLines logs_;

  FakeMqttSessionFactory sessions_;
  const std::shared_ptr<FakeRtcToolHost> toolHost_ = std::make_shared<FakeRtcToolHost>();
  const std::shared_ptr<NVToken> token_;

 private:
  bool kitSetUp_ = false;
};

}  // namespace doridoraz
