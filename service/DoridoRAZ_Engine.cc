// The façade as the engine kit's delegate. Callbacks arrive on the engine's threads (onInitializeSuccess on the
// engine queue, inside the set-up) and only ever post to the main queue, never wait for it.

#include <utility>

#include "bridge/VexoEngineDelegate.h"
#include "platform/dispatch.h"
#include "service/DoridoRAZ.h"
#include "service/NVLogger.h"
#include "service/RTCTool.h"

namespace doridoraz {

std::shared_ptr<VexoEngineDelegate> DoridoRAZ::makeEngineDelegate() {
  auto delegate = std::make_shared<VexoEngineDelegate>();
  std::weak_ptr<DoridoRAZ> weak = weak_from_this();
  delegate->onInitializeSuccess = [weak] {
    if (auto self = weak.lock()) {
      self->onInitializeSuccess();
    }
  };
  // The channel, connection, statistics and call events of calls and rooms join here.
  return delegate;
}

void DoridoRAZ::onInitializeSuccess() {
  nvLog(kLogInfo, "onInitializeSuccess");
  // The one place where a sign-in's broker connection is opened: for the sign-in whose set-up this is, unless it
  // has ended since.
  mainQueue().async([weak = weak_from_this(), generation = settingUpGeneration_.load()] {
    auto self = weak.lock();
    if (!self || generation != self->signInGeneration_ || self->isDestroy_) {
      return;
    }
    std::shared_ptr<NVToken> token = self->paramter();
    if (std::optional<Json::Value> param = RTCTool::transportConnectParameter(token.get())) {
      RTCTool::shareInstance().initTransportWithParam_sessionId(*param, self->sessionId_);
    }
  });
}

}  // namespace doridoraz
