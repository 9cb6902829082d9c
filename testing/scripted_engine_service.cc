#include "testing/scripted_engine_service.h"

#include <json/writer.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <utility>

#include "engine/safe_json.h"
#include "engine/vexo_media_engine_handler.h"
#include "engine/vexo_peer_connection_config.h"
#include "mediaengine/standin_media_engine.h"

namespace doridoraz {

namespace {

// The most an outgoing message may inflate to; engine messages are a few kilobytes.
constexpr size_t kMaxInflatedBytes = 1 << 20;

// Sequence ids of the service's messages: unique in the process, so that no engine takes one for a resend.
std::atomic<uint64_t> nextSeqId{1};

// An empty indentation makes the writer emit one line, the form in which messages are queued and
// delivered.
std::string compactText(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  return Json::writeString(builder, value);
}

// Inflates the whole zlib stream in 16384-byte chunks; anything but a complete stream yields
// nullopt, including truncated or corrupt input.
std::optional<std::string> inflateAll(const std::string& bytes) {
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) {
    return std::nullopt;
  }
  std::string out;
  char chunk[16384];
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  int status = Z_OK;
  while (status == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(chunk);
    stream.avail_out = sizeof(chunk);
    status = inflate(&stream, Z_NO_FLUSH);
    out.append(chunk, sizeof(chunk) - stream.avail_out);
    // Caps the output: 64 chunks reach exactly 1048576 bytes, and a 65th pushes the total past
    // kMaxInflatedBytes, which ends the loop with Z_BUF_ERROR and so returns nullopt.
    if (out.size() > kMaxInflatedBytes) {
      status = Z_BUF_ERROR;
    }
  }
  inflateEnd(&stream);
  if (status != Z_STREAM_END) {
    return std::nullopt;
  }
  return out;
}

Json::Value userIdObject(const std::string& userId) {
  Json::Value info(Json::objectValue);
  info["userId"] = userId;
  return info;
}

// The member path of a message read as text ("" when missing).
std::string textAt(const Json::Value& message, const char* object, const char* key) {
  return jsonMemberText(jsonObjectMember(jsonObjectMember(message, "data"), object), key);
}

// A candidate as the engine's messages carry it: {"id", "label", "candidate"}, a label that is no integer as 0.
VexoCandidateInfo candidateFrom(const Json::Value& item) {
  // A label that is not a JSON integer, such as the string "1", becomes 0.
  const Json::Value* label = jsonMember(item, "label");
  return VexoCandidateInfo{jsonMemberText(item, "id"), label != nullptr && label->isInt() ? label->asInt() : 0,
                           jsonMemberText(item, "candidate")};
}

Json::Value ringingMessage(const std::string& channelId, const std::string& callId, const std::string& userId,
                           const std::string& deviceId) {
  Json::Value message(Json::objectValue);
  message["api"] = "ringing";
  message["data"]["channelId"] = channelId;
  message["data"]["callId"] = callId;
  message["data"]["userInfo"]["userId"] = userId;
  message["data"]["userInfo"]["deviceId"] = deviceId;
  return message;
}

Json::Value answeredMessage(const std::string& channelId, const std::string& callId, const std::string& calleeUserId,
                            int32_t callResult, int32_t role) {
  Json::Value message(Json::objectValue);
  message["api"] = "answered";
  message["data"]["channelId"] = channelId;
  message["data"]["callId"] = callId;
  message["data"]["callResult"] = callResult;
  message["data"]["calleeUserInfo"]["userId"] = calleeUserId;
  message["data"]["calleeUserInfo"]["role"] = role;
  return message;
}

}  // namespace

// The remote peer of one channel: a stand-in media engine that answers the engine's offer. Its reports come on its
// own media thread; releasing it joins that thread.
class ScriptedEngineService::RemotePeer final : public VexoMediaEngineHandler {
 public:
  RemotePeer(ScriptedEngineService* service, std::string channelId)
      : service_(service), channelId_(std::move(channelId)), engine_(new StandinMediaEngine()) {
    // Registers this peer as the engine's handler, so the engine's reports arrive in the overrides
    // below.
    engine_->registerHandler(this);
    (void)engine_->init();
  }
  ~RemotePeer() { engine_->release(); }
  RemotePeer(const RemotePeer&) = delete;
  RemotePeer& operator=(const RemotePeer&) = delete;

