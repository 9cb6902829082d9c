/*
 * Tests of how VexoMessageMgr::receiveMessage turns parsed messages into engine calls, checked
 * through the int result and the text of each call the recording handler got. Most tests build a
 * table of ReceiveCase and hand it to runReceiveCases, which runs the cases in order on one
 * manager. Whether a message is taken depends on the channel last named by one of the manager's
 * sends, so each test first sends for "c1" or sends nothing. In the tables 0 means taken, -12
 * means another channel and -5 means unparsable.
 */
#include <json/value.h>

#include <string>
#include <vector>

#include "testing/engine/vexo_message_mgr_test_support.h"

namespace doridoraz {
namespace {

using namespace std::chrono_literals;

// An empty calls list means the handler must not be called at all for that message.
struct ReceiveCase {
  const char* message;
  int32_t result;
  std::vector<std::string> calls;
};

// Gives each case's message to the manager and checks its result and the calls the engine received.
void runReceiveCases(VexoMessageMgr& mgr, RecordingMessageMgrHandler& handler, const std::vector<ReceiveCase>& cases) {
  for (const ReceiveCase& c : cases) {
    SCOPED_TRACE(c.message);
    // Cleared first so each case is checked against its own calls only, never those of an earlier
    // case.
    handler.clear();
    EXPECT_EQ(c.result, mgr.receiveMessage(parsedMessage(c.message)));
    EXPECT_EQ(c.calls, handler.texts());
  }
}

// The sendSdp for "c1" makes "c1" the accepted channel; without it every message below except
// getMsisdn would return -12.
TEST_F(VexoMessageMgrTest, MediaMessagesOfTheNegotiatedChannelReachTheEngine) {
  makeManager();
  mgr_->sendSdp("c1", "v=0", true);
  // Only the exact text "offer" makes an offer, so "Offer" arrives as an answer. Api names are
  // matched exactly, so "SDP" and the unknown "joinChannel" both return 0 with no call.
  const std::vector<ReceiveCase> cases = {
      {R"({"api": "sdpCandidate", "data": {"channelId": "c1", "sdpInfo": {"sdp": "v=0 remote", "type": "offer"},
           "candidateList": [{"id": "audio", "label": 0, "candidate": "cand a"},
                             {"id": "video", "label": 1, "candidate": "cand b"}]}})",
       0,
       {"sdpCandidates c1 offer v=0 remote [audio|0|cand a,video|1|cand b]"}},
      {R"({"api": "sdpCandidate", "data": {"channelId": "c1", "sdpInfo": {"sdp": "v=1", "type": "answer"}}})",
       0,
       {"sdpCandidates c1 answer v=1 []"}},
      {R"({"api": "sdp", "data": {"channelId": "c1", "sdpInfo": {"sdp": "v=2", "type": "Offer"}}})",
       0,
       {"sdp c1 answer v=2"}},
      {R"({"api": "sdp", "data": {"channelId": "c1", "sdpInfo": {"sdp": "v=3", "type": "offer"}}})",
       0,
       {"sdp c1 offer v=3"}},
      {R"({"api": "candidate", "data": {"channelId": "c1",
           "candidateInfo": {"id": "audio", "label": 2, "candidate": "cand c"}}})",
       0,
       {"candidate c1 audio|2|cand c"}},
      {R"({"api": "testSpeed", "data": {"channelId": "c1", "hosts": [
           {"ip": "192.0.2.7", "port": "3478", "set": "north", "packetsCount": 10},
           {"ip": "198.51.100.9", "port": 5000, "set": "south", "packetsCount": 5}]}})",
       0,
       {"pingTurnRequest [192.0.2.7|3478|north|10|0|0|0|0,198.51.100.9|5000|south|5|0|0|0|0]"}},
      {R"({"api": "testSpeed", "data": {"channelId": "c1", "hosts": []}})", 0, {"pingTurnRequest []"}},
      {R"({"api": "testSpeed", "data": {"channelId": "c1"}})", 0, {"pingTurnRequest []"}},
      {R"({"api": "restart", "data": {"channelId": "c1"}})", 0, {"restart c1"}},
      {R"({"api": "rtmpError", "data": {"channelId": "c1"}})", 0, {"restart c1"}},
      {R"({"api": "setVideoLayout", "data": {"channelId": "c1"}})", 0, {}},
      {R"({"api": "switchMedia", "data": {"channelId": "c1", "userId": "bob", "type": 2, "enable": true}})",
       0,
       {"switchMedia c1 bob 2 1"}},
      {R"({"api": "switchMedia", "data": {"channelId": "c1", "userId": "bob", "type": 1, "enable": false}})",
       0,
       {"switchMedia c1 bob 1 0"}},
      {R"({"api": "getMsisdn", "data": {"channelId": "c1", "ip": "192.0.2.9", "port": 8080,
           "requestData": "GET /number"}})",
       0,
       {"request4gPhoneNumber 192.0.2.9|8080|GET /number"}},
      {R"({"api": "joinChannel", "data": {"channelId": "c1"}})", 0, {}},
      {R"({"api": "SDP", "data": {"channelId": "c1", "sdpInfo": {"sdp": "v=0"}}})", 0, {}},
  };
  runReceiveCases(*mgr_, handler_, cases);
  // setVideoLayout reaches no handler; its only effect is this one warning line.
  EXPECT_EQ(1u, logLineCount("WARN : [VEXO] setVideoLayout received\n"));
}

