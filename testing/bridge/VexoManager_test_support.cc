/*
 * Builds the manager-test fixtures. RecordingKit binds each delegate member assigned below to a
 * lambda that turns the call into callText "name(args)" text and passes it to record, which
 * prefixes "[off-loop] " when the calling thread has no Looper name. Analytics commits go to
 * apiTexts instead, and the network-type query just answers. ManagerHarness points the manager's
 * engine source at the mock before making the manager singleton with the kit's protocol. On
 * destruction it stops the session, deletes the singleton, and only then clears the source.
 */
#include "testing/bridge/VexoManager_test_support.h"

#include <json/reader.h>

#include "engine/safe_json.h"

namespace doridoraz::managertest {

using testing::_;
using testing::Return;

RecordingKit::RecordingKit() {
  // Hands the delegate to the protocol object that ManagerHarness later gives the manager, so the
  // lambdas bound below are where the manager's callbacks land.
  protocol->setCallback(delegate);
  // Every lambda captures this, so nothing may call the delegate once the kit is gone;
  // ManagerHarness keeps this by stopping the session and deleting the manager in its destructor
  // body, before its members are destroyed.
  VexoEngineDelegate& d = *delegate;
  d.onJoinChannelSuccess_time = [this](const std::string& c, int32_t ms) {
    record(callText("onJoinChannelSuccess_time", c, ms));
  };
  d.onRejoinChannelSuccess = [this](const std::string& c) { record(callText("onRejoinChannelSuccess", c)); };
  d.onChannelIdUpdated = [this](const std::string& c) { record(callText("onChannelIdUpdated", c)); };
  d.onError_code_errorMsg = [this](int32_t e, int32_t code, const std::string& m) {
    record(callText("onError_code_errorMsg", e, code, m));
  };
  d.onConnectionInterrupted = [this] { record("onConnectionInterrupted()"); };
  d.onConnectionLost = [this] { record("onConnectionLost()"); };
  d.onFirstRemoteVideoFrame_height_time = [this](int32_t w, int32_t h, int32_t ms) {
    record(callText("onFirstRemoteVideoFrame_height_time", w, h, ms));
  };
  d.onUserJoinedChannel_remoteUserId = [this](const std::string& c, const std::string& u) {
    record(callText("onUserJoinedChannel_remoteUserId", c, u));
  };
  d.onUserLeftChannel_remoteUserId_leftReason_exten = [this](const std::string& c, const std::string& u, int32_t r,
                                                             const std::string& x) {
    record(callText("onUserLeftChannel_remoteUserId_leftReason_exten", c, u, r, x));
  };
  d.onLeaveChannel_exten = [this](const std::string& c, const std::string& x) {
    record(callText("onLeaveChannel_exten", c, x));
  };
  d.onVexoMsg_level = [this](const std::string& m, int32_t level) { record(callText("onVexoMsg_level", m, level)); };
  d.onVexoStats = [this](const VEXOEngineKitStatsInfo& s) {
    // Only the duration is recorded, cast to int32_t so the text carries a plain integer and not
    // the whole stats record.
    record(callText("onVexoStats", static_cast<int32_t>(s.duration)));
  };
  d.onCpuOverload = [this] { record("onCpuOverload()"); };
  d.onLastmileQuality = [this](int32_t q) { record(callText("onLastmileQuality", q)); };
  d.onCall_callID_userID_result_resultMsg_exten = [this](const std::string& c, const std::string& k,
                                                         const std::string& u, int32_t r, const std::string& m,
                                                         const std::string& x) {
    record(callText("onCall_callID_userID_result_resultMsg_exten", c, k, u, r, m, x));
  };
  d.onCalled_callID_userID_result_role_exten = [this](const std::string& c, const std::string& k, const std::string& u,
                                                      bool video, bool role, const std::string& x) {
    record(callText("onCalled_callID_userID_result_role_exten", c, k, u, video, role, x));
  };
  d.onInvite_callID_userID_result_resultMsg_exten = [this](const std::string& c, const std::string& k,
                                                           const std::string& u, int32_t r, const std::string& m,
                                                           const std::string& x) {
    record(callText("onInvite_callID_userID_result_resultMsg_exten", c, k, u, r, m, x));
  };
  d.onInvited_callID_userID_result_exten = [this](const std::string& c, const std::string& k, const std::string& u,
                                                  bool video, const std::string& x) {
    record(callText("onInvited_callID_userID_result_exten", c, k, u, video, x));
  };
  d.onCallTimeout_userID = [this](const std::string& c, const std::string& u) {
    record(callText("onCallTimeout_userID", c, u));
  };
  d.onAnswer_callID_result_resultMsg_exten = [this](const std::string& c, const std::string& k, int32_t r,
                                                    const std::string& m, const std::string& x) {
    record(callText("onAnswer_callID_result_resultMsg_exten", c, k, r, m, x));
  };
  d.onAnswered_callID_userID_result_role_exten = [this](const std::string& c, const std::string& k,
                                                        const std::string& u, int32_t r, bool role,
                                                        const std::string& x) {
    record(callText("onAnswered_callID_userID_result_role_exten", c, k, u, r, role, x));
  };
  d.onKick_remoteUserID_errCode_errMsg_exten = [this](const std::string& c, const std::string& u, int32_t e,
                                                      const std::string& m, const std::string& x) {
    record(callText("onKick_remoteUserID_errCode_errMsg_exten", c, u, e, m, x));
  };
  d.onKicked_remoteUserID_exten = [this](const std::string& c, const std::string& u, const std::string& x) {
    record(callText("onKicked_remoteUserID_exten", c, u, x));
  };
  d.onCancelCall_remoteUserID_errCode_errMsg_exten = [this](const std::string& c, const std::string& u, int32_t e,
                                                            const std::string& m, const std::string& x) {
    record(callText("onCancelCall_remoteUserID_errCode_errMsg_exten", c, u, e, m, x));
  };
  d.onCanceledCall_remoteUserID_exten = [this](const std::string& c, const std::string& u, const std::string& x) {
    record(callText("onCanceledCall_remoteUserID_exten", c, u, x));
  };
  d.onCanceledCallEX_remoteUserID_exten = [this](const std::string& c, const std::string& u, const std::string& x) {
    record(callText("onCanceledCallEX_remoteUserID_exten", c, u, x));
  };
  d.onChannelClosed_reason_reasonId_exten = [this](const std::string& c, const std::string& r, int32_t id,
                                                   const std::string& x) {
    record(callText("onChannelClosed_reason_reasonId_exten", c, r, id, x));
  };
  d.onVideoFrameCaptured_rotation = [this](void*, int32_t rotation) {
    record(callText("onVideoFrameCaptured_rotation", rotation));
  };
  d.onChannelUserList = [this](const std::map<std::string, VexoEngineKitUserInfo>& users) {
    // Joins users in std::map key order as "id=appId/deviceId/networkType/os/osVersion", separated
    // by ";"; e.g. ids "b" then "a" inserted still give "a=…;b=…", and an empty map records an
    // empty text argument.
    std::string text;
    for (const auto& [id, info] : users) {
      text += (text.empty() ? "" : ";") + id + "=" + info.appId + "/" + info.deviceId + "/" + info.networkType + "/" +
              info.os + "/" + info.osVersion;
    }
    record(callText("onChannelUserList", text));
  };
  d.onAudioFrameProcess_audio10ms_length_samplingFreq_isStereo = [this](bool flag, int16_t*, uint64_t length,
                                                                        int32_t rate, bool stereo) {
    // The sample pointer is ignored; length is narrowed to int32_t so it prints like the other
    // integers.
    record(callText("onAudioFrameProcess", flag, static_cast<int32_t>(length), rate, stereo));
  };
  d.onUseBackCamera = [this](bool back) { record(callText("onUseBackCamera", back)); };
  // Answers the manager's query with a fixed "WiFi" and records nothing, since it is asked for a
  // value rather than told of an event.
  d.onGetNetworkType = [] { return std::optional<std::string>("WiFi"); };
  d.onUserInChannel = [this](const std::vector<std::string>& ids) {
    // Ids are joined with ";" in the order given, so {"u1","u2"} records "u1;u2" and an empty
    // vector records an empty text.
    std::string text;
    for (const std::string& id : ids) {
      text += (text.empty() ? "" : ";") + id;
    }
    record(callText("onUserInChannel", text));
  };
  d.onActiveSpeakerDetected = [this](const std::vector<std::string>& ids) {
    // Only the number of speakers is recorded, not their ids.
    record(callText("onActiveSpeakerDetected", static_cast<int32_t>(ids.size())));
  };
  d.onVideoResolutionChanged_height = [this](int32_t w, int32_t h) {
    record(callText("onVideoResolutionChanged_height", w, h));
  };
  d.onUserPublishVideo_positionX_positionY_positionZ_width_heigth_bgWidth_bgHeight_requestView =
      [this](const std::string& u, int32_t x, int32_t y, int32_t z, int32_t w, int32_t h, int32_t bw, int32_t bh,
             bool request) { record(callText("onUserPublishVideo", u, x, y, z, w, h, bw, bh, request)); };
  d.onUserUnpublishVideo = [this](const std::string& u) { record(callText("onUserUnpublishVideo", u)); };
  d.onShowBackgroundView = [this] { record("onShowBackgroundView()"); };
  d.onHideBackgroundView = [this] { record("onHideBackgroundView()"); };
  d.onCreateBackgroundView = [this] { record("onCreateBackgroundView()"); };
  d.onUserMutedLocal_userId_muteType_mute_extension = [this](const std::string& c, const std::string& u, int32_t t,
                                                             bool mute, const std::string& x) {
    record(callText("onUserMutedLocal_userId_muteType_mute_extension", c, u, t, mute, x));
  };
  d.onRinging_callId_userId_deviceId_extension =
      [this](const std::string& c, const std::string& k, const std::string& u, const std::string& dev,
             const std::string& x) { record(callText("onRinging_callId_userId_deviceId_extension", c, k, u, dev, x)); };
  d.onUserSwitchedMedia_userId_type_enable_extension = [this](const std::string& c, const std::string& u, int32_t t,
                                                              bool enable, const std::string& x) {
    record(callText("onUserSwitchedMedia_userId_type_enable_extension", c, u, t, enable, x));
  };
  d.onSwitchMedia_userId_type_enable = [this](const std::string& c, const std::string& u, int32_t t, bool enable) {
    record(callText("onSwitchMedia_userId_type_enable", c, u, t, enable));
  };
  d.onUserDisconnected_remoteUserId_extension = [this](const std::string& c, const std::string& u,
                                                       const std::string& x) {
    record(callText("onUserDisconnected_remoteUserId_extension", c, u, x));
  };
  // Channel and monitor point are ignored; the whole decision rests on the JSON in arg.
  d.onVexoAppMonitorcommit_monitorPoint_arg = [this](const std::string&, const std::string&, const std::string& arg) {
    Json::Value parsed;
    // Keeps only objects whose "mtp" is "api" and that have a "prm" member; an unparsable arg,
    // another mtp or a missing prm is dropped silently. E.g. {"mtp":"api","cid":"7","prm":"x"}
    // adds "7|x".
    if (parseJsonObject(arg, parsed) && jsonMemberText(parsed, "mtp") == "api" && parsed.isMember("prm")) {
      apiTexts.add(jsonMemberText(parsed, "cid") + "|" + jsonMemberText(parsed, "prm"));
    }
  };
}

ManagerHarness::ManagerHarness(VexoManagerLiveOption option) {
  VexoSetConsoleLogSwitch(false);
  // The factory hands out the mock's address and the deleter only counts, so the manager never
  // frees the mock, which is a member of this harness; engineDeletes lets tests check how often
  // the manager released it. It is set before the manager is made, so whatever the manager takes
  // from the source is the mock.
  VexoManager::setNativeEngineSource({[this] { return &engine; }, [this] { ++engineDeletes; }});
  // A default for a NiceMock, so tests that do not care still get a non-empty version string.
  ON_CALL(engine, getVersion()).WillByDefault(Return("2.0.4"));
  // The kit's protocol is shared with the manager, which links the manager to the recording
  // delegate.
  manager = VexoManager_getInstance(std::move(option), kit.protocol);
}

ManagerHarness::~ManagerHarness() {
  // Stopping first means the session is closed down while the manager, the mock and the kit all
  // still exist.
  manager->stopVexoSession();
  VexoManager_deleteInstance();
  // The source still refers to this harness's engine member; resetting it to empty means a later
  // harness or manager in the same process cannot reach the destroyed mock.
  VexoManager::setNativeEngineSource({});
}

void ManagerHarness::startSession() {
  // startVexoSession calls initialize with the session config; answering 0 lets it succeed.
  // ASSERT_TRUE only returns from this helper on failure, so a caller that must stop should check
  // HasFatalFailure.
  ON_CALL(engine, initialize(_)).WillByDefault(Return(0));
  ASSERT_TRUE(manager->startVexoSession());
}

}  // namespace doridoraz::managertest
