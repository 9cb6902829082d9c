// The channel manager's side of received messages: the ten channel apis, each turned into one handler call.
#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/safe_json.h"
#include "engine/vexo_channel_config.h"
#include "engine/vexo_channel_mgr.h"
#include "engine/vexo_channel_mgr_dynamic_config.h"
#include "engine/vexo_channel_mgr_handler.h"
#include "engine/vexo_log.h"

namespace doridoraz {

namespace {

// A hostile answer must not make the engine test or hand the media engine thousands of relays, nor grow a user
// list past any real channel; entries beyond these are dropped.
constexpr size_t kMaxTurnServers = 32;
// Caps both the user ids of a join answer and the user infos of a user list answer.
constexpr size_t kMaxChannelUsers = 4096;

// Used for join answers and for peer-joined events, since both compare against the join channel
// id. The first %s takes the received id and the second the expected one.
constexpr const char* kJoinChannelMismatch =
    "VexoChannelMgr::onReceiveMessage receive error channelId %s, expect channelId %s";
// Carries no class prefix, unlike the join format, so the two mismatches log differently.
constexpr const char* kLeaveChannelMismatch = "leaveChannel receive error channelId %s, expect channelId %s";

// A JSON number as a signed 32-bit integer (a real truncated toward zero, a value beyond the range clamped);
// anything else, a boolean too, or nothing, as 0.
int32_t readInt32(const Json::Value* value) { return jsonNumberInt32(value, Int32OutOfRange::kClampToRange); }

// The array member key of obj; an empty array when it is missing or not an array.
const Json::Value& arrayMember(const Json::Value& obj, const char* key) {
  // Allocated once and never deleted, so a reference returned for a missing member stays valid for
  // any caller after any number of calls. A function-local static is initialised only once, even
  // when the first calls come from several threads at the same time.
  static const Json::Value* const empty = new Json::Value(Json::arrayValue);
  const Json::Value* member = jsonMember(obj, key);
  return member != nullptr && member->isArray() ? *member : *empty;
}

// The entries of an array that are read: all of them, or the first limit.
Json::ArrayIndex readCount(const Json::Value& array, size_t limit, const char* what) {
  // Surplus entries are dropped from the end. With 1000 relays and a limit of 32, only indices 0
  // to 31 are read, and one warning is logged for the list.
  if (array.size() > limit) {
    vexoLog(kVlogWarn, "VexoChannelMgr::onReceiveMessage %s cut to %zu entries", what, limit);
    // The cast cannot shrink limit here, because limit is below array.size(), which is itself an
    // ArrayIndex.
    return static_cast<Json::ArrayIndex>(limit);
  }
  return array.size();
}

// Adds one relay per entry, even for an entry that is not an object. The aggregate fields are
// filled in the order address, username, password.
std::vector<VexoTurnServer> readTurnServers(const Json::Value& data) {
  const Json::Value& servers = arrayMember(data, "turnServers");
  std::vector<VexoTurnServer> read;
  // count is fixed once in the initialiser, so the bound is not recomputed on each pass.
  for (Json::ArrayIndex i = 0, count = readCount(servers, kMaxTurnServers, "turnServers"); i < count; ++i) {
    const Json::Value& server = servers[i];
    read.push_back(
        {jsonMemberText(server, "address"), jsonMemberText(server, "username"), jsonMemberText(server, "password")});
  }
  return read;
}

// Keeps only each entry's userId, for the join answer's config. The user list answer reads the
// fuller records through readUserInfos instead.
std::vector<std::string> readUserIds(const Json::Value& data) {
  const Json::Value& users = arrayMember(data, "userList");
  std::vector<std::string> read;
  for (Json::ArrayIndex i = 0, count = readCount(users, kMaxChannelUsers, "userList"); i < count; ++i) {
    read.push_back(jsonMemberText(users[i], "userId"));
  }
  return read;
}

// The braced values follow VexoNativeEngineUserInfo's member order: appkey, userId, deviceId,
// networkType, os, osVersion. Reordering either side silently swaps fields.
std::vector<VexoNativeEngineUserInfo> readUserInfos(const Json::Value& data) {
  const Json::Value& users = arrayMember(data, "userList");
  std::vector<VexoNativeEngineUserInfo> read;
  for (Json::ArrayIndex i = 0, count = readCount(users, kMaxChannelUsers, "userList"); i < count; ++i) {
    const Json::Value& user = users[i];
    read.push_back({jsonMemberText(user, "appkey"), jsonMemberText(user, "userId"), jsonMemberText(user, "deviceId"),
                    jsonMemberText(user, "networkType"), jsonMemberText(user, "os"),
                    jsonMemberText(user, "osVersion")});
  }
  return read;
}

// The userId of the object userInfo in data.
std::string peerUserId(const Json::Value& data) { return jsonMemberText(jsonObjectMember(data, "userInfo"), "userId"); }

}  // namespace

// What every channel message carries.
struct VexoChannelMgr::ReceivedMessage {
  // errorCode and errorMsg come from the message root, while channelId and ext come from its data
  // object.
  int32_t errorCode = 0;
  std::string errorMsg;
  // Refers into the message passed to receiveMessage, so a ReceivedMessage is valid only during
  // that call.
  const Json::Value& data;
  std::string channelId;
  std::string ext;
};

// The result code is dropped here; receiveMessage returns it to callers that need it.
void VexoChannelMgr::onReceiveMessage(const Json::Value& message) { (void)receiveMessage(message); }

// Returns kRefusedMessage for a message without api text, or for an answer whose channel does not
// match. Everything else returns 0, including an api that has no step.
int32_t VexoChannelMgr::receiveMessage(const Json::Value& root) {
  // A message that is not an object, or has no "api" text, is refused.
  const std::string api = jsonMemberText(root, "api");
  if (api.empty()) {
    return kRefusedMessage;
  }
  const ReceiveStep step = stepFor(api);
  // An api outside the ten in stepFor, such as "sdp", is ignored rather than refused.
  if (step == nullptr) {
    return 0;
  }
  // When data is missing or not an object, the step still runs and reads every field as empty or
  // 0.
  const Json::Value& data = jsonObjectMember(root, "data");
  // Braced in ReceivedMessage's member order. Because errorCode goes through readInt32, an
  // errorCode given as the text "5" reads as 0.
  const ReceivedMessage received{readInt32(jsonMember(root, "errorCode")), jsonMemberText(root, "errorMsg"), data,
                                 jsonMemberText(data, "channelId"), jsonMemberText(data, "ext")};
  return (this->*step)(received);
}

VexoChannelMgr::ReceiveStep VexoChannelMgr::stepFor(const std::string& api) {
  // A linear search over ten entries. The comparison is on the whole api text, so a prefix or a
  // case variant finds no step.
  static constexpr std::pair<std::string_view, ReceiveStep> kSteps[] = {
      {"joinChannel", &VexoChannelMgr::onJoinChannelAnswer},
      {"leaveChannel", &VexoChannelMgr::onLeaveChannelAnswer},
      {"peerJoinedChannel", &VexoChannelMgr::onPeerJoinedChannel},
      {"peerLeftChannel", &VexoChannelMgr::onPeerLeftChannel},
      {"peerClosedChannel", &VexoChannelMgr::onPeerClosedChannel},
      {"queryChannelUserList", &VexoChannelMgr::onQueryChannelUserListAnswer},
      {"updateConfig", &VexoChannelMgr::onUpdateConfig},
      {"peerMutedLocal", &VexoChannelMgr::onPeerMutedLocal},
      {"peerSwitchedMedia", &VexoChannelMgr::onPeerSwitchedMedia},
      {"peerDisconnected", &VexoChannelMgr::onPeerDisconnected},
  };
  for (const auto& [name, step] : kSteps) {
    if (name == api) {
      return step;
    }
  }
  return nullptr;
}

std::string VexoChannelMgr::joinChannelId() {
  // The id is copied under idsMu_, so the comparison uses one consistent value even if a new
  // request replaces the id meanwhile.
  std::lock_guard<std::mutex> lock(idsMu_);
  return m_joinChannelId;
}

std::string VexoChannelMgr::leaveChannelId() {
  std::lock_guard<std::mutex> lock(idsMu_);
  return m_leaveChannelId;
}

// An exact text comparison; on a mismatch it logs both ids through the given format and returns
// false.
bool VexoChannelMgr::checkChannel(const std::string& received, const std::string& expected, const char* errorFormat) {
  if (received == expected) {
    return true;
  }
  vexoLog(kVlogError, errorFormat, received.c_str(), expected.c_str());
  return false;
}

int32_t VexoChannelMgr::onJoinChannelAnswer(const ReceivedMessage& received) {
  // The channel is checked before the guard is stopped. An answer for another channel therefore
  // leaves the join guard running, and its time-out can still fire.
  if (!checkChannel(received.channelId, joinChannelId(), kJoinChannelMismatch)) {
    return kRefusedMessage;
  }
  VexoChannelConfig config;
  config.errorMsg = received.errorMsg;
  // Read for every code, so even a refused join reports its business id.
  config.outerBizId = jsonMemberText(jsonObjectMember(received.data, "channelConfig"), "outerBizId");
  // Stopped before the handler is called, whatever the code. Because stop waits for a time-out
  // call already under way, that call finishes before onJoinChannel.
  joinGuard_.stop();
  // 2000 is a join with a warning: joined all the same. Any other code is a refused join, told without settings.
  if (received.errorCode == 0 || received.errorCode == 2000) {
    config.turnServers = readTurnServers(received.data);
    readVexoDynamicConfig(jsonObjectMember(received.data, "dynamicConfig"), config);
    config.userList = readUserIds(received.data);
  }
  // handler() can be null, for example after unRegisterHandler. The message is still read and 0
  // returned.
  if (VexoChannelMgrHandler* target = handler()) {
    target->onJoinChannel(received.channelId, received.errorCode, config);
  }
  return 0;
}

int32_t VexoChannelMgr::onLeaveChannelAnswer(const ReceivedMessage& received) {
  // Logged for every leave answer, before the channel check.
  vexoLog(kVlogError, "leaveChannel");
  if (!checkChannel(received.channelId, leaveChannelId(), kLeaveChannelMismatch)) {
    return kRefusedMessage;
  }
  // Stopped only after the channel check passes, matching the join answer.
  leaveGuard_.stop();
  if (VexoChannelMgrHandler* target = handler()) {
    target->onLeaveChannel(received.channelId, received.errorCode, received.ext);
  }
  return 0;
}

int32_t VexoChannelMgr::onPeerJoinedChannel(const ReceivedMessage& received) {
  // Peer-joined events are checked against the join channel id and logged with the join mismatch
  // format.
  if (!checkChannel(received.channelId, joinChannelId(), kJoinChannelMismatch)) {
    return kRefusedMessage;
  }
  if (VexoChannelMgrHandler* target = handler()) {
    target->onUserJoinedChannel(received.channelId, peerUserId(received.data));
  }
  return 0;
}

int32_t VexoChannelMgr::onPeerLeftChannel(const ReceivedMessage& received) {
  // Neither this step nor any step below compares channelId, so an event naming another channel
  // still reaches the handler.
  if (VexoChannelMgrHandler* target = handler()) {
    target->onUserLeftChannel(received.channelId, peerUserId(received.data),
                              readInt32(jsonMember(received.data, "userStatus")), received.ext);
  }
  return 0;
}

int32_t VexoChannelMgr::onPeerClosedChannel(const ReceivedMessage& received) {
  if (VexoChannelMgrHandler* target = handler()) {
    target->onChannelClosed(received.channelId, jsonMemberText(received.data, "closeReason"),
                            readInt32(jsonMember(received.data, "status")), received.ext);
  }
  return 0;
}

int32_t VexoChannelMgr::onQueryChannelUserListAnswer(const ReceivedMessage& received) {
  if (VexoChannelMgrHandler* target = handler()) {
    // Called for every answer, even when the list is missing or empty.
    target->onChannelUserList(readUserInfos(received.data));
  }
  return 0;
}

int32_t VexoChannelMgr::onUpdateConfig(const ReceivedMessage& received) {
  VexoChannelConfig config;
  // Only the bitrates are read from dynamicConfig. Every other config field keeps its default, and
  // errorCode is ignored.
  readVexoBitrates(jsonObjectMember(received.data, "dynamicConfig"), config.media);
  if (VexoChannelMgrHandler* target = handler()) {
    target->onConfigUpdate(config);
  }
  return 0;
}

int32_t VexoChannelMgr::onPeerMutedLocal(const ReceivedMessage& received) {
  if (VexoChannelMgrHandler* target = handler()) {
    target->onUserMutedLocal(received.channelId, peerUserId(received.data),
                             readInt32(jsonMember(received.data, "muteType")), jsonMemberBool(received.data, "mute"),
                             received.ext);
  }
  return 0;
}

int32_t VexoChannelMgr::onPeerSwitchedMedia(const ReceivedMessage& received) {
  if (VexoChannelMgrHandler* target = handler()) {
    // Here the user is read from data's own userId, not from userInfo as the other peer events do.
    target->onUserSwitchedMedia(received.channelId, jsonMemberText(received.data, "userId"),
                                readInt32(jsonMember(received.data, "type")), jsonMemberBool(received.data, "enable"),
                                received.ext);
  }
  return 0;
}

int32_t VexoChannelMgr::onPeerDisconnected(const ReceivedMessage& received) {
  if (VexoChannelMgrHandler* target = handler()) {
    target->onUserDisconnected(received.channelId, peerUserId(received.data), received.ext);
  }
  return 0;
}

}  // namespace doridoraz
