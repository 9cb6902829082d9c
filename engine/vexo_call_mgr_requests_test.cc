/*
 * Calls each request method of the call manager and compares the message handed to the signaling
 * channel with an expected body, in which placeholders mark this user's identity with or without
 * the role. The table holds one lambda per request, so a single loop on one manager checks the
 * api, fansId, channel, data and envelope of every request. Further tests check that a stored
 * caller goes into one answer only and that answer files its analytics record. They also check
 * that identity changes show in later messages, and how requests report a guard that cannot start
 * or a message that cannot be handed out.
 */
#include <gtest/gtest.h>
#include <json/reader.h>

#include <algorithm>
#include <functional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "engine/vexo_call_mgr.h"
#include "testing/engine/vexo_call_mgr_test_support.h"

namespace doridoraz {
namespace {

using VexoCallMgrTest = VexoCallMgrTestBase;

VexoCallDevicesInfo twoDevices() {
  VexoCallDevicesInfo info;
  info.channelId = "ch-d";
  info.allowVideo = 1;
  info.callType = "chat";
  info.outerBizId = "biz-d";
  info.ext = "dev-ext";
  info.devices = {{"dev-a", "key-a"}, {"dev-b", "key-b"}};
  return info;
}

// The same request as twoDevices with the list emptied, so the body's deviceList comes out null.
VexoCallDevicesInfo noDevices() {
  VexoCallDevicesInfo info = twoDevices();
  info.devices.clear();
  return info;
}

// Every request and the body it sends. In the expected data, "<own>" stands for this user's identity and
// "<own+role>" for it with the role.
struct RequestCase {
  const char* name;
  // Makes one request on the given manager and returns its result, which is expected to be 0.
  std::function<int32_t(VexoCallMgr&)> send;
  const char* api;
  // Expected fansId of the sent message: the remote user id for call, kick and cancelCall, and
  // empty for every other row, invite included.
  const char* fansId;
  // Expected "data" as JSON text; expandIdentities replaces "<own>" and "<own+role>" before the
  // comparison.
  const char* data;
};

// Built once on first use and kept for the program's life, since the lambdas rule out a constant
// array.
const std::vector<RequestCase>& requestCases() {
  static const std::vector<RequestCase> cases = {
      {"call", [](VexoCallMgr& m) { return m.call("ch-1", "bob", "hello", 1, "chat", "biz-1"); }, "call", "bob",
       R"({"channelId": "ch-1", "callerUserInfo": "<own+role>", "calleeUserInfo": {"userId": "bob"},
           "channelConfig": {"allowVideo": 1, "callType": "chat", "outerBizId": "biz-1"}, "ext": "hello"})"},
      {"callPstn", [](VexoCallMgr& m) { return m.callPstn("ch-2", "13800000000", "4000", "carol", "pstn-ext"); },
       "call", "",
       R"({"channelId": "ch-2", "callerUserInfo": "<own>",
           "calleePstnInfo": {"phone": "13800000000", "mcuPhone": "4000", "userId": "carol"}, "ext": "pstn-ext"})"},
      {"callDevices", [](VexoCallMgr& m) { return m.callDevices(twoDevices()); }, "call", "",
       R"({"channelId": "ch-d", "callerUserInfo": "<own>",
           "calleeDeviceInfo": {"deviceList": [{"deviceId": "dev-a", "appkey": "key-a"},
                                               {"deviceId": "dev-b", "appkey": "key-b"}]},
           "channelConfig": {"allowVideo": 1, "callType": "chat", "outerBizId": "biz-d"}, "ext": "dev-ext"})"},
      {"callDevices without devices", [](VexoCallMgr& m) { return m.callDevices(noDevices()); }, "call", "",
       R"({"channelId": "ch-d", "callerUserInfo": "<own>", "calleeDeviceInfo": {"deviceList": null},
           "channelConfig": {"allowVideo": 1, "callType": "chat", "outerBizId": "biz-d"}, "ext": "dev-ext"})"},
      {"answer without a stored caller", [](VexoCallMgr& m) { return m.answer("ch-3", "call-9", "dave", 1, "ok"); },
       "answer", "",
       R"({"channelId": "ch-3", "callId": "call-9", "callResult": 1, "calleeUserInfo": "<own+role>",
           "callerUserInfo": {"userId": "dave", "deviceId": "dave", "platform": ""}, "ext": "ok"})"},
      {"kick", [](VexoCallMgr& m) { return m.kick("ch-4", "erin", "bye"); }, "kick", "erin",
       R"({"channelId": "ch-4", "callerUserInfo": "<own>", "kickUserInfo": {"userId": "erin"}, "ext": "bye"})"},
      {"cancelCall", [](VexoCallMgr& m) { return m.cancelCall("ch-5", "frank", "stop"); }, "cancelCall", "frank",
       R"({"channelId": "ch-5", "callerUserInfo": "<own>", "calleeUserInfo": {"userId": "frank"}, "ext": "stop"})"},
      {"cancelCallPstn",
       [](VexoCallMgr& m) { return m.cancelCallPstn("ch-6", "13900000000", "4001", "gina", "pstn-stop"); },
       "cancelCall", "",
       R"({"channelId": "ch-6", "callerUserInfo": "<own>",
           "calleePstnInfo": {"phone": "13900000000", "mcuPhone": "4001", "userId": "gina"}, "ext": "pstn-stop"})"},
      {"cancelCallDevices", [](VexoCallMgr& m) { return m.cancelCallDevices(twoDevices()); }, "cancelCall", "",
       R"({"channelId": "ch-d", "callerUserInfo": "<own>",
           "calleeDeviceInfo": {"deviceList": [{"deviceId": "dev-a", "appkey": "key-a"},
                                               {"deviceId": "dev-b", "appkey": "key-b"}]}, "ext": "dev-ext"})"},
      {"cancelCallDevices without devices", [](VexoCallMgr& m) { return m.cancelCallDevices(noDevices()); },
       "cancelCall", "",
       R"({"channelId": "ch-d", "callerUserInfo": "<own>", "calleeDeviceInfo": {"deviceList": null},
           "ext": "dev-ext"})"},
      {"invite", [](VexoCallMgr& m) { return m.invite("ch-7", "hank", "join us", 0, "biz-7"); }, "invite", "",
       R"({"channelId": "ch-7", "callerUserInfo": "<own+role>", "calleeUserInfo": {"userId": "hank"},
           "channelConfig": {"callType": "conference", "allowVideo": 0, "outerBizId": "biz-7"}, "ext": "join us"})"},
      {"call with empty texts", [](VexoCallMgr& m) { return m.call("", "", "", 0, "", ""); }, "call", "",
       R"({"channelId": "", "callerUserInfo": "<own+role>", "calleeUserInfo": {"userId": ""},
           "channelConfig": {"allowVideo": 0, "callType": "", "outerBizId": ""}, "ext": ""})"},
  };
  return cases;
}

