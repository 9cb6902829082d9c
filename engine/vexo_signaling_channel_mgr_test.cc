/*
 * Tests the signaling channel along its two roads. Sent messages are checked by capturing what the
 * mock event handler receives and inflating the bytes with zlib; received messages are checked
 * through RecordingManager handlers. The fixture installs platform hooks that record compression
 * and analytics calls under one mutex, so tests that send from several threads can read the
 * records afterwards, and its destructor removes the hooks. Mock time drives the clock, which
 * keeps sequence ids and the repeat window predictable. The receive fixture registers two managers
 * in a fixed order, and the last tests cover the live-channel record that the push entry uses,
 * including a deletion while another thread is delivering.
 */
#include "engine/vexo_signaling_channel_mgr.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <json/reader.h>
#include <zlib.h>

#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "engine/vexo_log.h"
#include "engine/vexo_platform.h"
#include "engine/vexo_signaling_channel_mgr_handler.h"
#include "testing/engine/engine_test_support.h"
#include "testing/mock_time.h"
#include "testing/mock_vexo_native_engine_event_handler.h"

namespace doridoraz {
namespace {

using namespace std::chrono_literals;
using testing::_;
using testing::NiceMock;

// A zlib compressor for the hook, standing in for the bridge's codec.
void compressForTest(const std::string& text, const uint8_t*& bytes, int32_t& length) {
  // The buffer is thread_local, so the pointer handed back through bytes stays valid after return
  // until the same thread compresses again, and concurrent senders each get their own buffer.
  thread_local std::vector<uint8_t> out;
  // compressBound is the largest size compress2 can produce for this input, so the buffer is never
  // overrun; compress2 then lowers size to the real compressed length.
  uLongf size = compressBound(text.size());
  out.resize(size);
  // On failure bytes and length keep whatever the caller set, which the channel sees as
  // compression giving nothing.
  if (compress2(out.data(), &size, reinterpret_cast<const Bytef*>(text.data()), text.size(), 9) != Z_OK) {
    return;
  }
  bytes = out.data();
  length = static_cast<int32_t>(size);
}

std::string inflateForTest(const std::string& bytes) {
  // The output buffer is 1 MiB; a message that inflates to more makes uncompress fail, and the
  // EXPECT reports it.
  std::vector<uint8_t> out(1 << 20);
  uLongf size = out.size();
  EXPECT_EQ(Z_OK, uncompress(out.data(), &size, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
  // size now holds the inflated length, so only the bytes actually written become the string.
  return std::string(out.begin(), out.begin() + static_cast<long>(size));
}

// One call to onSendingSignalingMessage; the bytes are copied into a string because the data
// pointer is only used during the call.
struct HandOff {
  std::string api, channelId, seqId, fansId, bytes;
};

// One record from sendVexoAPIQEData: user id, device id, channel id and the record text.
struct ApiRecord {
  std::string uid, did, cid, prm;
  bool operator==(const ApiRecord&) const = default;
};

// One record from sendVexoHuboQEData; the tests show the device-id slot carrying the message's
// source tag.
struct HuboRecord {
  std::string uid, did, cid;
  bool issd;
  bool operator==(const HuboRecord&) const = default;
};

// A manager that keeps what it receives, and where the channel had it.
class RecordingManager final : public VexoSignalingChannelMgrHandler {
 public:
  void onReceiveMessage(const Json::Value& message) override {
    received.push_back(message);
    // Only the address is kept, so tests can compare it to show that every handler was given the
    // same object; it is never dereferenced after the call.
    handedAt.push_back(&message);
    // Lets a test act from inside a delivery, for example to change the handler list or to record
    // the order of calls.
    if (onReceive) {
      onReceive();
    }
  }
  std::vector<Json::Value> received;
  std::vector<const Json::Value*> handedAt;
  std::function<void()> onReceive;
};

class VexoSignalingChannelMgrTest : public testing::Test {
 protected:
  // Turns console logging off, installs the recording hooks and makes the mock record every sent
  // message by default.
  VexoSignalingChannelMgrTest() {
    VexoSetConsoleLogSwitch(false);
    // The hooks are installed before any channel exists, so every channel a test makes compresses
    // and files its records through them.
    VexoPlatform::install(recordingHooks());
    ON_CALL(events_, onSendingSignalingMessage(_, _, _, _, _, _))
        .WillByDefault([this](const std::string& api, const std::string& channelId, const std::string& seqId,
                              const std::string& fansId, const uint8_t* data, int length) {
          // The lock is needed because ConcurrentSendersNeverShareACounter reaches this handler
          // from eight threads at once.
          std::lock_guard<std::mutex> lock(mu_);
          handOffs_.push_back({api, channelId, seqId, fansId, std::string(data, data + length)});
        });
  }
  // Installing empty hooks removes the fixture's hooks, so the next test starts without them.
  ~VexoSignalingChannelMgrTest() override { VexoPlatform::install({}); }

  VexoPlatformHooks recordingHooks() {
    VexoPlatformHooks hooks;
    hooks.dataUseZLibCompressWithDataCpp = compressForTest;
    hooks.sendVexoAPIQEData = [this](const std::string& uid, const std::string& did, const std::string& cid,
                                     const std::string& prm) {
      std::lock_guard<std::mutex> lock(mu_);
      apiRecords_.push_back({uid, did, cid, prm});
    };
    hooks.sendVexoHuboQEData = [this](const std::string& uid, const std::string& did, const std::string& cid,
                                      bool issd) {
      std::lock_guard<std::mutex> lock(mu_);
      huboRecords_.push_back({uid, did, cid, issd});
    };
    return hooks;
  }

  // Returns a copy taken under the lock, so callers can walk it without holding mu_.
  std::vector<HandOff> handOffs() {
    std::lock_guard<std::mutex> lock(mu_);
    return handOffs_;
  }

  // A full userInfo object; the first test checks that it comes back unchanged after compression
  // and inflation.
  static Json::Value identity() {
    Json::Value info;
    info["appkey"] = "key";
    info["userId"] = "alice";
    info["deviceId"] = "dev-1";
    info["carriers"] = "china_mobile";
    info["networkType"] = "WiFi";
    info["model"] = "Model12,1";
    info["platform"] = "iOS";
    info["os"] = "iPhone OS";
    info["osVersion"] = "16.1";
    return info;
  }

  // The envelope the channel reads: "api" at the top level, with the payload, including any
  // channelId, under "data".
  static Json::Value message(const std::string& api, const Json::Value& data) {
    Json::Value root;
    root["api"] = api;
    root["data"] = data;
    root["serviceName"] = "norvel";
    root["sdkVersion"] = "2.0.4";
    return root;
  }

  // Its channelId "c1" becomes the hand-off's channel id and the analytics record's channel id.
  static Json::Value joinChannel() {
    Json::Value data;
    data["channelId"] = "c1";
    data["userInfo"] = identity();
    return message("joinChannel", data);
  }

  // Mock time comes first: the channel reads its clock.
  MockTimeEnvironment env_;
  // NiceMock keeps calls the test does not expect from producing warnings; the ON_CALL in the
  // constructor does the recording.
  NiceMock<MockVexoNativeEngineEventHandler> events_;
  // Guards what the hooks and the event handler record, since senders may run on several threads.
  std::mutex mu_;
  std::vector<HandOff> handOffs_;
  std::vector<ApiRecord> apiRecords_;
  std::vector<HuboRecord> huboRecords_;
};

// The counter starts at zero and the first send makes it 1, so the id is the start time followed
// by "1".
TEST_F(VexoSignalingChannelMgrTest, SentMessageInflatesToTheStampedStyledJson) {
  VexoSignalingChannelMgr channel(&events_);
  ASSERT_EQ(0, channel.init("lvcslsh3", "dev-1", "alice"));
  Json::Value sent = joinChannel();
  EXPECT_EQ(VexoSignalingChannelMgr::kSent, channel.sendMessage(sent));

  // Worked example: with a start of 1000 ms the id would be "10001". The target user is empty
  // because joinChannel carries neither calleeUserInfo nor kickUserInfo.
  const std::string seqId = std::to_string(ManualClock::kDefaultStartMs) + "1";
  EXPECT_EQ(seqId, sent["seqId"].asString());
  const auto handed = handOffs();
  ASSERT_EQ(1u, handed.size());
  EXPECT_EQ("joinChannel", handed[0].api);
  EXPECT_EQ("c1", handed[0].channelId);
  EXPECT_EQ(seqId, handed[0].seqId);
  EXPECT_EQ("", handed[0].fansId);

  const std::string text = inflateForTest(handed[0].bytes);
  // The expected text is taken from sent after the call, because sendMessage writes seqId into it,
  // so the id must appear in the compressed text.
  EXPECT_EQ(sent.toStyledString(), text);
  Json::Value parsed;
  ASSERT_TRUE(Json::Reader().parse(text, parsed));
  EXPECT_EQ("joinChannel", parsed["api"].asString());
  EXPECT_EQ(seqId, parsed["seqId"].asString());
  EXPECT_EQ("norvel", parsed["serviceName"].asString());
  EXPECT_EQ("2.0.4", parsed["sdkVersion"].asString());
  EXPECT_EQ(identity(), parsed["data"]["userInfo"]);
  // apiRecords_ is read without the lock because sendMessage files the record synchronously on
  // this thread; the user and device ids come from init and the channel id from data.
  EXPECT_EQ(std::vector<ApiRecord>({{"alice", "dev-1", "c1", "VexoSignalingChannelMgr sendMessage joinChannel"}}),
            apiRecords_);
}

TEST_F(VexoSignalingChannelMgrTest, SentTextIsExactlyWhatTheStyledWriterWrites) {
  const char* bodies[] = {
      R"({"sdp": {"type": "offer", "sdp": "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\n"}, "candidates": []})",
      R"({"channelId": "c1", "list": [1, 2.5, -3, true, null, "x"], "nested": {"deep": [{"a": {}}, []]}})",
      (R"({"text": "\u4e2d\u56fd \u0001 \"quoted\" \\ tab\t", "big": 18446744073709551615,)"
       R"( "neg": -9223372036854775808})"),  // one element, in two pieces
  };
  VexoSignalingChannelMgr channel(&events_);
  std::vector<std::string> expected;
  for (const char* body : bodies) {
    Json::Value data;
    ASSERT_TRUE(Json::Reader().parse(body, data));
    Json::Value sent = message("sdpCandidate", data);
    // sendMessage stamps sent in place, so the expected text has to be written only after the
    // call.
    channel.sendMessage(sent);
    expected.push_back(sent.toStyledString());
  }
  Json::Value commented = joinChannel();
  // The expected text comes from the same toStyledString call, so the test holds whatever the
  // styled writer does with a comment attached to the root.
  commented.setComment(std::string("// first"), Json::commentBefore);
  channel.sendMessage(commented);
  expected.push_back(commented.toStyledString());

  const auto handed = handOffs();
  ASSERT_EQ(expected.size(), handed.size());
  for (size_t i = 0; i < handed.size(); ++i) {
    EXPECT_EQ(expected[i], inflateForTest(handed[i].bytes));
  }
}

TEST_F(VexoSignalingChannelMgrTest, SequenceIdIsWallClockMillisecondsThenTheCounter) {
  VexoSignalingChannelMgr channel(&events_);
  Json::Value sent = joinChannel();
  // The sender's own seqId is overwritten on every send.
  sent["seqId"] = "chosen by the sender";
  for (int i = 0; i < 3; ++i) {
    channel.sendMessage(sent);
  }
  // The clock moves but the counter does not reset: the fourth id is the later time followed by
  // "4".
  env_.fastForwardBy(1500ms);
  channel.sendMessage(sent);
  const std::string start = std::to_string(ManualClock::kDefaultStartMs);
  const std::string later = std::to_string(ManualClock::kDefaultStartMs + 1500);
  std::vector<std::string> seqIds;
  for (const auto& handOff : handOffs()) {
    seqIds.push_back(handOff.seqId);
  }
  EXPECT_EQ(std::vector<std::string>({start + "1", start + "2", start + "3", later + "4"}), seqIds);
}

// call and cancelCall target calleeUserInfo.userId, while kick targets kickUserInfo.userId even
// when a callee is also present. answer targets nobody, and a missing object, a string in place of
// an object or a non-text userId all give an empty target.
TEST_F(VexoSignalingChannelMgrTest, TargetUserIsTheCalleeOrTheKickedUser) {
  struct Case {
    const char* api;
    const char* data;
    const char* fansId;
  };
  const Case cases[] = {
      {"call", R"({"channelId": "c", "calleeUserInfo": {"userId": "bob"}})", "bob"},
      {"cancelCall", R"({"calleeUserInfo": {"userId": "bob"}})", "bob"},
      {"kick", R"({"kickUserInfo": {"userId": "eve"}, "calleeUserInfo": {"userId": "bob"}})", "eve"},
      {"answer", R"({"calleeUserInfo": {"userId": "bob"}})", ""},
      {"call", R"({})", ""},
      {"call", R"({"calleeUserInfo": "bob"})", ""},
      {"kick", R"({"kickUserInfo": {"userId": ["eve"]}})", ""},
  };
  VexoSignalingChannelMgr channel(&events_);
  for (const auto& c : cases) {
    Json::Value data;
    ASSERT_TRUE(Json::Reader().parse(c.data, data));
    Json::Value sent = message(c.api, data);
    EXPECT_EQ(VexoSignalingChannelMgr::kSent, channel.sendMessage(sent));
  }
  const auto handed = handOffs();
  // Each of the seven cases hands off once, in order, because every send runs on this thread.
  ASSERT_EQ(std::size(cases), handed.size());
  for (size_t i = 0; i < handed.size(); ++i) {
    SCOPED_TRACE(cases[i].data);
    EXPECT_EQ(cases[i].api, handed[i].api);
    EXPECT_EQ(cases[i].fansId, handed[i].fansId);
  }
}

// changeUserId replaces the user id in later records while the device id from init stays. Only
// answer appends the callId to its text, and queryChannelUserList and reportTestSpeed file no
// record.
TEST_F(VexoSignalingChannelMgrTest, SentApisFileTheirAnalyticsRecords) {
  VexoSignalingChannelMgr channel(&events_);
  channel.init("lvcslsh3", "dev-1", "alice");
  channel.changeUserId("alice2");
  const std::pair<const char*, const char*> cases[] = {
      {"answer", "VexoSignalingChannelMgr sendMessage answer callId: call-9"},
      {"cancelCall", "VexoSignalingChannelMgr sendMessage cancelCall"},
      {"call", "VexoSignalingChannelMgr sendMessage call"},
      {"leaveChannel", "VexoSignalingChannelMgr sendMessage leaveChannel"},
      {"sdpCandidate", "VexoSignalingChannelMgr sendMessage sdpCandidate"},
      {"sdp", "VexoSignalingChannelMgr sendMessage sdp"},
      {"candidate", "VexoSignalingChannelMgr sendMessage candidate"},
      {"kick", "VexoSignalingChannelMgr sendMessage kick"},
      {"queryChannelUserList", nullptr},
      {"reportTestSpeed", nullptr},
  };
  for (const auto& [api, text] : cases) {
    SCOPED_TRACE(api);
    // Cleared for each case, so each check sees only that send's record.
    apiRecords_.clear();
    Json::Value data;
    data["channelId"] = "c7";
    data["callId"] = "call-9";
    Json::Value sent = message(api, data);
    channel.sendMessage(sent);
    if (text == nullptr) {
      EXPECT_TRUE(apiRecords_.empty());
    } else {
      EXPECT_EQ(std::vector<ApiRecord>({{"alice2", "dev-1", "c7", text}}), apiRecords_);
    }
  }
}

// Two ways to fail compression: a hook that leaves bytes unset, and empty hooks with no compressor
// at all. The failing hooks still record analytics, so the empty list shows that no record is
// filed when compression fails.
TEST_F(VexoSignalingChannelMgrTest, FailedCompressionIsNotHandedOn) {
  VexoPlatformHooks failing = recordingHooks();
  failing.dataUseZLibCompressWithDataCpp = [](const std::string&, const uint8_t*&, int32_t&) {};
  for (const VexoPlatformHooks& hooks : {failing, VexoPlatformHooks{}}) {
    // Replaces the fixture's hooks for the rest of the test; the fixture's destructor clears them.
    VexoPlatform::install(hooks);
    VexoSignalingChannelMgr channel(&events_);
    // Set for each channel, so each iteration checks its own send.
    EXPECT_CALL(events_, onSendingSignalingMessage(_, _, _, _, _, _)).Times(0);
    Json::Value sent = joinChannel();
    EXPECT_EQ(VexoSignalingChannelMgr::kNotSent, channel.sendMessage(sent));
    EXPECT_TRUE(apiRecords_.empty());
  }
}

TEST_F(VexoSignalingChannelMgrTest, MessageThatIsNotAnObjectIsRefused) {
  VexoSignalingChannelMgr channel(&events_);
  Json::Value list(Json::arrayValue);
  list.append("joinChannel");
  // Arrays and plain strings are refused with kNotSent, and nothing reaches the event handler.
  EXPECT_EQ(VexoSignalingChannelMgr::kNotSent, channel.sendMessage(list));
  Json::Value text("joinChannel");
  EXPECT_EQ(VexoSignalingChannelMgr::kNotSent, channel.sendMessage(text));
  EXPECT_TRUE(handOffs().empty());
}

TEST_F(VexoSignalingChannelMgrTest, WithoutAnEventHandlerTheMessageStillCounts) {
  VexoSignalingChannelMgr channel(nullptr);
  Json::Value first = joinChannel();
  EXPECT_EQ(VexoSignalingChannelMgr::kSent, channel.sendMessage(first));
  Json::Value second = joinChannel();
  channel.sendMessage(second);
  // Even with no handler, the first send advanced the counter, so the second id ends in "2".
  EXPECT_EQ(std::to_string(ManualClock::kDefaultStartMs) + "2", second["seqId"].asString());
}

// 800 sends spread over 8 threads must give 800 distinct ids. Since the clock never moves, every
// id is the start time followed by the counter, and the presence of the id ending in 800 shows the
// counter advanced exactly once per send.
TEST_F(VexoSignalingChannelMgrTest, ConcurrentSendersNeverShareACounter) {
  VexoSignalingChannelMgr channel(&events_);
  constexpr int kThreads = 8;
  constexpr int kEach = 100;
  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t) {
    senders.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) {
        Json::Value sent = joinChannel();
        channel.sendMessage(sent);
      }
    });
  }
  for (auto& sender : senders) {
    sender.join();
  }
  std::set<std::string> seqIds;
  for (const auto& handOff : handOffs()) {
    seqIds.insert(handOff.seqId);
  }
  EXPECT_EQ(static_cast<size_t>(kThreads * kEach), seqIds.size());
  EXPECT_EQ(1u, seqIds.count(std::to_string(ManualClock::kDefaultStartMs) + std::to_string(kThreads * kEach)));
}

