/*
 * Builds the call tests' harness. RecordingCallDelegate fills the members of a shared CallDelegate
 * with lambdas that append event lines to a trace. LogLines installs itself as the SDK logger's
 * delegate and collects the lines it is given. CallTest wires the engine kit, the conversation
 * host, the signaling tool and fake MQTT sessions together in SetUp and unwinds them in TearDown.
 * setUpKit and connectSignaling are optional steps a test takes after SetUp. Most readers first
 * drain the mock queue with env_.runUntilIdle(), then read back stored monitor records, published
 * envelopes, engine calls or delegate events.
 */
#include "testing/calls/call_test_support.h"

#include <algorithm>
#include <map>
#include <utility>

#include "bridge/VexoManager.h"
#include "calls/ConversationHost.h"
#include "engine/vexo_log.h"
#include "monitor/NMOCacheManager.h"
#include "monitor/NMOUtil.h"
#include "platform/aes.h"
#include "platform/base64.h"
#include "platform/dispatch.h"
#include "platform/user_defaults.h"
#include "signaling/RTCTool.h"
#include "testing/json_literal.h"

namespace doridoraz {

// --- RecordingCallDelegate.

RecordingCallDelegate::RecordingCallDelegate() {
  // Every lambda captures this, so the recorder must outlive any host still holding the shared
  // CallDelegate.
  CallDelegate& d = *delegate;
  d.onReceivingAudioCall = [this](const std::shared_ptr<Call>&) { record("onReceivingAudioCall"); };
  d.onReceivingVideoCall = [this](const std::shared_ptr<Call>&) { record("onReceivingVideoCall"); };
  // Both ring-tone members record the event first and then answer the bytes last given to setTone.
  d.ringtoneWithCaller = [this](const std::shared_ptr<Call>&) {
    record("ringtoneWithCaller");
    return tone();
  };
  d.ringtoneWithCallee = [this](const std::shared_ptr<Call>&) {
    record("ringtoneWithCallee");
    return tone();
  };
  d.onCallConnected = [this](const std::shared_ptr<Call>&) { record("onCallConnected"); };
  d.onCallRinging = [this](const std::shared_ptr<Call>&) { record("onCallRinging"); };
  d.onCallAnswered = [this](const std::shared_ptr<Call>&) { record("onCallAnswered"); };
  // The code and the message are joined with spaces: code 2000000 with message m records
  // "onCallStopped 2000000 m".
  d.onCallStopped_withCode_andMsg = [this](const std::shared_ptr<Call>&, int64_t code, const std::string& msg) {
    record("onCallStopped " + std::to_string(code) + " " + msg);
  };
  d.onPlayModeChanged_withMode = [this](const std::shared_ptr<Call>&, int64_t mode) {
    record("onPlayModeChanged " + std::to_string(mode));
  };
}

// Written under mu_ because tone() may read it from a delegate callback on another thread.
void RecordingCallDelegate::setTone(std::string bytes) {
  std::lock_guard<std::mutex> lock(mu_);
  tone_ = std::move(bytes);
}

// Five members can be emptied. The connected, ringing, answered and stopped events, and any
// unknown name, fail the current test instead of being ignored.
void RecordingCallDelegate::remove(const std::string& name) {
  CallDelegate& d = *delegate;
  if (name == "onReceivingAudioCall") {
    d.onReceivingAudioCall = nullptr;
  } else if (name == "onReceivingVideoCall") {
    d.onReceivingVideoCall = nullptr;
  } else if (name == "ringtoneWithCaller") {
    d.ringtoneWithCaller = nullptr;
  } else if (name == "ringtoneWithCallee") {
    d.ringtoneWithCallee = nullptr;
  } else if (name == "onPlayModeChanged") {
    // The event name, not the member name, selects onPlayModeChanged_withMode.
    d.onPlayModeChanged_withMode = nullptr;
  } else {
    ADD_FAILURE() << "no such member: " << name;
  }
}

void RecordingCallDelegate::record(std::string event) {
  // The thread is checked where the callback runs, so an event delivered off the main queue reads
  // as "[off main] onCallConnected".
  events_.add((isMainThread() ? "" : "[off main] ") + std::move(event));
}

std::string RecordingCallDelegate::tone() const {
  std::lock_guard<std::mutex> lock(mu_);
  return tone_;
}

// --- LogLines.

LogLines::LogLines() {
  // The lambda captures this, so the destructor detaches the delegate before lines_ is destroyed.
  delegate_->outputLogString = [this](const std::string& line) { lines_.add(line); };
  // The level is set on the process-wide logger and stays set after this object is gone; the
  // destructor resets only the delegate.
  NVLogger::shareInstance().setLogLevel(4);
  NVLogger::shareInstance().setDelegate(delegate_);
}

LogLines::~LogLines() { NVLogger::shareInstance().setDelegate(nullptr); }

bool LogLines::contains(const std::string& text) const { return count(text) > 0; }

// Counts substring matches over one snapshot of the lines; an empty text matches every line.
size_t LogLines::count(const std::string& text) const {
  const std::vector<std::string> all = lines();
  return static_cast<size_t>(
      std::count_if(all.begin(), all.end(), [&](const std::string& line) { return line.find(text) != line.npos; }));
}

// --- CallTest.

CallTest::CallTest()
    : kit_((VexoSetConsoleLogSwitch(false), VEXOEngineKit::getInstance())),
      token_(std::make_shared<NVToken>(parseJsonLiteral(R"({
          "tokenData": "T0K3N", "clientId": "client-1", "serverId": "server-1", "host": "127.0.0.1",
          "sdkClientPort": 8883, "conferenceTopic": "conf", "dataTopic": "data", "username": "alice"})"))) {}

// The engine source hands out engine_, so anything the kit builds later records into
// engine_.calls; the second function it is given does nothing.
void CallTest::SetUp() {
  MonitorServicesTest::SetUp();
  VexoManager::setNativeEngineSource({[this] { return &engine_; }, [] {}});
  // The host and the fake tool host are given the same token and "alice", so the façade and the
  // signaling tool agree on who is signed in.
  host_->setRtcId("alice");
  host_->setToken(token_);
  host_->setCallDelegate(callDelegate_.delegate);
  setConversationHost(host_);
  toolHost_->update([this](FakeRtcToolHost::State& state) {
    state.token = token_;
    state.rtcId = "alice";
  });
  RTCTool& tool = RTCTool::shareInstance();
  // The session factory is set before any transport exists, so the transport that connectSignaling
  // creates runs over sessions_, and published() can read it.
  tool.setSessionFactory(sessions_.factory());
  tool.setHost(toolHost_);
}

// The transport is disconnected, released and drained first, so no queued work reaches the kit or
// the host after they are cleared. The kit is destroyed only if setUpKit built it. The queue is
// drained a second time before the monitor services are torn down.
void CallTest::TearDown() {
  RTCTool& tool = RTCTool::shareInstance();
  tool.disconnectTransport();
  tool.releaseTransport();
  env_.runUntilIdle();
  if (kitSetUp_) {
    kit_->destroy();
  }
  VexoManager::setNativeEngineSource({});
  setConversationHost(nullptr);
  env_.runUntilIdle();
  MonitorServicesTest::TearDown();
}

// The kit is handed to the host only after sharedEngineWithOption_delegate. The queue is drained
// so the setup work finishes. engine_.calls is then cleared, so tests see only the calls caused by
// their own steps.
void CallTest::setUpKit() {
  VEXOEngineKitOptions options;
  options.serviceName = "norvel";
  options.userId = "";
  options.appKey = "appkey-1";
  options.deviceId = "alice";
  kit_->sharedEngineWithOption_delegate(options, kitDelegate_.delegate);
  kitSetUp_ = true;
  host_->setEngineKit(kit_);
  env_.runUntilIdle();
  engine_.calls.clear();
}

void CallTest::connectSignaling() {
  RTCTool& tool = RTCTool::shareInstance();
  // ASSERT_ here returns only from this helper, so a caller needs ASSERT_NO_FATAL_FAILURE to stop
  // its test on a failed connection.
  tool.initTransportWithParam_sessionId(*RTCTool::transportConnectParameter(token_.get()), "SDK-SESSION");
  env_.runUntilIdle();
  ASSERT_NE(nullptr, tool.mediaTransport());
  ASSERT_EQ(VEXOTransport::kStateRegistered, tool.mediaTransport()->state());
}

// Reads up to 1000 rows starting from id 0. A row whose content is not JSON becomes a record with
// empty fields.
std::vector<StoredRecord> CallTest::records() {
  env_.runUntilIdle();
  std::vector<StoredRecord> stored;
  for (const NMOMonitorRecord& row : NMOCacheManager::shareInstance()->getMonitorRecordsWithStartId_count(0, 1000)) {
    const Json::Value content = NMOUtil::jsonToDict(row.content).value_or(Json::Value());
    StoredRecord record;
    record.action = content["action"].asString();
    record.u = content["u"];
    record.apiLevel = content["apiLevel"];
    if (content["s"].isString() && !content["s"].asString().empty()) {
      auto cipher = base64Decode(content["s"].asString());
      // A base64 failure is carried into the same Expected type as the decryption, so one ok()
      // check covers both steps; either failure yields "<does not decrypt>" rather than failing
      // the test.
      auto plain =
          cipher.ok() ? aesCbcDecrypt(kTestAesKey, kTestAesIv, *cipher) : Expected<std::string>(cipher.result());
      record.security = plain.ok() ? parseJsonLiteral(*plain) : Json::Value("<does not decrypt>");
    }
    stored.push_back(std::move(record));
  }
  return stored;
}

std::vector<std::string> CallTest::actions() {
  std::vector<std::string> names;
  for (const StoredRecord& record : records()) {
    names.push_back(record.action);
  }
  return names;
}

std::vector<std::string> CallTest::engineCalls(const std::string& prefix) const {
  return engine_.calls.startingWith(prefix);
}

// Only the most recent fake session is read, so publishes on earlier sessions are not returned;
// with no session at all, the result is empty.
std::vector<Json::Value> CallTest::published() {
  env_.runUntilIdle();
  std::vector<Json::Value> envelopes;
  if (FakeMqttSession* session = sessions_.last()) {
    for (const auto& publish : session->publishes()) {
      envelopes.push_back(parseJsonLiteral(publish.payload));
    }
  }
  return envelopes;
}

// Ending goes through the call's own destroy path with a fixed code. Following raises the host's
// conversation generation by one and leaves the call untouched.
void CallTest::makeStale(Call& call, Staleness staleness) {
  if (staleness == Staleness::kEnded) {
    call.destroyCallWithErrorCode_errorMessage(2000099, "您已被挂断！");
  } else {
    host_->setConversationGeneration(host_->conversationGeneration() + 1);
  }
  env_.runUntilIdle();
}

// Counts of records, publishes, services, log lines and kit API calls are taken before the
// operation. Engine calls and delegate events are cleared, so they must stay empty afterwards.
// Only services appended after the snapshot are compared.
void CallTest::expectIgnored(const std::function<void()>& operation, const std::string& warning) {
  const size_t recordCount = records().size();
  const size_t publishCount = published().size();
  const size_t serviceCount = host_->services().size();
  const size_t lineCount = logs_.lines().size();
  const size_t kitCallCount = kitDelegate_.apiRecords.entries().size();
  engine_.calls.clear();
  callDelegate_.clear();
  operation();
  env_.runUntilIdle();
  EXPECT_EQ(std::vector<std::string>{}, engine_.calls.entries());
  EXPECT_EQ(kitCallCount, kitDelegate_.apiRecords.entries().size());
  const std::vector<std::string> services = host_->services();
  EXPECT_EQ(std::vector<std::string>{},
            std::vector<std::string>(services.begin() + static_cast<std::ptrdiff_t>(serviceCount), services.end()));
  EXPECT_EQ(std::vector<std::string>{}, callDelegate_.events());
  EXPECT_EQ(recordCount, records().size());
  EXPECT_EQ(publishCount, published().size());
  const std::vector<std::string> lines = logs_.lines();
  // With a warning, exactly one new line is allowed: 5 lines before means 6 after. That line must
  // be the last and must contain warning. ASSERT_ stops the check before back() when the count is
  // wrong.
  ASSERT_EQ(lineCount + (warning.empty() ? 0 : 1), lines.size());
  if (!warning.empty()) {
    EXPECT_NE(std::string::npos, lines.back().find(warning)) << lines.back();
  }
}

// Each call gets a fresh UUID as its session id. The same UUID is stored under "norvel_sid_str" in
// user defaults, and the result of that store is discarded.
void CallTest::fill(Call& call) {
  call.setDelegate(callDelegate_.delegate);
  const std::string sid = RTCTool::createUUID();
  call.setSid(sid);
  (void)UserDefaults::standard().setString("norvel_sid_str", sid);
}

// Internet calls get user callees, each tagged kCalleeNotAnswered. Any other type marks the call
// as telephone and gives each callee a number and the show number "show-<callee>". Only
// kCallTypePstn also gets a telephone UUID.
std::shared_ptr<Call> CallTest::outgoingCall(CallType type, const std::vector<std::string>& callees) {
  std::shared_ptr<Call> call = Call::create();
  fill(*call);
  call->setCallType(type);
  call->setIsPstnCall(type != kCallTypeInternet);
  call->setCallerParticipant(user("alice"));
  std::vector<Participant> participants;
  std::map<std::string, int64_t> tags;
  for (const std::string& callee : callees) {
    if (type == kCallTypeInternet) {
      participants.push_back(user(callee));
      tags[callee] = kCalleeNotAnswered;
    } else {
      participants.push_back(telephone(callee, "show-" + callee));
    }
  }
  if (type == kCallTypePstn) {
    call->setPstnUUID("PSTN-UUID");
  }
  if (type == kCallTypeInternet) {
    call->setCalleesRefuseTag(tags);
  }
  call->setCalleeParticipants(std::move(participants));
  host_->setCall(call);
  host_->setRtcState(3);
  return call;
}

// Marked as received with fixed channel and call ids, then moved to alerting through moveTo, so
// the state handler runs as it would for an arriving call.
std::shared_ptr<Call> CallTest::incomingCall(const Participant& caller) {
  std::shared_ptr<Call> call = Call::create();
  fill(*call);
  call->setIsReceived(true);
  call->setChannelId("chan-in");
  call->setCallId("call-in");
  call->setCallerParticipant(caller);
  host_->setCall(call);
  host_->setRtcState(3);
  moveTo(*call, kCallStateAlerting);
  return call;
}

// Drops both the host's pointer and the caller's; if the weak pointer still locks afterwards,
// something else holds the call.
std::weak_ptr<Call> CallTest::letGo(std::shared_ptr<Call>& call) {
  std::weak_ptr<Call> weak = call;
  host_->setCall(nullptr);
  call.reset();
  return weak;
}

// The handler runs with error code 0, an empty message and no monitor info.
void CallTest::moveTo(Call& call, CallState state) {
  call.setCallState(state);
  call.handleCallState_withErrorCode_errorMessage_monitorUserInfo(0, "", nullptr);
}

Participant CallTest::user(const std::string& rtcId) {
  Participant participant;
  participant.rtcId = rtcId;
  return participant;
}

Participant CallTest::telephone(const std::string& phoneNumber, const std::string& showNumber) {
  Participant participant;
  participant.isPstn = true;
  participant.phoneNumber = phoneNumber;
  participant.showNumber = showNumber;
  return participant;
}

}  // namespace doridoraz