// No send names a channel here, and these messages carry no channelId, so the empty id matches the
// empty channel. Traces: "abc" has no leading integer and counts as 0, so the feature is disabled.
// " 12px" skips the blank and reads 12, so it is enabled. "-0" skips the sign and finds only
// zeros, so it is disabled. The 20-digit value is too long for any integer type, but only its
// digits are checked, so it is enabled. The number 0 reads as the text "0".
TEST_F(VexoMessageMgrTest, ConfigurationUpdatesSwitchFaceBeautyAndPreProcessing) {
  makeManager();
  const std::vector<ReceiveCase> cases = {
      {R"({"api": "updateSdkConfig", "data": {"dynamicConfig": {"facebt": "0"}}})", 0, {"disableFaceBeauty true"}},
      {R"({"api": "updateSdkConfig", "data": {"dynamicConfig": {"facebt": "1"}}})", 0, {"disableFaceBeauty false"}},
      {R"({"api": "updateSdkConfig", "data": {"dynamicConfig": {"facebt": "abc"}}})", 0, {"disableFaceBeauty true"}},
      {R"({"api": "updateSdkConfig", "data": {"dynamicConfig": {"facebt": " 12px"}}})", 0, {"disableFaceBeauty false"}},
      {R"({"api": "updateSdkConfig", "data": {"dynamicConfig": {"facebt": "-0"}}})", 0, {"disableFaceBeauty true"}},
      {R"({"api": "updateSdkConfig", "data": {"dynamicConfig": {"facebt": "99999999999999999999"}}})",
       0,
       {"disableFaceBeauty false"}},
      {R"({"api": "updateSdkConfig", "data": {"dynamicConfig": {"facebt": 0}}})", 0, {"disableFaceBeauty true"}},
      {R"({"api": "updateSdkConfig", "data": {"dynamicConfig": {"vpp": "0", "facebt": "1"}}})",
       0,
       {"disableFaceBeauty false", "disableVideoPreProcess true"}},
      {R"({"api": "updateSdkConfig", "data": {"dynamicConfig": {"vpp": "2"}}})", 0, {"disableVideoPreProcess false"}},
      {R"({"api": "updateSdkConfig", "data": {"dynamicConfig": {"facebt": "", "vpp": null}}})", 0, {}},
      {R"({"api": "updateSdkConfig", "data": {}})", 0, {}},
  };
  // An empty or null value is skipped without a call or a log line, so the last two cases add
  // nothing to the counts below.
  runReceiveCases(*mgr_, handler_, cases);
  // One line per switch applied: 1 for on, 0 for off.
  EXPECT_EQ(4u, logLineCount("WARN : [VEXO] updateSdkConfig with facebt:1\n"));
  // The four off lines come from "0", "abc", "-0" and the number 0. The four on lines come from
  // "1", " 12px", the long number and the combined case.
  EXPECT_EQ(4u, logLineCount("WARN : [VEXO] updateSdkConfig with facebt:0\n"));
  EXPECT_EQ(1u, logLineCount("WARN : [VEXO] updateSdkConfig with vpp:1\n"));
  EXPECT_EQ(1u, logLineCount("WARN : [VEXO] updateSdkConfig with vpp:0\n"));
}