class VexoSignalingChannelMgrReceiveTest : public VexoSignalingChannelMgrTest {
 protected:
  // The call manager is registered before the channel manager, and several tests depend on that
  // order.
  VexoSignalingChannelMgrReceiveTest() {
    channel_.init("lvcslsh3", "dev-1", "alice");
    channel_.registerHandler(&callManager_);
    channel_.registerHandler(&channelManager_);
  }

  VexoSignalingChannelMgr channel_{&events_};
  RecordingManager callManager_;
  RecordingManager channelManager_;
};

TEST_F(VexoSignalingChannelMgrReceiveTest, RepeatedSequenceIdReachesTheManagersOnce) {
  // The resend has the same seqId but different spacing and a different channelId, so it is the
  // id, not the text, that marks a repeat.
  const std::string first = R"({"api": "answered", "seqId": "17000000000005", "data": {"channelId": "c1"}})";
  const std::string resend = R"({"api":"answered","seqId":"17000000000005","data":{"channelId":"other"}})";
  channel_.recvMessage("quillrun", first);
  env_.fastForwardBy(2s);
  // Both copies arrive within 4 s of the first, inside the default window, so each is dropped and
  // the managers hold only the first parsed message.
  channel_.recvMessage("quillrun", resend);
  env_.fastForwardBy(2s);
  channel_.recvMessage("quillrun", first);
  EXPECT_EQ(std::vector<Json::Value>({parsedMessage(first)}), callManager_.received);
  EXPECT_EQ(std::vector<Json::Value>({parsedMessage(first)}), channelManager_.received);
}