  // Takes the offer first, so that the description it then makes is the answer.
  void answer(const VexoSdpInfo& offer, const std::vector<VexoCandidateInfo>& candidates) {
    // When no connection can be made, the offer is dropped and no answer ever reaches the service.
    if (!engine_->createPeerConnection(VexoPeerConnectionConfig{})) {
      return;
    }
    engine_->setRemoteSdpCandidates(offer, candidates);
    engine_->startPeerConnection();
  }
  void addRemoteCandidate(const VexoCandidateInfo& candidate) { engine_->addRemoteCandidate(candidate); }

  void onLocalSdpCandidatesReady(const VexoSdpInfo& sdp, const std::vector<VexoCandidateInfo>& candidates,
                                 int result) override {
    // A failed description (any result but 0) is dropped, so the channel gets no answer from this
    // peer.
    if (result != 0) {
      return;
    }
    Json::Value sdpInfo(Json::objectValue);
    sdpInfo["sdp"] = sdp.sdp;
    // The description is rebuilt in the shape the engine's messages carry, with candidates as id,
    // label and candidate, so candidateFrom reads them back the same way.
    sdpInfo["type"] = sdp.isOffer ? "offer" : "answer";
    Json::Value list(Json::arrayValue);
    for (const VexoCandidateInfo& candidate : candidates) {
      Json::Value item(Json::objectValue);
      item["candidate"] = candidate.candidate;
      item["id"] = candidate.id;
      item["label"] = candidate.label;
      list.append(std::move(item));
    }
    // Runs on the peer's media thread; onRemoteDescription takes mu_, which is why the service
    // never releases a peer while it holds mu_.
    service_->onRemoteDescription(channelId_, sdpInfo, list);
  }
  void onLocalSdpReady(const std::string&, bool) override {}
  void onLocalCandidateReady(const std::string&, int, const std::string&) override {}
  void OnIceConnectionChange(VEXO_ICE_CONNECTION_STATE) override {}
  void onFirstLocalVideoFrame(int, int) override {}
  void onFirstRemoteVideoFrame(int, int, const std::string&) override {}
  void onUserPublishVideo(std::string, int, int, int, int, int, int, int, bool) override {}
  void onUserUnpublishVideo(std::string) override {}
  void onShowBackgroundView() override {}
  void onHideBackgroundView() override {}
  void onRtcStats(const VexoStats&, const VexoStatistics&) override {}
  void onVideoFrameCaptured(void*, int) override {}
  void onAudioFrameProcess(bool, int16_t*, unsigned long, int, bool) override {}
  void onUseBackCamera(bool) override {}
  void onVideoResolutionChanged(int, int) override {}
  void onActiveSpeakerDetected(std::vector<std::string>) override {}

 private:
  ScriptedEngineService* const service_;
  const std::string channelId_;
  StandinMediaEngine* const engine_;  // owned; ended with release()
};

ScriptedEngineService::ScriptedEngineService(Deliver deliver) : deliver_(std::move(deliver)) {
  // The delivery thread starts at once and runs until detach; deliver_ is called only on that
  // thread.
  deliveryThread_ = std::thread([this] { deliveryLoop(); });
}

// Detach stops and joins the delivery thread before the members are destroyed.
ScriptedEngineService::~ScriptedEngineService() { detach(); }

void ScriptedEngineService::compress(const std::string& text, const uint8_t*& bytes, int32_t& length) {
  // The buffer is reused per thread: the returned pointer stays valid only until the next compress
  // on the same thread, so callers must consume it first.
  thread_local std::vector<uint8_t> buffer;
  // compressBound is the worst case for this input size, so the buffer is large enough for any
  // text.
  uLongf size = compressBound(static_cast<uLong>(text.size()));
  buffer.resize(size);
  if (compress2(buffer.data(), &size, reinterpret_cast<const Bytef*>(text.data()), static_cast<uLong>(text.size()),
                Z_BEST_COMPRESSION) != Z_OK) {
    // On failure the caller gets a null pointer and a length of 0.
    bytes = nullptr;
    length = 0;
    return;
  }
  bytes = buffer.data();
  length = static_cast<int32_t>(size);
}