// sendCandidate names "c1". "C1" is refused because the comparison keeps letter case.
// updateSdkConfig without a channelId now fails too, since "" no longer matches. getMsisdn is
// handled before the channel check and is taken for any channel.
TEST_F(VexoMessageMgrTest, MessagesOfAnotherChannelAreRefusedButNumberRequestsAreNot) {
  makeManager();
  mgr_->sendCandidate("c1", "audio", 0, "cand");
  const std::vector<ReceiveCase> cases = {
      {R"({"api": "sdpCandidate", "data": {"channelId": "c2", "sdpInfo": {"sdp": "v=0", "type": "offer"}}})", -12, {}},
      {R"({"api": "sdp", "data": {"channelId": "c2", "sdpInfo": {"sdp": "v=0"}}})", -12, {}},
      {R"({"api": "candidate", "data": {"channelId": "C1", "candidateInfo": {"id": "a"}}})", -12, {}},
      {R"({"api": "testSpeed", "data": {"channelId": "c2", "hosts": [{"ip": "192.0.2.7"}]}})", -12, {}},
      {R"({"api": "restart", "data": {"channelId": "c2"}})", -12, {}},
      {R"({"api": "updateSdkConfig", "data": {"dynamicConfig": {"facebt": "0"}}})", -12, {}},
      {R"({"api": "switchMedia", "data": {"channelId": "c2", "userId": "bob", "type": 1, "enable": 1}})", -12, {}},
      {R"({"api": "unknownApi", "data": {"channelId": "c2"}})", -12, {}},
      {R"({"api": "getMsisdn", "data": {"channelId": "no such channel", "ip": "192.0.2.9", "port": 1,
           "requestData": "r"}})",
       0,
       {"request4gPhoneNumber 192.0.2.9|1|r"}},
  };
  runReceiveCases(*mgr_, handler_, cases);
}

// With nothing sent, the accepted channel is empty, so only a message whose channelId is empty or
// absent is taken. "restart " ends in the empty id.
TEST_F(VexoMessageMgrTest, BeforeAnyNegotiationOnlyMessagesWithoutAChannelAreTaken) {
  makeManager();
  const std::vector<ReceiveCase> cases = {
      {R"({"api": "restart", "data": {"channelId": "c1"}})", -12, {}},
      {R"({"api": "restart", "data": {}})", 0, {"restart "}},
      {R"({"api": "restart"})", 0, {"restart "}},
  };
  runReceiveCases(*mgr_, handler_, cases);
}

// The one-hour guard never reports during the test. dismissTimer stops the guard but keeps "c1" as
// the channel. Only the sendSdp for "c2" changes it.
TEST_F(VexoMessageMgrTest, ChannelStaysTheLastNegotiatedOneUntilAnotherIsNamed) {
  makeManager(guardTimeout(1h));
  const std::string restartC1 = R"({"api": "restart", "data": {"channelId": "c1"}})";
  mgr_->sendSdpCandidate("c1", {"v=0", true}, {});
  mgr_->dismissTimer();  // the engine left the channel
  EXPECT_EQ(VexoMessageMgr::kOk, mgr_->receiveMessage(parsedMessage(restartC1)));
  mgr_->sendSdp("c2", "v=0", true);
  EXPECT_EQ(VexoMessageMgr::kOtherChannel, mgr_->receiveMessage(parsedMessage(restartC1)));
  // Other messages do not change it.
  mgr_->sendStatus("c3", VexoMessageMgr::kStatusIceConnected);
  // Status and mute messages for "c3" leave the channel at "c2", as the next check shows.
  mgr_->muteLocal("c3", true, VexoMessageMgr::kMuteAudio);
  EXPECT_EQ(VexoMessageMgr::kOk,
            mgr_->receiveMessage(parsedMessage(R"({"api": "restart", "data": {"channelId": "c2"}})")));
}

