// The façade's wrapping of the engine's outgoing messages: each becomes a service request on the "vexo_media" topic
// with the conversation's kind and session id and, for the join of a call, its participants. It runs on the thread
// that produced the message; the signaling tool sends on the main queue, in the order offered.

#include <string_view>
#include <utility>

#include "bridge/VexoEngineDelegate.h"
#include "calls/AudioRoom.h"
#include "calls/Call.h"
#include "calls/VideoRoom.h"
#include "service/DoridoRAZ.h"
#include "service/ended_sign_ins.h"
#include "signaling/NVLogger.h"
#include "signaling/NVToken.h"
#include "signaling/RTCTool.h"

namespace doridoraz {

namespace {

// The conversation kind of a one-to-one call.
std::string callKind(const Call& call) {
  if (call.isVideoCall()) {
    return "video2video";
  }
  if (call.isReceived()) {
    const std::optional<Participant> caller = call.callerParticipant();
    return caller && caller->isPstn ? "pstn2voip" : "voip2voip";
  }
  switch (call.callType()) {
    case kCallTypeInternet:
      return "voip2voip";
    case kCallTypePstn:
      return "voip2pstn";
    default:
      return "";
  }
}

}  // namespace

void DoridoRAZ::onSendingSignalingMessage(const std::string& command, const VexoSignalingHandOff& param) {
  nvLog(kLogInfo, "onSendingSignalingMessage: command = " + command);
  Json::Value parameters(Json::objectValue);
  parameters["msgType"] = command;
  parameters["requestId"] = param.requestId;
  parameters["topic"] = "vexo_media";
  parameters["response"] = false;
  parameters["channelId"] = param.channelId;
  parameters["mediaSignal"] = RTCTool::encodeBase64(
      std::string_view(reinterpret_cast<const char*>(param.data.data()), param.data.size()));

  const int64_t chat = chatType();
  std::shared_ptr<Call> current = call();
  if ((chat == 0 || chat == 2) && current) {
    const std::string kind = chat == 2 ? std::string("video2video") : callKind(*current);
    setDoridoRazType(kind);
    parameters["doridoRazType"] = kind;
    parameters["uuid"] = current->sid().value_or("");
    if (command == "joinChannel") {
      if (current->isReceived()) {
        parameters["callerInfo"] = current->callerParticipant().value_or(Participant()).dictionaryWithObject();
        parameters["isCaller"] = false;
      } else {
        const std::vector<Participant> callees = current->calleeParticipants();
        if (!callees.empty()) {
          Json::Value first = callees.front().dictionaryWithObject();
          if (kind == "voip2pstn") {
            std::lock_guard<std::mutex> lock(sharedMu_);
            first["selfLineName"] = customLine_;
          }
          parameters["calleeInfo"] = std::move(first);
          if (callees.size() > 1) {
            Json::Value others(Json::arrayValue);
            for (size_t i = 1; i < callees.size(); ++i) {
              others.append(callees[i].dictionaryWithObject());
            }
            parameters["otherCalleeInfos"] = std::move(others);
          }
        }
        parameters["isCaller"] = true;
        if (const std::string extend = current->extendString().value_or(""); !extend.empty()) {
          parameters["norvelExtend"] = extend;
        }
      }
      std::lock_guard<std::mutex> lock(sharedMu_);
      if (serverRecordEnabled_) {
        parameters["needRecord"] = true;
      }
    }
  } else if (chat == 1 || chat == 3) {
    // Rooms name their kind and session id here, and the telephone participant the host invited.
    std::shared_ptr<Room> room = chat == 1 ? std::shared_ptr<Room>(audioRoom()) : std::shared_ptr<Room>(videoRoom());
    const std::string kind = chat == 1 ? "multiAudio" : "multiVideo";
    setDoridoRazType(kind);
    parameters["doridoRazType"] = kind;
    parameters["uuid"] = room ? room->sid() : std::string();
    if (command == "call" && room) {
      if (std::optional<Participant> invited = room->addedCalleeInfo()) {
        parameters["calleeInfo"] = invited->dictionaryWithObject();
      }
    }
  }
  RTCTool& tool = RTCTool::shareInstance();
  // The engine of a sign-in that has ended speaks for it until its teardown has returned.
  const std::optional<EndedSignIns::Identity> ended = endedSignIns_->engineSpeaksFor();
  std::shared_ptr<NVToken> token = ended ? ended->token : paramter();
  Json::Value request = ended ? tool.composeSignalingWithToken_userId_customId_withParameterDic(
                                    token.get(), ended->userId, ended->customId, parameters)
                              : tool.composeSignalingWithToken_withParameterDic(token.get(), parameters);
  tool.transportSendMsg_to(std::move(request), token ? token->serverId().value_or("") : std::string());
}

}  // namespace doridoraz