void ScriptedEngineService::onSendingSignalingMessage(const std::string&, const std::string&, const std::string&,
                                                      const std::string&, const uint8_t* data, int length) {
  // A null or empty payload is only counted in unreadable_; it is never recorded or answered.
  if (data == nullptr || length <= 0) {
    std::lock_guard<std::mutex> lock(mu_);
    ++unreadable_;
    return;
  }
  receiveCompressed(std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(length)));
}

void ScriptedEngineService::receiveCompressed(const std::string& bytes) {
  Json::Value message;
  const std::optional<std::string> text = inflateAll(bytes);
  // Bytes that do not inflate, or text that is not a JSON object, are counted in unreadable_ and
  // otherwise ignored.
  if (!text || !parseJsonObject(*text, message)) {
    std::lock_guard<std::mutex> lock(mu_);
    ++unreadable_;
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    // The message is recorded and announced before it is handled, so a test waiting on received_
    // can wake while the answer is still being queued.
    received_.push_back(message);
  }
  changed_.notify_all();
  handle(message);
}

void ScriptedEngineService::handle(const Json::Value& message) {
  const std::string api = jsonMemberText(message, "api");
  const std::string channelId = jsonMemberText(jsonObjectMember(message, "data"), "channelId");
  // The reply is read once per message, so a setReply that runs concurrently affects only later
  // messages.
  const Reply reply = replyFor(api);
  // An api not listed here is still recorded but gets no answer.
  if (api == "joinChannel") {
    answerJoin(message, channelId, reply);
  } else if (api == "leaveChannel") {
    // The channel's peer is released before the answer is queued.
    releaseRemotePeer(channelId);
    answerSimple(api, message, channelId, reply);
  } else if (api == "call") {
    answerCall(message, channelId, reply);
  } else if (api == "answer" || api == "kick" || api == "cancelCall" || api == "invite" ||
             api == "queryChannelUserList") {
    answerSimple(api, message, channelId, reply);
  } else if (api == "sdpCandidate") {
    offerToRemotePeer(message, channelId, reply);
  } else if (api == "sdp" || api == "candidate") {
    forwardToRemotePeer(api, message, channelId);
  }
}

void ScriptedEngineService::answerJoin(const Json::Value&, const std::string& channelId, const Reply& reply) {
  // A silent reply queues nothing for this request.
  if (reply.silent) {
    return;
  }
  JoinAnswer join;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Copied under the lock and built outside it, so setJoinAnswer may run meanwhile.
    join = joinAnswer_;
  }
  Json::Value answer(Json::objectValue);
  answer["api"] = "joinChannel";
  // The error fields come from the reply while the data is filled in regardless, so an error
  // answer still carries the scripted join data.
  answer["errorCode"] = reply.errorCode;
  answer["errorMsg"] = reply.errorMsg;
  Json::Value& data = answer["data"];
  data["channelId"] = channelId;
  data["channelConfig"]["outerBizId"] = join.outerBizId;
  data["turnServers"] = Json::Value(Json::arrayValue);
  for (const VexoTurnServer& server : join.turnServers) {
    Json::Value item(Json::objectValue);
    item["address"] = server.address;
    item["username"] = server.username;
    item["password"] = server.password;
    data["turnServers"].append(std::move(item));
  }
  data["dynamicConfig"] = join.dynamicConfig;
  data["userList"] = Json::Value(Json::arrayValue);
  for (const std::string& userId : join.userList) {
    data["userList"].append(userIdObject(userId));
  }
  enqueue(std::move(answer), reply.delay);
}

