/*
 * Tests drive a ScriptedEngineService through a Delivered sink, which parses each delivered
 * message and records it under its own lock, and through sendFromEngine, which compresses styled
 * JSON as the engine does. Each test scripts replies or pushes server messages, then waits on the
 * sink or on waitUntilIdle before it checks order and content. Delivered is declared before the
 * service in every test, so the service's destructor stops delivery before the sink it calls is
 * destroyed.
 */
#include "testing/scripted_engine_service.h"

#include <gtest/gtest.h>
#include <json/value.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "engine/safe_json.h"
#include "engine/styled_json.h"

namespace doridoraz {
namespace {

using std::chrono::milliseconds;

// What the service delivered, in order, from its delivery thread.
class Delivered {
 public:
  // The lambda captures this and runs on the service's delivery thread, so the Delivered object
  // must outlive every delivery.
  ScriptedEngineService::Deliver sink() {
    return [this](const std::string& text) {
      Json::Value message;
      EXPECT_TRUE(parseJsonObject(text, message));
      {
        std::lock_guard<std::mutex> lock(mu_);
        messages_.push_back(message);
      }
      // Notified after the lock is released; waiters recheck the count in their predicate, so a
      // wakeup never misses a message.
      changed_.notify_all();
    };
  }
  bool waitFor(size_t count) {
    std::unique_lock<std::mutex> lock(mu_);
    // Returns false if fewer than count messages arrive within 20 seconds.
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return messages_.size() >= count; });
  }
  // Returns a copy, so callers can index it without holding the lock while delivery goes on.
  std::vector<Json::Value> messages() {
    std::lock_guard<std::mutex> lock(mu_);
    return messages_;
  }
  std::vector<std::string> apis() {
    std::vector<std::string> names;
    for (const Json::Value& message : messages()) {
      names.push_back(message["api"].asString());
    }
    return names;
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<Json::Value> messages_;
};

// Hands the service a message the way the engine does: styled text, compressed.
void sendFromEngine(ScriptedEngineService& service, const Json::Value& message) {
  const uint8_t* bytes = nullptr;
  int32_t length = 0;
  // The bytes live in compress's per-thread buffer and stay valid only until this thread
  // compresses again, so they are handed over at once.
  ScriptedEngineService::compress(styledJsonText(message), bytes, length);
  ASSERT_NE(nullptr, bytes);
  // Only the api and the bytes are filled in; the channel id the answers carry can only come from
  // the message's data.
  service.onSendingSignalingMessage(message["api"].asString(), "", "", "", bytes, length);
}

Json::Value request(const std::string& api, const std::string& channelId) {
  Json::Value message(Json::objectValue);
  message["api"] = api;
  message["data"]["channelId"] = channelId;
  // A fixed request seqId; the answers must carry their own, as the join test checks.
  message["seqId"] = "17000000000001";
  return message;
}

TEST(ScriptedEngineServiceTest, AnswersAJoinWithItsRelaysSettingsAndUsers) {
  Delivered delivered;
  ScriptedEngineService service(delivered.sink());
  ScriptedEngineService::JoinAnswer answer;
  answer.dynamicConfig["vmi"] = "20";
  answer.userList = {"bob"};
  answer.outerBizId = "biz-1";
  service.setJoinAnswer(answer);
  sendFromEngine(service, request("joinChannel", "ch-1"));

  ASSERT_TRUE(delivered.waitFor(1));
  const Json::Value join = delivered.messages().front();
  EXPECT_EQ("joinChannel", join["api"].asString());
  EXPECT_EQ(0, join["errorCode"].asInt());
  EXPECT_EQ("ch-1", join["data"]["channelId"].asString());
  EXPECT_EQ("turn:127.0.0.1:3478", join["data"]["turnServers"][0]["address"].asString());
  EXPECT_EQ("20", join["data"]["dynamicConfig"]["vmi"].asString());
  EXPECT_EQ("bob", join["data"]["userList"][0]["userId"].asString());
  EXPECT_EQ("biz-1", join["data"]["channelConfig"]["outerBizId"].asString());
  EXPECT_FALSE(join["seqId"].asString().empty());
  ASSERT_EQ(1u, service.received("joinChannel").size());
  EXPECT_EQ(0u, service.unreadableCount());
}

TEST(ScriptedEngineServiceTest, LateAnswersComeAfterPromptOnes) {
  Delivered delivered;
  ScriptedEngineService service(delivered.sink());
  // Join is answered after 500 ms, kick not at all and leave at once with error 9, so leave is
  // delivered first, then join, and kick never.
  service.setReply("joinChannel", ScriptedEngineService::Reply::after(milliseconds(500)));
  service.setReply("leaveChannel", ScriptedEngineService::Reply::failing(9, "no such channel"));
  service.setReply("kick", ScriptedEngineService::Reply::none());
  sendFromEngine(service, request("joinChannel", "ch-1"));
  sendFromEngine(service, request("kick", "ch-1"));
  sendFromEngine(service, request("leaveChannel", "ch-1"));

  ASSERT_TRUE(delivered.waitFor(2));
  // After two deliveries, waiting for idle makes sure no third message is still queued before the
  // count of 2 is checked.
  ASSERT_TRUE(service.waitUntilIdle());
  EXPECT_EQ((std::vector<std::string>{"leaveChannel", "joinChannel"}), delivered.apis());
  EXPECT_EQ(9, delivered.messages().front()["errorCode"].asInt());
  EXPECT_EQ("no such channel", delivered.messages().front()["errorMsg"].asString());
  EXPECT_EQ(2u, service.deliveredCount());
}

TEST(ScriptedEngineServiceTest, CallIsAnsweredThenRingsThenIsAnswered) {
  Delivered delivered;
  ScriptedEngineService service(delivered.sink());
  Json::Value call = request("call", "ch-1");
  call["data"]["calleeUserInfo"]["userId"] = "bob";
  sendFromEngine(service, call);

  ASSERT_TRUE(delivered.waitFor(3));
  EXPECT_EQ((std::vector<std::string>{"call", "ringing", "answered"}), delivered.apis());
  const std::vector<Json::Value> messages = delivered.messages();
  // Ringing and answered reuse the callId that the call answer introduced.
  EXPECT_EQ(messages[0]["data"]["callId"], messages[1]["data"]["callId"]);
  EXPECT_EQ("bob", messages[1]["data"]["userInfo"]["userId"].asString());
  // The ringing answer is expected to carry a device id derived from the callee's user id.
  EXPECT_EQ("bob-device", messages[1]["data"]["userInfo"]["deviceId"].asString());
  EXPECT_EQ(messages[0]["data"]["callId"], messages[2]["data"]["callId"]);
  EXPECT_EQ(1, messages[2]["data"]["callResult"].asInt());
  EXPECT_EQ("bob", messages[2]["data"]["calleeUserInfo"]["userId"].asString());
  // Every message carries a sequence id of its own.
  EXPECT_NE(messages[0]["seqId"], messages[1]["seqId"]);
}

TEST(ScriptedEngineServiceTest, UnreadableBytesAreCountedAndAnswerNothing) {
  Delivered delivered;
  ScriptedEngineService service(delivered.sink());
  const std::string garbage = "not zlib at all";
  // Bytes that are not zlib and an empty buffer each count once as unreadable, giving 2, and
  // neither is recorded or answered.
  service.onSendingSignalingMessage("joinChannel", "", "", "", reinterpret_cast<const uint8_t*>(garbage.data()),
                                    static_cast<int>(garbage.size()));
  service.receiveCompressed("");
  ASSERT_TRUE(service.waitUntilIdle());
  EXPECT_EQ(2u, service.unreadableCount());
  EXPECT_TRUE(service.received().empty());
  EXPECT_EQ(0u, service.deliveredCount());
}

TEST(ScriptedEngineServiceTest, DetachedServiceDeliversNothingMore) {
  Delivered delivered;
  ScriptedEngineService service(delivered.sink());
  service.pushPeerLeftChannel("ch-1", "bob", 3);
  ASSERT_TRUE(delivered.waitFor(1));
  // The 60-second delay keeps this message queued, so detach must drop it rather than deliver it.
  service.pushMessage(request("restart", "ch-1"), milliseconds(60'000));
  service.detach();
  // After detach a pushed message is dropped and the join is recorded but not answered, so the
  // delivered count stays at 1.
  service.pushPeerJoinedChannel("ch-1", "bob");
  sendFromEngine(service, request("joinChannel", "ch-1"));
  EXPECT_EQ(1u, service.deliveredCount());
  EXPECT_EQ(1u, service.received("joinChannel").size());
  EXPECT_EQ((std::vector<std::string>{"peerLeftChannel"}), delivered.apis());
}

}  // namespace
}  // namespace doridoraz
