// Envelopes that no service sends, through the real broker over TLS, against a signed-in façade: they cost neither
// the messages after them their time nor the host its memory.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/json_text.h"
#include "signaling/ServiceSettings.h"
#include "testing/mock_time_pump.h"
#include "testing/resident_memory.h"
#include "testing/service/DoridoRAZ_e2e_test_fixture.h"
#include "testing/service_emulator/emulator_test_client.h"

namespace doridoraz {
namespace {

using namespace std::chrono_literals;

// The shape of a service request pushing a custom message, with messageId as its id.
Json::Value pushWithId(const std::string& serviceClientId, std::string messageId, int64_t sequence) {
  Json::Value envelope(Json::objectValue);
  envelope["messageType"] = "cs_custom_message_push";
  envelope["requestId"] = "R-" + std::to_string(sequence);
  envelope["messageId"] = std::move(messageId);
  envelope["response"] = false;
  envelope["topic"] = "biz";
  envelope["bornTime"] = Json::Int64{1700000000000};
  envelope["from"]["transportId"] = serviceClientId;
  envelope["body"]["sequence"] = Json::Int64{sequence};
  envelope["body"]["sourceRtcId"] = "mallory";
  envelope["body"]["content"] = "x";
  return envelope;
}

TEST_F(DoridoRAZEndToEndTest, ABurstOfEnvelopesWithHugeIdsDelaysNoMessageAndKeepsNoMemory) {
  ASSERT_TRUE(emulator_);
  becomeAvailable("alice");
  auto bob = EmulatorTestClient::connect(*emulator_, "bob");
  ASSERT_TRUE(bob.ok()) << bob.result().message();
  // Envelopes whose ids take nearly all that a payload may hold.
  const size_t idBytes = ServiceSettings{}.maxReceivedMessageBytes - 4096;
  const std::string dropped = "Dropped a message whose messageId is longer than 128 bytes";
  int sent = 0;
  auto sendAndAwaitDrops = [&](int count) {
    for (int n = 0; n < count; ++n, ++sent) {
      std::string id = std::to_string(sent) + "-";
      id.resize(idBytes, 'i');
      const std::string payload =
          compactJsonText(pushWithId(emulator_->settings().serviceClientId, std::move(id), sent)).value_or("");
      ASSERT_LT(payload.size(), ServiceSettings{}.maxReceivedMessageBytes);
      ASSERT_TRUE(emulator_->sendRaw("alice", payload).ok());
    }
    ASSERT_TRUE(runUntil(env_, [&] { return logs_->linesContaining(dropped).size() == static_cast<size_t>(sent); },
                         60s))
        << logs_->linesContaining(dropped).size() << " of " << sent << " dropped";
  };
  // Two bursts of forty: the first warms up the allocator's caches for messages that large, the second shows what
  // stays behind.
  ASSERT_NO_FATAL_FAILURE(sendAndAwaitDrops(40));
  runFor(env_, 200ms);
  const Expected<uint64_t> idle = settledResidentMemoryBytes();
  ASSERT_TRUE(idle.ok()) << idle.result().message();
  ASSERT_NO_FATAL_FAILURE(sendAndAwaitDrops(40));

  // Mock time stood still while the bursts took real time, minutes under a sanitizer on a loaded machine: longer
  // than the service counts a user online after her last heartbeat. Her next beat goes out now, as it would have
  // on time, so that the service passes bob's message on instead of refusing it for a user gone offline.
  const size_t registrations = received("cs_register").size();
  env_.fastForwardBy(30s);
  ASSERT_TRUE(runUntil(env_, [&] { return received("cs_register").size() > registrations; }));

  // The next real message still reaches the host.
  Json::Value custom(Json::objectValue);
  custom["targetRtcId"] = "alice";
  custom["content"] = "after the burst";
  custom["sequence"] = Json::Int64{7};
  ASSERT_TRUE((*bob)->publish((*bob)->requestEnvelope("cs_custom_message_send", "biz", custom)).ok());
  ASSERT_TRUE((*bob)->waitFor("cs_custom_message_send", 1, true, 60s));
  EXPECT_EQ(200, (*bob)->received("cs_custom_message_send", true)[0]["responseCode"].asInt())
      << (*bob)->received("cs_custom_message_send", true)[0].toStyledString();
  EXPECT_TRUE(runUntil(env_, [&] { return hasLine("received 7 bob "); }, 60s))
      << ::testing::PrintToString(host_.lines());

  // None of the burst reached the host or was acknowledged, and none of it stayed in memory.
  EXPECT_TRUE(runUntil(env_, [&] { return !received("cs_custom_message_push", "alice", true).empty(); }));
  runFor(env_, 100ms);
  EXPECT_EQ(1u, host_.linesStartingWith("received").size());
  EXPECT_EQ(1u, received("cs_custom_message_push", "alice", true).size());
  const Expected<uint64_t> after = settledResidentMemoryBytes();
  ASSERT_TRUE(after.ok()) << after.result().message();
  const int64_t grown = static_cast<int64_t>(*after) - static_cast<int64_t>(*idle);
  EXPECT_LT(grown, int64_t{4} << 20) << "resident memory grew by " << (grown >> 20) << " MiB";
}

}  // namespace
}  // namespace doridoraz