// The channel parses a message once and hands every manager that one parsed message, not a text to parse again.
TEST_F(VexoSignalingChannelMgrReceiveTest, EveryManagerIsHandedTheOneParsedMessage) {
  // The parser accepts the C-style comment inside the text, and the message reaches the managers.
  const std::string text = R"({"api": "sdp", /* offer */ "seqId": "5", "data": {"channelId": "c1", "n": [1, 2]}})";
  channel_.recvMessage("quillrun", text);
  ASSERT_EQ(1u, callManager_.handedAt.size());
  ASSERT_EQ(1u, channelManager_.handedAt.size());
  // The same address in both managers shows that one parsed object was handed to each.
  EXPECT_EQ(callManager_.handedAt[0], channelManager_.handedAt[0]);
  EXPECT_EQ(parsedMessage(text), callManager_.received[0]);
}

TEST_F(VexoSignalingChannelMgrReceiveTest, MessageWithoutSequenceIdAlwaysGoesThrough) {
  const std::string noSeqId = R"({"api": "peerLeftChannel", "data": {"channelId": "c1"}})";
  const std::string emptySeqId = R"({"api": "peerLeftChannel", "seqId": ""})";
  const std::string oddSeqId = R"({"api": "peerLeftChannel", "seqId": {"x": 1}, "data": 5})";
  // Three forms (seqId missing, empty text, or an object), sent in two rounds, give six deliveries
  // to each manager; none is treated as a repeat.
  for (int i = 0; i < 2; ++i) {
    channel_.recvMessage("quillrun", noSeqId);
    channel_.recvMessage("quillrun", emptySeqId);
    channel_.recvMessage("quillrun", oddSeqId);
  }
  EXPECT_EQ(6u, callManager_.received.size());
  EXPECT_EQ(6u, channelManager_.received.size());
}

