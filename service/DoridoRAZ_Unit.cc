// The façade's outside inputs and small persistent state: the provider's configuration, the token, the engine
// set-up that follows every token, the engine operations of calls and rooms, the stored ids, the receive filters
// and the log service's credentials.

#include <cassert>
#include <utility>

#include "bridge/VEXOEngineKit.h"
#include "calls/AudioRoom.h"
#include "calls/Call.h"
#include "calls/NorvelDeviceManager.h"
#include "calls/VideoRoom.h"
#include "engine/safe_json.h"
#include "monitor/PLXCommonUtils.h"
#include "monitor/PLXGorRequest.h"
#include "monitor/PLXMonitorSecurityInfo.h"
#include "monitor/PLXMonitorUserInfo.h"
#include "platform/dispatch.h"
#include "platform/freed_memory.h"
#include "platform/text_values.h"
#include "platform/user_defaults.h"
#include "service/DoridoRAZ.h"
#include "service/config_answer.h"
#include "service/facade_shared.h"
#include "service/leaving_sessions.h"
#include "service/room_events.h"
#include "signaling/InfoModel.h"
#include "signaling/NVLogger.h"
#include "signaling/NVToken.h"
#include "signaling/RTCTool.h"
#include "signaling/ServiceMonitor.h"
#include "signaling/user_default_keys.h"