// Replaces the identity placeholders of expected data.
void expandIdentities(Json::Value& value, const Json::Value& own, const Json::Value& ownWithRole) {
  // Only strings and objects are visited, so a placeholder inside an array stays a plain string
  // and expected identities must not sit in arrays.
  if (value.isString() && value.asString() == "<own>") {
    value = own;
  } else if (value.isString() && value.asString() == "<own+role>") {
    value = ownWithRole;
  } else if (value.isObject()) {
    for (const std::string& name : value.getMemberNames()) {
      expandIdentities(value[name], own, ownWithRole);
    }
  }
}

// Json::Value equality ignores member order, so the invite row may list channelConfig members in
// any order; the whole data must still match, with no extra members.
TEST_F(VexoCallMgrTest, EveryRequestSendsItsExactBody) {
  VexoCallMgr& manager = makeManager();
  for (const RequestCase& c : requestCases()) {
    SCOPED_TRACE(c.name);
    const size_t before = sent().size();
    EXPECT_EQ(0, c.send(manager));
    const std::vector<SentSignalingMessage> messages = sent();
    ASSERT_EQ(before + 1, messages.size());
    const SentSignalingMessage& got = messages.back();

    Json::Value expected;
    ASSERT_TRUE(Json::Reader().parse(c.data, expected));
    expandIdentities(expected, ownIdentity(false), ownIdentity(true));
    EXPECT_EQ(c.api, got.api);
    EXPECT_EQ(c.fansId, got.fansId);
    EXPECT_EQ(expected["channelId"].asString(), got.channelId);
    EXPECT_EQ(expected, got.message["data"]) << got.message.toStyledString();
    // The envelope: the sender's four members and the channel's sequence id, nothing else.
    EXPECT_EQ(c.api, got.message["api"].asString());
    EXPECT_EQ("norvel", got.message["serviceName"].asString());
    EXPECT_EQ("2.0.4", got.message["sdkVersion"].asString());
    EXPECT_FALSE(got.message["seqId"].asString().empty());
    EXPECT_EQ(5u, got.message.size());
  }
}

