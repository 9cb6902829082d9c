// The manager as the engine's signaling hand-off point: outgoing messages go to the engine kit with completion
// blocks through which a failure is resent a bounded number of times; received messages are inflated (or taken as
// they came, when they are no zlib stream) and given to the engine, unless they inflate past the codec's bound.

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bridge/MFZLibUtils.h"
#include "bridge/VexoManager.h"
#include "engine/log_redaction_shared.h"
#include "engine/vexo_log.h"
#include "engine/vexo_log_wanted.h"

namespace doridoraz {

namespace {

// The manager a block may still act on: none once it is shut down or gone.
std::shared_ptr<VexoManager> runningManager(const std::weak_ptr<VexoManager>& weak) {
  std::shared_ptr<VexoManager> manager = weak.lock();
  return manager && VexoManager::current() == manager ? manager : nullptr;
}

}  // namespace

void VexoManager::onSendingSignalingMessage(const std::string& api, const std::string& channelId,
                                            const std::string& seqId, const std::string& fansId, const uint8_t* data,
                                            int length) {
  auto record = std::make_shared<VexoSignalingHandOff>();
  record->requestId = vexoKitText(seqId);
  record->channelId = vexoKitText(channelId);
  record->fansId = vexoKitText(fansId);
  if (data != nullptr && length > 0) {
    record->data.assign(data, data + length);
  }
  vexoLog(kVlogError, "onSendingSignalingMessage cmd:[%s] seqId:[%s] channelId:[%s] fansId:[%s]", api.c_str(),
          seqId.c_str(), channelId.c_str(), fansId.c_str());
  handOffSignaling(vexoKitText(api), seqId, channelId, record, false);
}

void VexoManager::onSendingSignalingMessageTask(const std::string& cmd, const std::string& seqId,
                                                const std::shared_ptr<const VexoSignalingHandOff>& param) {
  vexoLog(kVlogInfo, "onSendingSignalingMessageTask cmd:[%s] seqId:[%s]", cmd.c_str(), seqId.c_str());
  handOffSignaling(cmd, seqId, param ? param->channelId : std::string(), param, true);
}

void VexoManager::handOffSignaling(const std::string& cmd, const std::string& seqId, const std::string& channelId,
                                   const std::shared_ptr<const VexoSignalingHandOff>& record, bool retry) {
  const std::shared_ptr<VexoEngineDelegate> kit = kitCallback();
  if (!kit || !kit->onSendingSignalingMessage_param_onSuccess_onError) {
    return;  // a kit without the hand-off loses the message
  }
  // The blocks may be called late, on any thread, after the manager is gone: they hold it weakly.
  const std::weak_ptr<VexoManager> weak = weak_from_this();
  VexoSignalingSuccessBlock onSuccess = [weak, cmd, seqId, channelId, retry] {
    const std::shared_ptr<VexoManager> manager = runningManager(weak);
    if (!manager) {
      return;
    }
    if (retry) {
      vexoLog(kVlogInfo, "onSendingSignalingMessageTask retry success cmd:[%s] seqId:[%s]", cmd.c_str(), seqId.c_str());
    } else {
      vexoLog(kVlogError, "onSendingSignalingMessageTask success cmd:[%s] seqId:[%s] channelId:[%s]", cmd.c_str(),
              seqId.c_str(), channelId.c_str());
    }
    manager->signalingSucceeded(seqId);
  };
  VexoSignalingErrorBlock onError = [weak, cmd, seqId, channelId, record, retry](const Json::Value&,
                                                                                 const Json::Value&) {
    const std::shared_ptr<VexoManager> manager = runningManager(weak);
    if (!manager) {
      return;
    }
    if (retry) {
      vexoLog(kVlogInfo, "onSendingSignalingMessageTask retry error cmd:[%s] seqId:[%s]", cmd.c_str(), seqId.c_str());
    } else {
      vexoLog(kVlogInfo, "onSendingSignalingMessageTask error cmd:[%s] seqId:[%s] channelId:[%s]", cmd.c_str(),
              seqId.c_str(), channelId.c_str());
    }
    manager->signalingFailed(cmd, seqId, record);
  };
  kit->onSendingSignalingMessage_param_onSuccess_onError(cmd, record, std::move(onSuccess), std::move(onError));
}

void VexoManager::signalingSucceeded(const std::string& seqId) {
  std::lock_guard<std::mutex> lock(signalingMu_);
  m_signalingFailures.erase(seqId);
}

void VexoManager::signalingFailed(const std::string& cmd, const std::string& seqId,
                                  const std::shared_ptr<const VexoSignalingHandOff>& record) {
  int32_t failures = 0;
  {
    std::lock_guard<std::mutex> lock(signalingMu_);
    failures = ++m_signalingFailures[seqId];
  }
  // With the limit 7 a message is handed over 7 times in all: once by the engine and 6 resends.
  if (failures >= kMaxSignalingRetryTimes.load()) {
    return;
  }
  taskInfo info;
  info.cmd = cmd;
  info.seqId = seqId;
  info.param = record;
  postTask("onSendingSignalingMessageTask", std::move(info));
}

int32_t VexoManager::signalingFailureCount(const std::string& seqId) const {
  std::lock_guard<std::mutex> lock(signalingMu_);
  const auto found = m_signalingFailures.find(seqId);
  return found != m_signalingFailures.end() ? found->second : 0;
}

void VexoManager::onRecvSignalingMessage(std::span<const uint8_t> data) {
  vexoLog(kVlogError, "onRecvSignalingMessage");
  // Held until the engine is done with the message: a session stopping meanwhile deletes the engine only after.
  // Taken even while a leave holds the session mutex and waits for the answer that this message may carry.
  const EngineInUse engine{*this};
  if (!engine) {
    return;
  }
  const Expected<std::vector<uint8_t>> inflated = MFZLibUtils::inflateWithinBound(data);
  std::string bytes;
  if (inflated.ok()) {
    vexoLog(kVlogError, "onRecvSignalingMessage 2");
    bytes.assign(inflated->begin(), inflated->end());
  } else if (inflated.result().code() == MFZLibUtils::kPastBound) {
    // No real message comes near the bound; the compressed bytes as text would be no message either.
    vexoLog(kVlogError, "onRecvSignalingMessage dropped, it %s", inflated.result().message().c_str());
    return;
  } else {
    // Not a zlib stream (or a damaged one): the bytes as they came.
    vexoLog(kVlogError, "onRecvSignalingMessage 1");
    bytes.assign(data.begin(), data.end());
  }
  const std::string message = vexoKitText(std::move(bytes));
  // The logged copy hides relay passwords and credentials; the engine gets the message unchanged, and its own lines
  // about it show the same copy.
  SharedLogRedaction logged(message);
  if (vexoLogWanted(kVlogInfo)) {
    vexoLog(kVlogInfo, "onRecvSignalingMessage 3 [%s]", logged.redacted().c_str());
  }
  engine->onRecvSignalingMessage(message);
}

}  // namespace doridoraz
