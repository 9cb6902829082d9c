/*
 * Checks runEmulatorCommand against a running emulator. Each test gets a fresh emulator from
 * startQuietEmulator. One test feeds malformed lines that must all answer with an "error" prefix
 * and blank or comment lines that must answer empty. The other checks that well-formed scripts and
 * commands answer "ok" and change what a connected test client receives.
 */
#include "testing/service_emulator/emulator_commands.h"

#include <gtest/gtest.h>

#include "engine/safe_json.h"
#include "testing/service_emulator/emulator_test_client.h"
#include "testing/service_emulator/service_emulator.h"

namespace doridoraz {
namespace {

class EmulatorCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = startQuietEmulator();
    // Stops the test here when the emulator cannot start, so emulator_ is set in every test body
    // that runs.
    ASSERT_TRUE(started.ok()) << started.result().message();
    emulator_ = std::move(started.value());
  }

  std::string run(const std::string& line) { return runEmulatorCommand(*emulator_, line); }

  std::unique_ptr<ServiceEmulator> emulator_;
};

TEST_F(EmulatorCommandsTest, RefusesWhatItCannotRunWithoutDoingAnything) {
  // Each line breaks one argument rule: a missing or extra word, a word that is neither a count
  // nor a number, or a value out of range.
  for (const char* line : {"quit", "quit alice bob", "ring", "disconnect", "disconnect alice x", "dtmf alice",
                           "upload_log", "reply cs_register", "reply cs_register loud", "reply cs_register 500 twice",
                           "reply cs_register 5000", "reply cs_register 500 once x", "engine_reply call", "engine_reply call 1e3",
                           "receipts maybe", "receipts off -1", "broker reboot", "clear now", "phone", "phone loud accept",
                           "phone ring maybe", "phone ring accept soon", "phone ring accept 5 6", "phone_call bob",
                           "phone_call nobody 123", "hold", "hold answered twice", "hold answered 1 2", "dance"}) {
    SCOPED_TRACE(line);
    const std::string answer = run(line);
    // rfind with start position 0 checks only for the "error " prefix at the front.
    EXPECT_EQ(0u, answer.rfind("error ", 0)) << answer;
  }
  EXPECT_EQ("", run(""));
  EXPECT_EQ("", run("   # a comment"));
  // Commands to users that never registered fail with the reason.
  EXPECT_EQ(0u, run("quit alice").rfind("error ", 0));
  // For a user that never registered, online answers "ok no" rather than an error.
  EXPECT_EQ("ok no", run("online alice"));
}

TEST_F(EmulatorCommandsTest, ScriptsAndCommandsTakeEffect) {
  auto connected = EmulatorTestClient::connect(*emulator_, "alice");
  ASSERT_TRUE(connected.ok()) << connected.result().message();
  EmulatorTestClient& alice = *connected.value();

  // The script covers one request only, so the first cs_register gets 500 with cause code 3 and
  // cause "server busy", and the second gets the normal 200.
  EXPECT_EQ("ok", run("reply cs_register 500 once 3 server busy"));
  ASSERT_TRUE(alice.publish(alice.requestEnvelope("cs_register", "vexo_biz")).ok());
  ASSERT_TRUE(alice.publish(alice.requestEnvelope("cs_register", "vexo_biz")).ok());
  // Waits for two answers (response true), not for the requests.
  ASSERT_TRUE(alice.waitFor("cs_register", 2, true));
  const std::vector<Json::Value> answers = alice.received("cs_register", true);
  EXPECT_EQ(500, answers[0]["responseCode"].asInt());
  EXPECT_EQ(3, answers[0]["body"]["causeCode"].asInt());
  EXPECT_EQ("server busy", jsonMemberText(answers[0]["body"], "cause"));
  EXPECT_EQ(200, answers[1]["responseCode"].asInt());
  EXPECT_EQ("ok yes", run("online alice"));

  EXPECT_EQ("ok", run("reply cs_get_zelk_sts silent"));
  // The later normal script is expected to undo silent, since the request below must be answered.
  EXPECT_EQ("ok", run("reply cs_get_zelk_sts normal"));
  ASSERT_TRUE(alice.publish(alice.requestEnvelope("cs_get_zelk_sts", "biz")).ok());
  ASSERT_TRUE(alice.waitFor("cs_get_zelk_sts", 1, true));

  EXPECT_EQ("ok", run("disconnect alice 9 the line dropped"));
  EXPECT_EQ("ok", run("quit alice"));
  // Waits for cs_quit, which was sent after cs_disconnect, and only then reads the disconnect.
  ASSERT_TRUE(alice.waitFor("cs_quit"));
  const Json::Value disconnect = alice.received("cs_disconnect").front();
  EXPECT_EQ(9, disconnect["body"]["causeCode"].asInt());
  EXPECT_EQ("the line dropped", jsonMemberText(disconnect["body"], "cause"));

  EXPECT_EQ("ok", run("phone quiet none"));
  EXPECT_EQ("ok", run("phone ring busy 250"));
  // The calling number is expected back in callerInfo.phoneNumber of the "called" envelope.
  EXPECT_EQ("ok", run("phone_call alice +8613800000000 95555"));
  ASSERT_TRUE(alice.waitFor("called"));
  EXPECT_EQ("+8613800000000",
            jsonMemberText(alice.received("called").front()["body"]["callerInfo"], "phoneNumber"));
  // These scripts are checked only for their "ok" answer; clear then removes them all.
  EXPECT_EQ("ok", run("engine_reply joinChannel silent 2"));
  EXPECT_EQ("ok", run("engine_reply leaveChannel held once"));
  EXPECT_EQ("ok", run("hold answered once"));
  EXPECT_EQ("ok", run("hold canceledCall"));
  EXPECT_EQ("ok", run("receipts off once"));
  EXPECT_EQ("ok", run("receipts on"));
  EXPECT_EQ("ok", run("clear"));
}

}  // namespace
}  // namespace doridoraz
