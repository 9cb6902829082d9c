// The engine's own probes on the service's request: the cellular number lookup ("getMsisdn") and the relay speed
// test ("testSpeed"), against the scripted service and servers on 127.0.0.1.

#include <gtest/gtest.h>
#include <json/value.h>

#include <chrono>
#include <string>

#include "testing/engine/loopback_tcp_server.h"
#include "testing/engine/vexo_native_engine_impl_test_support.h"
#include "testing/engine/vexo_ping_test_echo_peer.h"

namespace doridoraz {
namespace {

Json::Value phoneNumberRequest(int port) {
  Json::Value message(Json::objectValue);
  message["api"] = "getMsisdn";
  message["data"]["ip"] = "127.0.0.1";
  message["data"]["port"] = port;
  message["data"]["requestData"] = "GET msisdn";
  return message;
}

TEST_F(VexoNativeEngineImplTest, AFloodOfNumberLookupsRunsOneAtATimeAndKeepsTheThreadCountFlat) {
  NeverAcceptingListener listener;
  VexoNativeEngineOptions options = fastOptions();
  // The one lookup that starts waits for its connection until the engine goes.
  options.phoneNumberTimeouts = {std::chrono::minutes(5), std::chrono::minutes(5)};
  makeEngine(options);
  const size_t threads = processThreadCount();

  constexpr int kRequests = 2000;
  for (int i = 0; i < kRequests; ++i) {
    service_.pushMessage(phoneNumberRequest(listener.port()));
  }
  ASSERT_TRUE(service_.waitUntilIdle());
  EXPECT_LE(processThreadCount(), threads + 1);
  EXPECT_EQ(static_cast<size_t>(kRequests - 1),
            loggedCount("VexoGet4gPhoneNumberLookups::start a lookup is running, request for 127.0.0.1:" +
                        std::to_string(listener.port()) + " dropped"));
  EXPECT_TRUE(service_.received("reportMsisdn").empty());
}

TEST_F(VexoNativeEngineImplTest, ReportsTheLookedUpNumberToTheServiceButNeverLogsIt) {
  const std::string number = "+8613800138000";
  LoopbackTcpServer server(LoopbackTcpServer::Mode::kAnswer, number);
  makeEngine();
  service_.pushMessage(phoneNumberRequest(server.port()));
  ASSERT_TRUE(service_.waitForReceived("reportMsisdn", 1));
  EXPECT_EQ(number, service_.received("reportMsisdn").front()["data"]["responseData"].asString());
  // The line of the sent message comes just after the message has gone.
  ASSERT_TRUE(waitForLogged("\"responseData\" : \"<14 bytes>\""));
  EXPECT_TRUE(logged("VexoGet4gPhoneNumber::get4gPhoneNumberThread recv, <14 bytes>"));
  EXPECT_FALSE(logged("8613800138000"));
}

// A server's speed test still running when its channel is left (true) or the engine goes (false).
class ServerSpeedTestEndTest : public VexoNativeEngineImplTest, public testing::WithParamInterface<bool> {};

TEST_P(ServerSpeedTestEndTest, EndsWithoutAReport) {
  UdpEchoPeer peer;
  ScriptedEngineService::JoinAnswer answer;
  answer.dynamicConfig["vmi"] = "500";  // half a second between datagrams: the test runs for most of a minute
  service_.setJoinAnswer(answer);
  const std::string channelId = joinAndConnect();
  Json::Value request(Json::objectValue);
  request["api"] = "testSpeed";
  request["data"]["channelId"] = channelId;
  Json::Value host(Json::objectValue);
  host["ip"] = "127.0.0.1";
  host["port"] = peer.port();
  host["set"] = "set-1";
  host["packetsCount"] = 100;
  request["data"]["hosts"].append(host);
  service_.pushMessage(request);
  ASSERT_TRUE(peer.waitForDatagrams(1));

  if (GetParam()) {
    ASSERT_EQ(0, engine_->leaveChannel(""));
  } else {
    service_.detach();
    engine_.reset();
  }
  ASSERT_TRUE(waitForLogged("VexoPing test of reason 0 stopped, no report"));
  EXPECT_LT(peer.received().size(), 100u);
  EXPECT_TRUE(service_.received("reportTestSpeed").empty());
}

INSTANTIATE_TEST_SUITE_P(LeaveOrRelease, ServerSpeedTestEndTest, testing::Bool());

}  // namespace
}  // namespace doridoraz
