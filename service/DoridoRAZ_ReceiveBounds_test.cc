// What the façade takes from the broker, through the real transport and signaling tool on a fake session: envelopes
// that no service sends (ids longer than any it makes, payloads above the limit) are dropped unacknowledged.

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <deque>
#include <string>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/data_root.h"
#include "platform/json_text.h"
#include "service/receive_stores.h"
#include "service/room_events.h"
#include "signaling/ServiceSettings.h"
#include "testing/data_root_folder.h"
#include "testing/service/DoridoRAZ_test_fixture.h"

namespace doridoraz {
namespace {

using namespace std::chrono_literals;

class DoridoRAZReceiveBoundsTest : public DoridoRAZTest {
 protected:
  // A custom message of bob's, pushed by the service.
  Json::Value push(int64_t sequence, const std::string& content = "hello") {
    Json::Value body(Json::objectValue);
    body["sequence"] = Json::Int64{sequence};
    body["sourceRtcId"] = "bob";
    body["content"] = content;
    body["timestamp"] = Json::Int64{1700000000000};
    return serviceRequest("cs_custom_message_push", body, "biz");
  }
  bool reachedHost(int64_t sequence) {
    return host_.linesStartingWith("received " + std::to_string(sequence) + " bob ").size() == 1;
  }
  size_t acknowledgements() { return published_.ofType("cs_custom_message_push", true).size(); }
};

TEST_F(DoridoRAZReceiveBoundsTest, AnEnvelopeWithAnIdLongerThanAnyTheServiceMakesIsDroppedUnacknowledged) {
  becomeAvailable();
  struct IdCase {
    const char* key;
    size_t length;
    bool kept;
  };
  constexpr IdCase kCases[] = {{"messageId", 36, true},   {"messageId", 128, true},
                               {"messageId", 129, false}, {"messageId", 64 << 10, false},
                               {"requestId", 128, true},  {"requestId", 129, false}};
  int64_t sequence = 0;
  for (const IdCase& c : kCases) {
    SCOPED_TRACE(std::string(c.key) + " of " + std::to_string(c.length));
    ++sequence;
    Json::Value envelope = push(sequence);
    // Each id differs from the others, so that no kept one is taken for a message seen before.
    std::string id = std::to_string(sequence) + "-";
    id.resize(c.length, 'x');
    envelope[c.key] = id;
    const size_t acknowledged = acknowledgements();
    const size_t dropped = logs_->linesContaining(std::string("Dropped a message whose ") + c.key).size();
    deliver(envelope, "data");
    EXPECT_EQ(c.kept, reachedHost(sequence));
    EXPECT_EQ(acknowledged + (c.kept ? 1 : 0), acknowledgements());
    EXPECT_EQ(dropped + (c.kept ? 0 : 1), logs_->linesContaining(std::string("Dropped a message whose ") + c.key +
                                                                 " is longer than 128 bytes, topic = data")
                                                 .size());
  }
  // The ids dropped were not recorded: the same envelope with a fitting id is taken.
  Json::Value envelope = push(++sequence);
  envelope["messageId"] = std::string(129, 'x').substr(0, 128);
  deliver(envelope, "data");
  EXPECT_TRUE(reachedHost(sequence));
}

TEST_F(DoridoRAZReceiveBoundsTest, ABurstOfMessagesCostsOneWriteOfTheirIdsAfterTheBurst) {
  becomeAvailable();
  // The hook runs on every thread that writes a file, the user defaults' writer among them.
  std::atomic<int> writes{0};
  setBeforeRenameHookForTesting([&writes](const std::string& path) {
    writes += path.ends_with("/msgid.plist") ? 1 : 0;
    return Result::success();
  });
  std::string lastId;
  for (int64_t sequence = 1; sequence <= 20; ++sequence) {
    Json::Value envelope = push(sequence);
    lastId = envelope["messageId"].asString();
    deliver(envelope, "data");
    ASSERT_TRUE(reachedHost(sequence));
  }
  // Every message was taken and acknowledged without a write on the way.
  EXPECT_EQ(0, writes);
  advance(1s);
  setBeforeRenameHookForTesting(nullptr);
  EXPECT_EQ(1, writes);
  Expected<std::string> text = readWholeFile(foundFolder(cachesDirectory()) + "/msgid.plist");
  ASSERT_TRUE(text.ok()) << text.result().message();
  const std::deque<std::string> stored = ReceivedMessageIds::idsFromText(*text);
  // The registration answers' ids, then the twenty messages', the last one last.
  ASSERT_EQ(22u, stored.size());
  EXPECT_EQ(lastId, stored.back());
}

// The peers that "peerJoinedChannel" announces wait for their join in a bounded store (see keepAnnouncedPeer), which
// signing out empties.
TEST_F(DoridoRAZReceiveBoundsTest, AnnouncedPeersAreBoundedAndForgottenAtSignOut) {
  becomeAvailable();
  for (const size_t length : {kMaxAnnouncedPeerFieldBytes, kMaxAnnouncedPeerFieldBytes + 1}) {
    Json::Value body(Json::objectValue);
    body["peerInfo"]["uuid"] = "U-" + std::to_string(length);
    body["peerInfo"]["rtcId"] = std::string(length, 'r');
    deliver(serviceRequest("peerJoinedChannel", body, "vexo_media"));
  }
  EXPECT_EQ(1u, facade_.announcedPeerCount());
  EXPECT_EQ(1u, logs_->linesContaining("Dropped an announced peer with a field of 257 bytes, above 256").size());

  facade_.destroy();
  step();
  EXPECT_EQ(0u, facade_.announcedPeerCount());
}

class DoridoRAZPayloadLimitTest : public DoridoRAZReceiveBoundsTest, public ::testing::WithParamInterface<size_t> {};

// A payload as long as the limit is taken; one byte more is dropped before it is read, with one log line.
TEST_P(DoridoRAZPayloadLimitTest, APayloadAboveTheLimitIsDroppedUnreadWithOneLogLine) {
  const size_t limit = GetParam() != 0 ? GetParam() : ServiceSettings{}.maxReceivedMessageBytes;
  if (GetParam() != 0) {
    DoridoRAZSettings settings = DoridoRAZ::settings();
    settings.service.maxReceivedMessageBytes = limit;
    DoridoRAZ::setSettings(settings);
  }
  becomeAvailable();
  int64_t sequence = 0;
  for (const size_t size : {limit, limit + 1}) {
    SCOPED_TRACE(size);
    Json::Value envelope = push(++sequence, "");
    const size_t bare = compactJsonText(envelope).value_or("").size();
    ASSERT_LT(bare, size);
    envelope["body"]["content"] = std::string(size - bare, 'c');
    ASSERT_EQ(size, compactJsonText(envelope).value_or("").size());
    const size_t acknowledged = acknowledgements();
    const size_t logLines = logs_->lines().size();
    deliver(envelope, "data");
    const bool kept = size <= limit;
    EXPECT_EQ(kept, reachedHost(sequence));
    EXPECT_EQ(acknowledged + (kept ? 1 : 0), acknowledgements());
    if (!kept) {
      EXPECT_EQ(logLines + 1, logs_->lines().size());
      EXPECT_EQ(1u, logs_->linesContaining("Dropped a message of " + std::to_string(size) +
                                           " bytes, above the limit of " + std::to_string(limit) + ", topic = data")
                        .size());
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Limits, DoridoRAZPayloadLimitTest, ::testing::Values(size_t{0}, size_t{4096}),
                         [](const ::testing::TestParamInfo<size_t>& row) {
                           return row.param == 0 ? std::string("Default") : "Set" + std::to_string(row.param);
                         });

}  // namespace
}  // namespace doridoraz