TEST_F(VexoSignalingChannelMgrReceiveTest, UnparsableOrApiLessMessagesReachNobody) {
  // 50000 unclosed braces: text nested too deep to be valid JSON, which must reach nobody.
  const std::string deep = std::string(50000, '{');
  const std::string cases[] = {"",
                               "not json",
                               "[1, 2]",
                               "\"joinChannel\"",
                               "{\"api\": \"joinChannel\"",
                               "{}",
                               R"({"api": ""})",
                               R"({"api": null, "seqId": "1"})",
                               R"({"api": ["call"], "seqId": "2"})",
                               R"({"api": {"name": "call"}})",
                               R"({"data": {"channelId": "c1"}, "seqId": "3"})",
                               deep};
  for (const auto& text : cases) {
    channel_.recvMessage("quillrun", text);
  }
  EXPECT_TRUE(callManager_.received.empty());
  // No analytics or push record is filed either: records only follow a parse that succeeds with a
  // usable api.
  EXPECT_TRUE(apiRecords_.empty());
  EXPECT_TRUE(huboRecords_.empty());
}

TEST_F(VexoSignalingChannelMgrReceiveTest, RepeatedCallStillFilesBothRecords) {
  // The same call with seqId "9" arrives twice.
  const std::string call =
      R"({"api": "call", "seqId": "9", "data": {"channelId": "c1", "callId": "k1", "calleeUserInfo": {}}})";
  channel_.recvMessage("hubo", call);
  channel_.recvMessage("hubo", call);
  const ApiRecord api{"alice", "dev-1", "c1", "VexoSignalingChannelMgr recvMessage call callId:k1"};
  // Both records are filed for each copy, so they are filed before the repeat check; only the
  // delivery to the managers is deduplicated. A received call appends its callId to the record
  // text.
  EXPECT_EQ(std::vector<ApiRecord>({api, api}), apiRecords_);
  // The push-channel record carries the arrival's road where the device id would be.
  const HuboRecord hubo{"alice", "hubo", "c1", false};
  EXPECT_EQ(std::vector<HuboRecord>({hubo, hubo}), huboRecords_);
  EXPECT_EQ(1u, callManager_.received.size());
}