void ScriptedEngineService::answerCall(const Json::Value& message, const std::string& channelId, const Reply& reply) {
  if (reply.silent) {
    return;
  }
  const std::string calleeUserId = textAt(message, "calleeUserInfo", "userId");
  CallProgress progress;
  std::string callId;
  {
    std::lock_guard<std::mutex> lock(mu_);
    progress = callProgress_;
    // Call ids count up per service from 1: the first call gets "call-1", the second "call-2".
    callId = "call-" + std::to_string(++nextCallId_);
  }
  Json::Value answer(Json::objectValue);
  answer["api"] = "call";
  answer["errorCode"] = reply.errorCode;
  answer["errorMsg"] = reply.errorMsg;
  answer["data"]["channelId"] = channelId;
  answer["data"]["callId"] = callId;
  // The callee is echoed from the request; a request without calleeUserInfo gets a userId of ""
  // here.
  answer["data"]["calleeUserInfo"] = userIdObject(calleeUserId);
  enqueue(std::move(answer), reply.delay);
  // Telephone and device calls name no callee user: nobody rings or answers as one.
  if (reply.errorCode != 0 || calleeUserId.empty()) {
    return;
  }
  // Queued after the call answer with the same delay; each enqueue stamps its own due time and
  // order, so these arrive after it, with ringing before answered.
  if (progress.ringing) {
    // The device id is the callee's id plus "-device", for example "u1-device".
    enqueue(ringingMessage(channelId, callId, calleeUserId, calleeUserId + "-device"), reply.delay);
  }
  if (progress.answered) {
    // answered is optional: when it is unset, the callee never answers.
    enqueue(answeredMessage(channelId, callId, calleeUserId, *progress.answered, progress.calleeRole), reply.delay);
  }
}

void ScriptedEngineService::answerSimple(const std::string& api, const Json::Value& message,
                                         const std::string& channelId, const Reply& reply) {
  if (reply.silent) {
    return;
  }
  // Taken from the request's data; ext is echoed back for every api answered here.
  const Json::Value& request = jsonObjectMember(message, "data");
  Json::Value answer(Json::objectValue);
  answer["api"] = api;
  answer["errorCode"] = reply.errorCode;
  answer["errorMsg"] = reply.errorMsg;
  Json::Value& data = answer["data"];
  data["channelId"] = channelId;
  data["ext"] = jsonMemberText(request, "ext");
  if (api == "answer") {
    data["callId"] = jsonMemberText(request, "callId");
  } else if (api == "kick") {
    data["kickUserInfo"] = userIdObject(textAt(message, "kickUserInfo", "userId"));
  } else if (api == "cancelCall" || api == "invite") {
    data["calleeUserInfo"] = userIdObject(textAt(message, "calleeUserInfo", "userId"));
  } else if (api == "queryChannelUserList") {
    // Copied under the lock so setChannelUsers may run meanwhile; each user's fields become one
    // userList item.
    std::vector<VexoNativeEngineUserInfo> users;
    {
      std::lock_guard<std::mutex> lock(mu_);
      users = channelUsers_;
    }
    data["userList"] = Json::Value(Json::arrayValue);
    for (const VexoNativeEngineUserInfo& user : users) {
      Json::Value item(Json::objectValue);
      item["appkey"] = user.appkey;
      item["userId"] = user.userId;
      item["deviceId"] = user.deviceId;
      item["networkType"] = user.networkType;
      item["os"] = user.os;
      item["osVersion"] = user.osVersion;
      data["userList"].append(std::move(item));
    }
  }
  enqueue(std::move(answer), reply.delay);
}