// The first answer carries the caller as "called" stored it, with the network type and device
// fields kept but os and osVersion blank. The second answer for call-1 finds nothing stored and
// falls back to the short form.
TEST_F(VexoCallMgrTest, AnswerCarriesTheStoredCallerOnceThenTheShortForm) {
  VexoCallMgr& manager = makeManager();
  Json::Value called;
  ASSERT_TRUE(Json::Reader().parse(R"({"api": "called", "serviceName": "norvel", "data": {
      "channelId": "ch-1", "callId": "call-1", "ext": "",
      "callerUserInfo": {"appkey": "key-b", "userId": "bob", "deviceId": "dev-b", "carriers": "carrier-b",
                         "networkType": "5G", "model": "Model-b", "platform": "Android", "os": "Linux",
                         "osVersion": "14", "role": 1},
      "channelConfig": {"allowVideo": 1, "callType": "chat", "outerBizId": "biz"}}})",
                                   called));
  receive(called);

  ASSERT_EQ(0, manager.answer("ch-1", "call-1", "bob", 1, ""));
  ASSERT_EQ(0, manager.answer("ch-1", "call-1", "bob", 2, ""));

  Json::Value storedCaller;
  ASSERT_TRUE(Json::Reader().parse(R"({"appkey": "key-b", "userId": "bob", "deviceId": "dev-b",
      "carriers": "carrier-b", "networkType": "5G", "model": "Model-b", "platform": "Android", "os": "",
      "osVersion": ""})",
                                   storedCaller));
  Json::Value shortCaller;
  ASSERT_TRUE(Json::Reader().parse(R"({"userId": "bob", "deviceId": "bob", "platform": ""})", shortCaller));
  const std::vector<SentSignalingMessage> messages = sent();
  ASSERT_EQ(2u, messages.size());
  EXPECT_EQ(storedCaller, messages[0].message["data"]["callerUserInfo"]);
  EXPECT_EQ(shortCaller, messages[1].message["data"]["callerUserInfo"]);
}

// The record goes under this user, alice on dev-1, with the channel and with the call id appended
// to "VexoCallMgr answer callID:".
TEST_F(VexoCallMgrTest, AnswerFilesItsAnalyticsRecord) {
  VexoCallMgr& manager = makeManager();
  ASSERT_EQ(0, manager.answer("ch-1", "call-1", "bob", 1, ""));
  const std::vector<ApiRecord> records = apiRecords();
  EXPECT_NE(std::find(records.begin(), records.end(),
                      ApiRecord{"alice", "dev-1", "ch-1", "VexoCallMgr answer callID:call-1"}),
            records.end());
}

// The identity is read as each message is built. The first invite carries alice, role 2 and 4G.
// The second, after changeUserId, setBroadcastRole and setNetworkType, carries session-7, role 1
// and WiFi.
TEST_F(VexoCallMgrTest, LaterMessagesCarryTheNewUserIdRoleAndNetworkType) {
  VexoCallMgr& manager = makeManager();
  ASSERT_EQ(0, manager.invite("ch-1", "bob", "", 0, ""));
  manager.changeUserId("session-7");
  manager.setBroadcastRole(1);
  setNetworkType("WiFi");
  ASSERT_EQ(0, manager.invite("ch-1", "bob", "", 0, ""));

  const std::vector<SentSignalingMessage> messages = sent();
  ASSERT_EQ(2u, messages.size());
  const Json::Value& before = messages[0].message["data"]["callerUserInfo"];
  const Json::Value& after = messages[1].message["data"]["callerUserInfo"];
  EXPECT_EQ("alice", before["userId"].asString());
  EXPECT_EQ(2, before["role"].asInt());
  EXPECT_EQ("4G", before["networkType"].asString());
  EXPECT_EQ("session-7", after["userId"].asString());
  EXPECT_EQ(1, after["role"].asInt());
  EXPECT_EQ("WiFi", after["networkType"].asString());
}

// The guard thread factory throws std::system_error, as the std::thread constructor does when no
// thread can be created. call and callDevices then return kGuardStartFailed before sending
// anything, while callPstn and cancelCall, which start no guard, send as usual.
TEST_F(VexoCallMgrTest, CallsThatCannotStartTheirGuardSendNothing) {
  VexoCallMgrOptions options;
  options.startGuardThread = [](std::function<void()>) -> std::thread {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  };
  VexoCallMgr& manager = makeManager(std::move(options));
  EXPECT_EQ(VexoCallMgr::kGuardStartFailed, manager.call("ch-1", "bob", "", 0, "chat", ""));
  EXPECT_EQ(VexoCallMgr::kGuardStartFailed, manager.callDevices(twoDevices()));
  EXPECT_TRUE(sent().empty());
  // The requests without a guard still go out.
  EXPECT_EQ(0, manager.callPstn("ch-1", "13800000000", "4000", "carol", ""));
  EXPECT_EQ(0, manager.cancelCall("ch-1", "bob", ""));
  EXPECT_EQ(2u, sent().size());
}

// With compression failing, nothing is handed to the channel, and kick and answer both return the
// channel's kNotSent instead of 0.
TEST_F(VexoCallMgrTest, RequestsReportAMessageThatCouldNotBeHandedOut) {
  VexoCallMgr& manager = makeManager();
  failCompression();
  EXPECT_EQ(VexoSignalingChannelMgr::kNotSent, manager.kick("ch-1", "bob", ""));
  EXPECT_EQ(VexoSignalingChannelMgr::kNotSent, manager.answer("ch-1", "call-1", "bob", 1, ""));
  EXPECT_TRUE(sent().empty());
}

}  // namespace
}  // namespace doridoraz