TEST_F(VexoSignalingChannelMgrReceiveTest, ReceivedApisFileTheirAnalyticsRecords) {
  const std::pair<const char*, const char*> cases[] = {
      {"called", "VexoSignalingChannelMgr recvMessage oncalled callId:k2"},
      {"call", "VexoSignalingChannelMgr recvMessage call callId:k2"},
      {"answer", "VexoSignalingChannelMgr recvMessage answer"},
      {"answered", "VexoSignalingChannelMgr recvMessage answered"},
      {"kicked", "VexoSignalingChannelMgr recvMessage kicked"},
      {"kick", "VexoSignalingChannelMgr recvMessage kick"},
      {"canceledCall", "VexoSignalingChannelMgr recvMessage canceledCall"},
      {"joinChannel", "VexoSignalingChannelMgr recvMessage joinChannel"},
      {"sdpCandidate", "VexoSignalingChannelMgr recvMessage sdpCandidate"},
      {"sdp", "VexoSignalingChannelMgr recvMessage sdp"},
      {"candidate", "VexoSignalingChannelMgr recvMessage candidate"},
      {"testSpeed", nullptr},
      {"peerJoinChannel", nullptr},
  };
  for (const auto& [api, text] : cases) {
    SCOPED_TRACE(api);
    apiRecords_.clear();
    huboRecords_.clear();
    Json::Value received;
    received["api"] = api;
    received["data"]["channelId"] = "c3";
    received["data"]["callId"] = "k2";
    // Sent as styled text, so the parser sees the same kind of formatting that sendMessage
    // produces.
    channel_.recvMessage("quillrun", received.toStyledString());
    if (text == nullptr) {
      EXPECT_TRUE(apiRecords_.empty());
    } else {
      EXPECT_EQ(std::vector<ApiRecord>({{"alice", "dev-1", "c3", text}}), apiRecords_);
    }
    // Every accepted message files one push record, with the source tag in the device-id slot and
    // false in the last field.
    EXPECT_EQ(std::vector<HuboRecord>({{"alice", "quillrun", "c3", false}}), huboRecords_);
  }
}