void ScriptedEngineService::offerToRemotePeer(const Json::Value& message, const std::string& channelId,
                                              const Reply& reply) {
  if (reply.silent) {
    return;
  }
  const Json::Value& data = jsonObjectMember(message, "data");
  const Json::Value& sdpInfo = jsonObjectMember(data, "sdpInfo");
  // Any sdpInfo type other than "offer" is taken as not an offer.
  const VexoSdpInfo offer{jsonMemberText(sdpInfo, "sdp"), jsonMemberText(sdpInfo, "type") == "offer"};
  std::vector<VexoCandidateInfo> candidates;
  if (const Json::Value* list = jsonMember(data, "candidateList"); list != nullptr && list->isArray()) {
    for (const Json::Value& item : *list) {
      // A candidateList that is missing or is not an array leaves the candidate list empty.
      candidates.push_back(candidateFrom(item));
    }
  }
  // A new offer for the channel replaces its peer.
  releaseRemotePeer(channelId);
  // Held here while it answers: the service may be detached, or the peer replaced, on another thread meanwhile.
  auto peer = std::make_shared<RemotePeer>(this, channelId);
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Checked under the same lock that detach takes, so no peer is stored after detach has emptied
    // the map; a peer refused here is released when peer goes out of scope.
    if (detached_) {
      return;
    }
    remotePeers_[channelId] = peer;
  }
  // Runs outside the lock, since the peer's reports call back into onRemoteDescription, which
  // takes mu_.
  peer->answer(offer, candidates);
}

void ScriptedEngineService::forwardToRemotePeer(const std::string& api, const Json::Value& message,
                                                const std::string& channelId) {
  // Only candidates trickle to a peer that exists; a lone "sdp" offer has no peer to answer it.
  if (api != "candidate") {
    return;
  }
  const VexoCandidateInfo candidate =
      candidateFrom(jsonObjectMember(jsonObjectMember(message, "data"), "candidateInfo"));
  // A candidate whose channel has no peer is dropped.
  std::lock_guard<std::mutex> lock(mu_);
  if (auto found = remotePeers_.find(channelId); found != remotePeers_.end()) {
    found->second->addRemoteCandidate(candidate);
  }
}

void ScriptedEngineService::releaseRemotePeer(const std::string& channelId) {
  std::shared_ptr<RemotePeer> released;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (auto found = remotePeers_.find(channelId); found != remotePeers_.end()) {
      released = std::move(found->second);
      // The map keeps at most one peer per channel.
      remotePeers_.erase(found);
    }
  }
  // Released outside the lock: it joins the peer's media thread, which may be waiting for the lock.
  released.reset();
}

void ScriptedEngineService::onRemoteDescription(const std::string& channelId, const Json::Value& sdpInfo,
                                                const Json::Value& candidates) {
  // Answers to the library take the delay scripted for "sdpCandidate", whichever style carries
  // them; silent is not checked here.
  const Reply reply = replyFor("sdpCandidate");
  SdpStyle style = SdpStyle::kSdpCandidate;
  {
    std::lock_guard<std::mutex> lock(mu_);
    style = sdpStyle_;
  }
  // kSdpCandidate sends one message holding the description and all its candidates; the other
  // style sends an "sdp" message, then one "candidate" message per candidate, in list order.
  if (style == SdpStyle::kSdpCandidate) {
    Json::Value message(Json::objectValue);
    message["api"] = "sdpCandidate";
    message["data"]["channelId"] = channelId;
    message["data"]["sdpInfo"] = sdpInfo;
    message["data"]["candidateList"] = candidates;
    enqueue(std::move(message), reply.delay);
    return;
  }
  Json::Value sdp(Json::objectValue);
  sdp["api"] = "sdp";
  sdp["data"]["channelId"] = channelId;
  sdp["data"]["sdpInfo"] = sdpInfo;
  enqueue(std::move(sdp), reply.delay);
  for (const Json::Value& candidate : candidates) {
    Json::Value message(Json::objectValue);
    message["api"] = "candidate";
    message["data"]["channelId"] = channelId;
    message["data"]["candidateInfo"] = candidate;
    enqueue(std::move(message), reply.delay);
  }
}

void ScriptedEngineService::setReply(const std::string& api, Reply reply) {
  std::lock_guard<std::mutex> lock(mu_);
  // Replies are kept per api name, and a new one replaces any earlier one for that api.
  replies_[api] = std::move(reply);
}

void ScriptedEngineService::setJoinAnswer(JoinAnswer answer) {
  std::lock_guard<std::mutex> lock(mu_);
  joinAnswer_ = std::move(answer);
}