// None of these yields an object with a non-empty "api" text. That includes an array or string
// root, a missing, empty or null api, and an api given as an array.
TEST_F(VexoMessageMgrTest, UnparsableMessagesAreRefused) {
  makeManager();
  const std::vector<ReceiveCase> cases = {
      {"", -5, {}},
      {"{", -5, {}},
      {"not json", -5, {}},
      {R"(["restart"])", -5, {}},
      {R"("restart")", -5, {}},
      {R"({"data": {}})", -5, {}},
      {R"({"api": "", "data": {}})", -5, {}},
      {R"({"api": null})", -5, {}},
      {R"({"api": ["restart"]})", -5, {}},
  };
  runReceiveCases(*mgr_, handler_, cases);
}

// A "data" that is a string reads as empty, so its channelId is empty and matches the unnamed
// channel. Labels are read as int32: 4.9 truncates to 4, and 1e20 and 4294967296 fall outside the
// range and read as 0. The lowest int32 is kept, and true reads as 1. A label given as the string
// "3" reads as 0. Text members read numbers and booleans as their text, so id 5 becomes "5" and
// port true becomes "true". Non-object list elements read with all members empty.
TEST_F(VexoMessageMgrTest, MembersOfTheWrongTypeReadAsMissing) {
  makeManager();
  const std::vector<ReceiveCase> cases = {
      {R"({"api": "restart", "data": "c1"})", 0, {"restart "}},
      {R"({"api": "restart", "data": {"channelId": {"id": "c1"}}})", 0, {"restart "}},
      {R"({"api": "restart", "data": {"channelId": ["c1"]}})", 0, {"restart "}},
      {R"({"api": "sdpCandidate", "data": {"sdpInfo": "v=0", "candidateList": {"0": {"id": "a"}}}})",
       0,
       {"sdpCandidates  answer  []"}},
      {R"({"api": "sdpCandidate", "data": {"sdpInfo": {"sdp": ["v=0"], "type": 1},
           "candidateList": ["cand", null, 7, [1], {"id": 5, "label": "3", "candidate": {}}]}})",
       0,
       {"sdpCandidates  answer  [|0|,|0|,|0|,|0|,5|0|]"}},
      {R"({"api": "candidate", "data": {"candidateInfo": {"id": "a", "label": 4.9, "candidate": "c"}}})",
       0,
       {"candidate  a|4|c"}},
      {R"({"api": "candidate", "data": {"candidateInfo": {"label": 1e20}}})", 0, {"candidate  |0|"}},
      {R"({"api": "candidate", "data": {"candidateInfo": {"label": -2147483648}}})", 0, {"candidate  |-2147483648|"}},
      {R"({"api": "candidate", "data": {"candidateInfo": {"label": 4294967296}}})", 0, {"candidate  |0|"}},
      {R"({"api": "candidate", "data": {"candidateInfo": {"label": true}}})", 0, {"candidate  |1|"}},
      {R"({"api": "candidate", "data": {"candidateInfo": [1, 2]}})", 0, {"candidate  |0|"}},
      {R"({"api": "testSpeed", "data": {"hosts": {"ip": "192.0.2.7"}}})", 0, {"pingTurnRequest []"}},
      {R"({"api": "testSpeed", "data": {"hosts": ["192.0.2.7", {"ip": 7, "port": true, "set": null,
           "packetsCount": "10"}]}})",
       0,
       {"pingTurnRequest [|||0|0|0|0|0,7|true||0|0|0|0|0]"}},
      {R"({"api": "switchMedia", "data": {"userId": 12, "type": "2", "enable": "yes"}})", 0, {"switchMedia  12 0 0"}},
      {R"({"api": "switchMedia", "data": {"type": 1.5, "enable": 2}})", 0, {"switchMedia   1 1"}},
      {R"({"api": "updateSdkConfig", "data": {"dynamicConfig": ["0"]}})", 0, {}},
      {R"({"api": "updateSdkConfig", "data": {"dynamicConfig": {"facebt": {"v": 0}, "vpp": [0]}}})", 0, {}},
      {R"({"api": "getMsisdn", "data": {"ip": ["192.0.2.9"], "port": "80", "requestData": 5}})",
       0,
       {"request4gPhoneNumber |0|5"}},
      {R"({"api": "getMsisdn"})", 0, {"request4gPhoneNumber |0|"}},
  };
  // Like the list elements, a candidateInfo array, a dynamicConfig array and switch values that
  // are an object or an array all read as missing, so no config call is made.
  runReceiveCases(*mgr_, handler_, cases);
}

