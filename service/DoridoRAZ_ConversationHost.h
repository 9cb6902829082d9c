#pragma once

#include <memory>

#include "calls/ConversationHost.h"

namespace doridoraz {

class DoridoRAZ;

// The façade as the calls and rooms see it: each member reads or forwards to the façade, held weakly. Once the
// façade is gone the readers answer "none" and the services do nothing. Any thread.
class FacadeConversationHost final : public ConversationHost {
 public:
  explicit FacadeConversationHost(std::weak_ptr<DoridoRAZ> facade) : facade_(std::move(facade)) {}

  VEXOEngineKit* vexoEngineKit() const override;
  std::shared_ptr<NVToken> paramter() const override;
  std::optional<std::string> rtcIdString() const override;
  int64_t rtcState() const override;
  void setRtcState(int64_t state) override;
  int64_t chatType() const override;
  std::shared_ptr<Call> call() const override;
  std::shared_ptr<AudioRoom> audioRoom() const override;
  std::shared_ptr<VideoRoom> videoRoom() const override;
  std::shared_ptr<CallDelegate> callDelegate() const override;
  bool hasCalledAction() const override;
  void setHasCalledAction(bool hasCalledAction) override;
  void setInternetQuality(int32_t quality) override;
  void setListVersion(int64_t listVersion) override;
  std::string doridoRazType() const override;
  std::string appKey() const override;
  uint64_t conversationGeneration() const override;

  void startSturnInfoTimer() override;
  void cancelSturnTimer() override;
  void userWillJoinChannelWithChannelId(const std::optional<std::string>& channelId) override;
  bool initMediaEngine() override;
  void deinitVexoSDK(uint64_t generation) override;

 private:
  std::weak_ptr<DoridoRAZ> facade_;
};

}  // namespace doridoraz