TEST_F(VexoSignalingChannelMgrReceiveTest, RememberedSequenceIdsAreBounded) {
  // A 60 s window and room for two ids; the third limit is not exercised here.
  VexoSignalingChannelMgr small(&events_, RecentSeqIds::Limits{60s, 2, 1024});
  RecordingManager manager;
  small.registerHandler(&manager);
  // Trace: a, b and c are accepted (3). Keeping two ids drops "a" when "c" arrives, so the resend
  // of "a" is accepted (4), and "c", still remembered, is dropped.
  for (const char* seqId : {"a", "b", "c", "a", "c"}) {
    small.recvMessage("quillrun", std::string(R"({"api": "sdp", "seqId": ")") + seqId + "\"}");
  }
  // "a" was forgotten to keep two ids, so its resend goes through; "c" is still remembered.
  EXPECT_EQ(4u, manager.received.size());
  // After 60 s "c" is accepted (5) although it was one of the two kept, so the window also ends an
  // id's memory.
  env_.fastForwardBy(60s);
  small.recvMessage("quillrun", R"({"api": "sdp", "seqId": "c"})");
  EXPECT_EQ(5u, manager.received.size());
}

TEST_F(VexoSignalingChannelMgrReceiveTest, HandlersReceiveOnceEachInRegistrationOrder) {
  std::vector<std::string> order;
  callManager_.onReceive = [&] { order.push_back("call"); };
  channelManager_.onReceive = [&] { order.push_back("channel"); };
  // Registering a handler twice still returns 0 but adds no second entry, since each manager is
  // called only once.
  EXPECT_EQ(0, channel_.registerHandler(&callManager_));
  channel_.recvMessage("quillrun", R"({"api": "sdp"})");
  EXPECT_EQ(std::vector<std::string>({"call", "channel"}), order);

  EXPECT_EQ(0, channel_.unRegisterHandler(&callManager_));
  // Unregistering a handler that is not registered also returns 0.
  EXPECT_EQ(0, channel_.unRegisterHandler(&callManager_));
  channel_.recvMessage("quillrun", R"({"api": "sdp"})");
  EXPECT_EQ(1u, callManager_.received.size());
  EXPECT_EQ(2u, channelManager_.received.size());
}