// Both lists hold 1000 entries in one data object; each message reads only its own list. There is
// no channelId, which matches the unnamed channel.
TEST_F(VexoMessageMgrTest, LongListsAreCutToTheirBound) {
  makeManager();
  Json::Value data;
  for (int i = 0; i < 1000; ++i) {
    Json::Value candidate;
    candidate["id"] = "audio";
    candidate["label"] = i;
    candidate["candidate"] = "cand";
    data["candidateList"].append(candidate);
    Json::Value host;
    host["ip"] = "192.0.2.7";
    host["port"] = "3478";
    data["hosts"].append(host);
  }
  EXPECT_EQ(0, mgr_->receiveMessage(parsedMessage(receivedText("sdpCandidate", data))));
  EXPECT_EQ(0, mgr_->receiveMessage(parsedMessage(receivedText("testSpeed", data))));
  const std::vector<std::string> texts = handler_.texts();
  ASSERT_EQ(2u, texts.size());
  // Count the entries that reached the engine.
  auto entries = [](const std::string& text) {
    // Counts entries as commas plus one, or zero for "[]". This works because the entry texts
    // built here contain no commas.
    size_t count = text.find("[]") == std::string::npos ? 1 : 0;
    for (char ch : text) {
      count += ch == ',' ? 1 : 0;
    }
    return count;
  };
  EXPECT_EQ(VexoMessageMgr::kMaxReceivedCandidates, entries(texts[0]));
  // Labels equal their index, so a last kept label of 63 shows that the first 64 candidates are
  // taken, in order.
  EXPECT_NE(std::string::npos, texts[0].find("audio|63|cand]"));
  EXPECT_EQ(VexoMessageMgr::kMaxSpeedTestHosts, entries(texts[1]));
}

TEST_F(VexoMessageMgrTest, WithoutAHandlerNothingIsCalledButTheSwitchIsLogged) {
  makeManager();
  // With no handler, every api still returns 0 and no call is made.
  mgr_->unRegisterHandler();
  for (const char* api :
       {"sdpCandidate", "sdp", "candidate", "testSpeed", "restart", "updateSdkConfig", "switchMedia", "getMsisdn"}) {
    SCOPED_TRACE(api);
    Json::Value data;
    data["dynamicConfig"]["facebt"] = "0";
    EXPECT_EQ(VexoMessageMgr::kOk, mgr_->receiveMessage(parsedMessage(receivedText(api, data))));
  }
  EXPECT_TRUE(handler_.calls().empty());
  // switchMedia and getMsisdn log before they look for a handler. updateSdkConfig returns before
  // reading its config, so the "0" in facebt logs nothing.
  EXPECT_EQ(1u, logLineCount("WARN : [VEXO] switchMedia received\n"));
  EXPECT_EQ(1u, logLineCount("WARN : [VEXO] getMsisdn\n"));
  EXPECT_EQ(0u, logLineCount("updateSdkConfig with"));
}

TEST_F(VexoMessageMgrTest, ReceivesThroughTheSignalingChannelWhileItLives) {
  makeManager();
  Json::Value data;
  data["channelId"] = "";
  // The text goes through the signaling channel's delivery rather than a direct receiveMessage
  // call.
  channel_.recvMessage("quillrun", receivedText("restart", data));
  EXPECT_EQ(std::vector<std::string>{"restart "}, handler_.texts());

  // Once the manager is destroyed, a later delivery through the channel no longer reaches the
  // handler, so the call count stays at one.
  mgr_.reset();
  channel_.recvMessage("quillrun", receivedText("restart", data));
  EXPECT_EQ(1u, handler_.calls().size());
}

}  // namespace
}  // namespace doridoraz