namespace doridoraz {

namespace {

constexpr char kServiceName[] = "norvel";
constexpr int32_t kEngineOutputLogLevel = 10000;
constexpr int32_t kEngineCallTimeoutSeconds = 45;
constexpr int64_t kTokenInvalidCallCode = 1000102;

}  // namespace

// --- Configuration.

void DoridoRAZ::getConfig() {
  PLXGorRequest::requestConfigWithComplete(
      [weak = weak_from_this()](bool success, const std::optional<std::string>& message,
                                const std::optional<Json::Value>& data) {
        auto self = weak.lock();
        applyConfigAnswer(success, message, data, self ? self->rtcIdString() : std::string());
      });
}

// --- Token.

void DoridoRAZ::getTokenAndInitVexoWithSession(const std::string& sessionId) {
  assert(isMainThread());
  NVToken& supplier = NVToken::shareInstance();
  // The supplier drops a request made while another is under way; the answer to that one asks again for this
  // sign-in.
  tokenWantedAgain_ = supplier.tokenUpdating();
  supplier.refreshTokenWithHandler(
      [weak = weak_from_this(), generation = signInGeneration_, sessionId](std::shared_ptr<NVToken> token) {
        if (auto self = weak.lock()) {
          self->tokenArrived(generation, sessionId, std::move(token));
        }
      });
  tokenSessionId_ = sessionId;
}

void DoridoRAZ::tokenArrived(uint64_t generation, const std::string& sessionId, std::shared_ptr<NVToken> token) {
  assert(isMainThread());
  if (generation != signInGeneration_ || isDestroy_) {
    // An answer for an earlier sign-in, or one that comes after destroy: it sets nothing up.
    nvLog(kLogWarn, "Token arrived for a sign-in that has ended; it is not used");
    if (!isDestroy_ && tokenWantedAgain_) {
      getTokenAndInitVexoWithSession(tokenSessionId_);
    }
    return;
  }
  tokenWantedAgain_ = false;
  auto userInfo = userInfoForSession(sessionId);
  auto securityInfo = PLXMonitorSecurityInfo::buildWithToken(token.get());
  if (!token) {
    const std::string message = "Token获取失败，服务不可用！";
    userInfo->setResultCode(kTokenFailedCode);
    userInfo->setResultMsg(message);
    fileRecord(5, std::move(userInfo), std::move(securityInfo));
    showOnServiceUnavailableWithCode_andMsg_sessionId(kTokenFailedCode, message, sessionId);
    return;
  }
  nvLog(kLogDebug, "Token获取成功！");
  setParamter(token);
  if (const std::string vRtcId = token->vRtcId().value_or(""); !vRtcId.empty() && isCustomAccount_) {
    setRtcIdString(vRtcId);
    storeRtcIdInLocalDiskWithString(vRtcId);
  }
  if (vexoEngineKit_ != nullptr || options_) {
    releaseEngineKit();
  }
  const std::string userId = isCustomAccount_ ? customIdString() : rtcIdString();
  userInfo->setUserId(userId);
  userInfo->setResultCode(0);
  userInfo->setResultMsg("");
  fileRecord(5, std::move(userInfo), std::move(securityInfo));
  sessionId_ = sessionId;
  initVexoSDKWithUserId(userId);
}

void DoridoRAZ::uploadToken() {
  std::shared_ptr<NVToken> token = paramter();
  RTCTool::shareInstance().uploadTokenToSeverWithParameter(token.get());
}

void DoridoRAZ::getNewToken() {
  assert(isMainThread());
  NVToken::shareInstance().refreshTokenWithHandler(
      [weak = weak_from_this(), generation = signInGeneration_](std::shared_ptr<NVToken> token) {
        auto self = weak.lock();
        if (!self || generation != self->signInGeneration_ || self->isDestroy_) {
          return;
        }
        auto userInfo = self->userInfoForSession(RTCTool::shareInstance().sdkUseSessionId());
        auto securityInfo = PLXMonitorSecurityInfo::buildWithToken(token.get());
        if (token) {
          self->setParamter(token);
          self->uploadToken();
          self->fileRecord(5, std::move(userInfo), std::move(securityInfo));
          return;
        }
        const std::string message = "Token更新失败！";
        self->endCurrentConversationWithCode_message(kTokenFailedCode, message);
        userInfo->setResultCode(kTokenFailedCode);
        userInfo->setResultMsg(message);
        userInfo->setChannelId(self->currentCallChannelId());
        self->fileRecord(1, std::move(userInfo), std::move(securityInfo));
        self->showOnServiceUnavailableWithCode_andMsg_sessionId(kTokenFailedCode, "Token更新失败，服务不可用！", "");
      });
}

void DoridoRAZ::tokenInvalidWithDict(const Json::Value& message) {
  assert(isMainThread());
  const Json::Value* code = jsonMember(message, "code");
  const std::string codeText = code == nullptr || code->isNull() ? "(null)" : jsonText(code);
  nvLog(kLogError, "token非法，code=" + codeText);
  endConversationWithInvalidToken();
  showOnServiceUnavailableWithCode_andMsg_sessionId(code != nullptr ? jsonLongLongValue(*code) : 0,
                                                    "Token非法，服务不可用！", "");
}

void DoridoRAZ::brokerRefusedSignIn(const std::string& why) {
  assert(isMainThread());
  // Another attempt with the same token is refused again: the host hears it once and signs in again, which asks for
  // a new token, rather than after six refused reconnections that would end as a lost network does.
  nvLog(kLogError, "The broker refused the token's sign-in, not tried again: " + why);
  endConversationWithInvalidToken();
  showOnServiceUnavailableWithCode_andMsg_sessionId(kTokenInvalidCallCode, "Token非法，服务不可用！", "");
}

void DoridoRAZ::endConversationWithInvalidToken() {
  // The call and the audio room are told "Token非法", the video room "Token非法！".
  if (auto current = call()) {
    current->destroyCallWithErrorCode_errorMessage(kTokenInvalidCallCode, "Token非法");
  }
  endRoomWithCode(audioRoom(), kTokenInvalidCallCode, "Token非法");
  endRoomWithCode(videoRoom(), kTokenInvalidCallCode, "Token非法！");
}

// --- Engine set-up and operations.

void DoridoRAZ::initVexoSDKWithUserId(const std::string& /*userId*/) {
  assert(isMainThread());
  VEXOEngineKit* kit = VEXOEngineKit::getInstance();
  vexoEngineKit_ = kit;
  VEXOEngineKitOptions options = VEXOEngineKitOptions::defaultOptions();
  options.serviceName = kServiceName;
  options.deviceId = rtcIdString();
  options.appKey = settings().appKey;
  options.userId = "";
  options_ = options;
  engineQueue_->async([weak = weak_from_this(), kit, options, logOff = NVLogger::shareInstance().logOff(),
                       generation = signInGeneration_, delegate = engineDelegate_] {
    auto self = weak.lock();
    if (!self) {
      return;
    }
    kit->setConsoleLogSwitch(logOff);
    kit->setOutputLogLevel(kEngineOutputLogLevel);
    // Read by onInitializeSuccess, which the kit sends from inside its set-up.
    self->settingUpGeneration_.store(generation);
    kit->sharedEngineWithOption_delegate(options, delegate);
    kit->setCallTimeout(kEngineCallTimeoutSeconds);
    NorvelDeviceManager::shareInstance()->setVexoSdkVersion(kit->getVersion().value_or(""));
  });
}

void DoridoRAZ::releaseEngineKit() {
  assert(isMainThread());
  if (VEXOEngineKit* kit = vexoEngineKit_) {
    engineQueue_->async([weak = weak_from_this(), kit] {
      if (auto self = weak.lock()) {
        self->engineInChannel_ = false;
      }
      kit->destroy();
    });
  }
  vexoEngineKit_ = nullptr;
  options_.reset();
}

bool DoridoRAZ::initMediaEngine() {
  assert(!isMainThread());
  VEXOEngineKit* kit = vexoEngineKit_.load();
  if (kit == nullptr) {
    return false;
  }
  std::lock_guard<std::mutex> lock(mediaEngineMu_);
  return kit->initMediaEngine();
}

void DoridoRAZ::deinitVexoSDK(uint64_t generation) {
  mainQueue().async([weak = weak_from_this(), generation] {
    auto self = weak.lock();
    if (!self) {
      return;
    }
    // The peers announced to the conversation that ends join nothing later: kept, they would pile up call after
    // call. A newer conversation's own announcements stay.
    if (generation == self->conversationGeneration_.load()) {
      self->peerInfoDic_.clear();
    }
    if (self->vexoEngineKit_ == nullptr) {
      return;
    }
    self->engineQueue_->async([weak, kit = self->vexoEngineKit_.load(), generation] {
      auto self = weak.lock();
      if (!self) {
        return;
      }
      // A newer conversation that has joined owns the engine's user id and channel: leaving now would leave its
      // channel. One that has not joined yet gets them when it joins, after this.
      if (self->engineJoinGeneration_ <= generation) {
        // The service answers the leave under the session id the channel was joined with, which a call that has
        // come in meanwhile replaces in the receive filter: the answer must still reach the leave that waits for it.
        const std::string sessionId = self->engineJoinSessionId_;
        self->leavingSessions_->began(sessionId);
        self->leaveEngineChannel(*kit);
        self->leavingSessions_->ended(sessionId);
      }
      // Taken after the leave, which may wait seconds for the service's answer while a new conversation's media
      // engine start waits for the lock.
      std::lock_guard<std::mutex> lock(self->mediaEngineMu_);
      if (generation != self->conversationGeneration_.load()) {
        nvLog(kLogInfo, "deinitVexoSDK: a newer conversation has begun; its preview and media engine are kept");
        return;
      }
      kit->stopPreview();
      kit->deInitMediaEngine();
      // What the conversation's engine and buffers took is free now, kept by the threads that freed it.
      globalQueue().async(returnFreedMemoryToSystem);
    });
  });
}

void DoridoRAZ::userWillJoinChannelWithChannelId(const std::string& channelId) {
  joinEngineChannel(channelId, conversationGeneration_.load(), false);
}

void DoridoRAZ::joinEngineChannel(const std::string& channelId, uint64_t generation, bool reportUsers) {
  mainQueue().async([weak = weak_from_this(), channelId, generation, reportUsers] {
    auto self = weak.lock();
    if (!self || self->vexoEngineKit_ == nullptr) {
      return;
    }
    if (self->conversationIsOver(generation)) {
      nvLog(kLogInfo, "userWillJoinChannelWithChannelId: the conversation has ended, channelId = " + channelId +
                          " is not joined");
      return;
    }
    self->setHasCalledAction(false);
    // The engine knows the local side of the channel by the conversation's session id.
    const std::string conversationSid = self->conversationSessionId();
    self->engineQueue_->async(
        [weak, kit = self->vexoEngineKit_.load(), conversationSid, channelId, generation, reportUsers] {
          auto self = weak.lock();
          if (!self) {
            return;
          }
          // Decided here, in order with the teardowns on this queue: a conversation that has ended by now joins
          // nothing (its teardown may have run already, and nothing would leave the channel again); one that ends
          // later has its teardown queued behind this join, which leaves the channel.
          if (self->conversationIsOver(generation)) {
            nvLog(kLogInfo, "userWillJoinChannelWithChannelId: the conversation has ended, channelId = " + channelId +
                                " is not joined");
            return;
          }
          self->engineJoinGeneration_ = generation;
          self->engineInChannel_ = true;
          self->engineJoinSessionId_ = conversationSid;
          kit->changeUserId(conversationSid);
          if (reportUsers) {
            // Set for the channel about to be joined: the engine reports the users it finds there when it joins.
            (void)kit->queryUserInChannel(true);
          }
          (void)kit->joinChannel(channelId);
        });
  });
}

bool DoridoRAZ::conversationIsOver(uint64_t generation) const {
  if (generation != conversationGeneration_.load()) {
    return true;
  }
  bool over = true;
  switch (chatType()) {
    case 0:
    case 2:
      if (auto current = call()) {
        over = current->isCallDestroyed();
      }
      break;
    case 1:
      if (auto room = audioRoom()) {
        over = room->multiRoomState() == Room::kStateDestroyed;
      }
      break;
    case 3:
      if (auto room = videoRoom()) {
        over = room->multiRoomState() == Room::kStateDestroyed;
      }
      break;
    default:
      break;
  }
  // Read again: a conversation made meanwhile has changed what the lines above read.
  return over || generation != conversationGeneration_.load();
}

void DoridoRAZ::leaveEngineChannel(VEXOEngineKit& kit) {
  engineInChannel_ = false;
  kit.changeUserId("");
  kit.leaveChannel();
}

// --- Stored ids and receive filters.

void DoridoRAZ::storeRtcIdInLocalDiskWithString(const std::string& rtcId) {
  UserDefaults::standard().setString(kLoginRtcIdKey, rtcId);
}

void DoridoRAZ::removeRtcIdInLocalDisk() { UserDefaults::standard().removeObjectForKey(kLoginRtcIdKey); }

void DoridoRAZ::storeCustomIdInLocalDiskWithString(const std::string& customId) {
  UserDefaults::standard().setString(kLoginCustomIdKey, customId);
}

void DoridoRAZ::removeCustomIdInLocalDisk() { UserDefaults::standard().removeObjectForKey(kLoginCustomIdKey); }

void DoridoRAZ::readReceiveStoresAhead() {
  receivedMessageIds_.readAhead();
  messageRequestIds_.readAhead();
}

void DoridoRAZ::saveUniqueIdAgainIfRemoved() {
  // Off the main queue: it reads the keychain, and may write it.
  storesQueue_->async([] { (void)PLXCommonUtils::saveUniqueIDAgainIfRemoved(); });
}

bool DoridoRAZ::containsMessageIdWithModel(const InfoModel& model) {
  return receivedMessageIds_.containsOrRecord(model.messageId);
}

bool DoridoRAZ::sameSidWithModel(const InfoModel& model) const {
  const std::string stored = UserDefaults::standard().stringForKey(kSessionIdKey).value_or("");
  const std::string uuid = model.bodyModel ? model.bodyModel->uuid.value_or("") : std::string();
  return stored.empty() || uuid.empty() || stored == uuid;
}

std::optional<Participant> DoridoRAZ::objectForRequestId(const std::string& requestId) {
  return messageRequestIds_.participantFor(requestId);
}

// --- Log service credentials.

void DoridoRAZ::getZELKToken() {
  assert(isMainThread());
  if (isGettingZELKToken_) {
    return;
  }
  isGettingZELKToken_ = true;
  std::shared_ptr<NVToken> token = paramter();
  RTCTool& tool = RTCTool::shareInstance();
  tool.transportSendMsg_to(tool.requestZELKStsWithToken_withDic(token.get(), Json::Value()), serverIdOf(token));
}

}  // namespace doridoraz