void ScriptedEngineService::setCallProgress(CallProgress progress) {
  std::lock_guard<std::mutex> lock(mu_);
  callProgress_ = progress;
}

void ScriptedEngineService::setRemoteSdpStyle(SdpStyle style) {
  std::lock_guard<std::mutex> lock(mu_);
  sdpStyle_ = style;
}

void ScriptedEngineService::setChannelUsers(std::vector<VexoNativeEngineUserInfo> users) {
  std::lock_guard<std::mutex> lock(mu_);
  channelUsers_ = std::move(users);
}

void ScriptedEngineService::pushCalled(const CalledNotice& notice) {
  // Pushed messages bypass the reply script: they are queued as given and get their own seqId.
  Json::Value message(Json::objectValue);
  message["api"] = "called";
  message["serviceName"] = notice.serviceName;
  Json::Value& data = message["data"];
  data["channelId"] = notice.channelId;
  data["callId"] = notice.callId;
  data["ext"] = notice.ext;
  data["callerUserInfo"]["userId"] = notice.callerUserId;
  // As in ringing messages, the caller's device id is its user id plus "-device".
  data["callerUserInfo"]["deviceId"] = notice.callerUserId + "-device";
  data["callerUserInfo"]["role"] = notice.role;
  // allowVideo travels as 1 or 0, not as a JSON boolean.
  data["channelConfig"]["allowVideo"] = notice.allowVideo ? 1 : 0;
  data["channelConfig"]["callType"] = notice.callType;
  data["channelConfig"]["outerBizId"] = notice.outerBizId;
  pushMessage(std::move(message));
}

void ScriptedEngineService::pushAnswered(const std::string& channelId, const std::string& callId,
                                         const std::string& calleeUserId, int32_t callResult, int32_t role) {
  pushMessage(answeredMessage(channelId, callId, calleeUserId, callResult, role));
}

void ScriptedEngineService::pushRinging(const std::string& channelId, const std::string& callId,
                                        const std::string& userId, const std::string& deviceId) {
  pushMessage(ringingMessage(channelId, callId, userId, deviceId));
}

void ScriptedEngineService::pushPeerJoinedChannel(const std::string& channelId, const std::string& userId) {
  Json::Value message(Json::objectValue);
  message["api"] = "peerJoinedChannel";
  message["data"]["channelId"] = channelId;
  message["data"]["userInfo"] = userIdObject(userId);
  pushMessage(std::move(message));
}

void ScriptedEngineService::pushPeerLeftChannel(const std::string& channelId, const std::string& userId,
                                                int32_t userStatus) {
  Json::Value message(Json::objectValue);
  message["api"] = "peerLeftChannel";
  message["data"]["channelId"] = channelId;
  message["data"]["userInfo"] = userIdObject(userId);
  message["data"]["userStatus"] = userStatus;
  pushMessage(std::move(message));
}

void ScriptedEngineService::pushMessage(Json::Value message, std::chrono::milliseconds delay) {
  // Goes through the same queue as the answers, so a push with a delay of 0 still waits behind
  // messages that are already due.
  enqueue(std::move(message), delay);
}

std::vector<Json::Value> ScriptedEngineService::received() {
  std::lock_guard<std::mutex> lock(mu_);
  return received_;
}

std::vector<Json::Value> ScriptedEngineService::received(const std::string& api) {
  std::vector<Json::Value> matching;
  // Filters a copy, so messages received later do not change the result.
  for (Json::Value& message : received()) {
    if (jsonMemberText(message, "api") == api) {
      matching.push_back(std::move(message));
    }
  }
  return matching;
}

bool ScriptedEngineService::waitForReceived(const std::string& api, size_t count, std::chrono::milliseconds deadline) {
  std::unique_lock<std::mutex> lock(mu_);
  // Recounts every received message on each wake, so a count of 0 is met at once.
  return changed_.wait_for(lock, deadline, [&] {
    return static_cast<size_t>(std::count_if(received_.begin(), received_.end(), [&](const Json::Value& message) {
             return jsonMemberText(message, "api") == api;
           })) >= count;
  });
}