TEST_F(VexoSignalingChannelMgrReceiveTest, HandlerMayChangeTheListWhileMessagesAreDelivered) {
  RecordingManager late;
  // From inside the first delivery, the second manager is removed and a new one is added.
  callManager_.onReceive = [&] {
    channel_.unRegisterHandler(&channelManager_);
    channel_.registerHandler(&late);
  };
  // The delivery follows the changed list: the removed manager is skipped and the added one is
  // reached during this same message.
  channel_.recvMessage("quillrun", R"({"api": "sdp"})");
  EXPECT_EQ(1u, callManager_.received.size());
  EXPECT_TRUE(channelManager_.received.empty());
  EXPECT_EQ(1u, late.received.size());
}

TEST_F(VexoSignalingChannelMgrReceiveTest, PushChannelReachesOnlyTheLiveChannel) {
  const std::string message = R"({"api": "sdp", "data": {"channelId": "c9"}})";
  // At this point channel_ is the live channel, so the push entry reaches its managers and files a
  // push record.
  VexoHuboRecvDataCallback("ignored", "hubo", message);
  EXPECT_EQ(1u, callManager_.received.size());
  EXPECT_EQ(std::vector<HuboRecord>({{"alice", "hubo", "c9", false}}), huboRecords_);
  {
    // Making a channel makes it the live one in place of channel_.
    VexoSignalingChannelMgr newer(&events_);
    RecordingManager newerManager;
    newer.registerHandler(&newerManager);
    // Both entries go to the same place: the newest channel.
    VexoSignalingChannelMgr::signalingChannelRecvDataCallback("", "hubo", message);
    EXPECT_EQ(1u, newerManager.received.size());
    EXPECT_EQ(1u, callManager_.received.size());
  }
  // With the newer channel gone, nothing is live: the older one was replaced, not restored.
  VexoHuboRecvDataCallback("", "hubo", message);
  EXPECT_EQ(1u, callManager_.received.size());
  EXPECT_EQ(2u, huboRecords_.size());
}