bool ScriptedEngineService::waitUntilIdle(std::chrono::milliseconds deadline) {
  std::unique_lock<std::mutex> lock(mu_);
  // Messages queued with a later due time keep this waiting, so a delay beyond deadline makes it
  // return false; a detached service counts as idle.
  return changed_.wait_for(lock, deadline, [&] { return detached_ || (queue_.empty() && !delivering_); });
}

size_t ScriptedEngineService::deliveredCount() {
  std::lock_guard<std::mutex> lock(mu_);
  return delivered_;
}

size_t ScriptedEngineService::unreadableCount() {
  std::lock_guard<std::mutex> lock(mu_);
  return unreadable_;
}

void ScriptedEngineService::detach() {
  std::map<std::string, std::shared_ptr<RemotePeer>> peers;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Once detached_ is set, enqueue drops messages and offerToRemotePeer stores no new peer.
    detached_ = true;
    queue_.clear();
    peers = std::move(remotePeers_);
    // The moved-from map is cleared so that it is surely empty.
    remotePeers_.clear();
  }
  // Wakes the delivery loop, which sees detached_ and ends, and any test waiting in waitUntilIdle.
  changed_.notify_all();
  // Detach can run on the delivery thread itself, from inside deliver_; joining there would wait
  // forever, so the join is skipped.
  if (deliveryThread_.joinable() && deliveryThread_.get_id() != std::this_thread::get_id()) {
    deliveryThread_.join();
  }
  // Peers are released only after delivery has stopped and outside the lock, since releasing one
  // joins its media thread.
  peers.clear();
}

ScriptedEngineService::Reply ScriptedEngineService::replyFor(const std::string& api) {
  std::lock_guard<std::mutex> lock(mu_);
  auto found = replies_.find(api);
  // An api with no scripted reply gets a default-constructed Reply.
  return found == replies_.end() ? Reply{} : found->second;
}

void ScriptedEngineService::enqueue(Json::Value message, std::chrono::milliseconds delay) {
  if (!message.isMember("seqId")) {
    // Ids run "svc1", "svc2" and so on across all services in the process; a message that already
    // has a seqId keeps it.
    message["seqId"] = "svc" + std::to_string(nextSeqId.fetch_add(1));
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (detached_) {
      return;
    }
    // The text is fixed here; the due time is now plus delay, and nextOrder_ breaks ties between
    // equal due times.
    queue_.push_back(Pending{std::chrono::steady_clock::now() + delay, nextOrder_++, compactText(message)});
  }
  changed_.notify_all();
}

void ScriptedEngineService::deliveryLoop() {
  std::unique_lock<std::mutex> lock(mu_);
  while (!detached_) {
    if (queue_.empty()) {
      // When nothing is queued, sleeps until enqueue or detach notifies.
      changed_.wait(lock);
      continue;
    }
    // The earliest due message; among equals, the first queued.
    auto next = std::min_element(queue_.begin(), queue_.end(), [](const Pending& a, const Pending& b) {
      return a.due != b.due ? a.due < b.due : a.order < b.order;
    });
    // A copy: the queue may grow, and move its entries, while this thread waits.
    const std::chrono::steady_clock::time_point due = next->due;
    // When the message is not yet due, sleeps until it is or something new arrives, then picks
    // again, since a new message may be due sooner.
    if (due > std::chrono::steady_clock::now()) {
      changed_.wait_until(lock, due);
      continue;
    }
    std::string text = std::move(next->text);
    // Erased before the lock is dropped, so the element is not touched after other threads may
    // change the queue.
    queue_.erase(next);
    delivering_ = true;
    // deliver_ runs without the lock, so a callback from it into this service, which takes mu_,
    // does not deadlock.
    lock.unlock();
    deliver_(text);
    lock.lock();
    // delivering_ covers the time between dequeue and the end of delivery, so waitUntilIdle does
    // not report idle while a message is in flight.
    delivering_ = false;
    ++delivered_;
    changed_.notify_all();
  }
}

}  // namespace doridoraz