// The push channel delivers on its own thread while the engine may delete the channel on another: the deletion
// waits until the delivery is out of the channel.
TEST_F(VexoSignalingChannelMgrTest, DeletionWaitsForAPushDeliveryOnAnotherThread) {
  auto channel = std::make_unique<VexoSignalingChannelMgr>(&events_);
  std::promise<void> inDelivery;
  std::promise<void> deleted;
  // Shared so the hook can hold a copy by value while the test thread sets the promise.
  std::shared_future<void> deletion = deleted.get_future().share();
  std::mutex orderMu;
  std::vector<std::string> order;
  // The push record is filed halfway through the delivery, before the channel's repeat check. Were the deletion
  // not to wait, it would end during this pause and the delivery would go on in freed memory; as it waits, the
  // pause runs to its end.
  VexoPlatform::update([&](VexoPlatformHooks& hooks) {
    // The hook runs on the push thread, inside the delivery. It waits at most 200 ms for the
    // deletion, so the test ends even when the deletion correctly blocks until this hook returns.
    hooks.sendVexoHuboQEData = [&, deletion](const std::string&, const std::string&, const std::string&, bool) {
      inDelivery.set_value();
      (void)deletion.wait_for(200ms);
      std::lock_guard<std::mutex> lock(orderMu);
      order.push_back("pause over");
    };
  });
  // The push entry runs on its own thread, as it does for the engine.
  std::thread push([] { VexoHuboRecvDataCallback("", "hubo", R"({"api": "sdp", "seqId": "s-1"})"); });
  // Waits until the delivery is inside the channel before starting the deletion.
  inDelivery.get_future().wait();
  // Returns only after the push thread's delivery has left the channel, which is why "pause over"
  // must come first.
  channel.reset();
  {
    std::lock_guard<std::mutex> lock(orderMu);
    order.push_back("deleted");
  }
  // Set only after the deletion; by then the hook has already stopped waiting.
  deleted.set_value();
  push.join();
  EXPECT_EQ((std::vector<std::string>{"pause over", "deleted"}), order);
}

TEST_F(VexoSignalingChannelMgrTest, DeletingAnOlderChannelKeepsTheNewerLive) {
  auto older = std::make_unique<VexoSignalingChannelMgr>(&events_);
  VexoSignalingChannelMgr newer(&events_);
  RecordingManager manager;
  newer.registerHandler(&manager);
  // Deleting a channel that is no longer live leaves the live record pointing at the newer one.
  older.reset();
  VexoHuboRecvDataCallback("", "hubo", R"({"api": "sdp"})");
  EXPECT_EQ(1u, manager.received.size());
}

}  // namespace
}  // namespace doridoraz
