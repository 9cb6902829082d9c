/*
 * Stands in for the conversation host that calls and rooms query. Tests fill its state through the
 * set methods and later read back what the code under test did to it. Every read and write runs
 * one lambda under mu_ through locked, so the fake can be used from any thread. Service requests
 * are appended as strings to services_ in call order, and deinitVexoSDK also keeps the generation
 * it got. initMediaEngine is the one override that reaches outside the fake, forwarding to
 * whatever engine kit was set.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bridge/VEXOEngineKit.h"
#include "calls/ConversationHost.h"

namespace doridoraz {

// Test support: the service core as calls and rooms see it. Tests set the state fields and read the services
// asked for. Any thread, guarded by mu_.
class FakeConversationHost : public ConversationHost {
  // Runs f under mu_ (defined first: the members below deduce their types from it).
  template <typename F>
  auto locked(F&& f) const {
    // The return type is deduced from f, so getters return a copy of the member and setters return
    // nothing. The copy is made inside f, while the lock is still held.
    std::lock_guard<std::mutex> lock(mu_);
    return f();
  }

 public:
  VEXOEngineKit* vexoEngineKit() const override { return locked([&] { return engineKit_; }); }
  std::shared_ptr<NVToken> paramter() const override { return locked([&] { return token_; }); }
  std::optional<std::string> rtcIdString() const override { return locked([&] { return rtcId_; }); }
  int64_t rtcState() const override { return locked([&] { return rtcState_; }); }
  // The code under test writes this through the interface, and rtcState() reads it back.
  void setRtcState(int64_t state) override { locked([&] { rtcState_ = state; }); }
  int64_t chatType() const override { return locked([&] { return chatType_; }); }
  std::shared_ptr<Call> call() const override { return locked([&] { return call_; }); }
  std::shared_ptr<AudioRoom> audioRoom() const override { return locked([&] { return audioRoom_; }); }
  std::shared_ptr<VideoRoom> videoRoom() const override { return locked([&] { return videoRoom_; }); }
  std::shared_ptr<CallDelegate> callDelegate() const override { return locked([&] { return callDelegate_; }); }
  bool hasCalledAction() const override { return locked([&] { return hasCalledAction_; }); }
  void setHasCalledAction(bool value) override { locked([&] { hasCalledAction_ = value; }); }
  void setInternetQuality(int32_t quality) override { locked([&] { internetQuality_ = quality; }); }
  void setListVersion(int64_t listVersion) override { locked([&] { listVersion_ = listVersion; }); }
  std::string doridoRazType() const override { return locked([&] { return doridoRazType_; }); }
  std::string appKey() const override { return locked([&] { return appKey_; }); }
  uint64_t conversationGeneration() const override { return locked([&] { return generation_; }); }

  void startSturnInfoTimer() override { record("startSturnInfoTimer"); }
  void cancelSturnTimer() override { record("cancelSturnTimer"); }
  // A channel id of none is recorded as "<none>".
  void userWillJoinChannelWithChannelId(const std::optional<std::string>& channelId) override {
    record("userWillJoinChannelWithChannelId(" + channelId.value_or("<none>") + ")");
  }
  // Starts the engine kit's media engine, when there is a kit; not recorded among the services.
  bool initMediaEngine() override {
    // The kit is fetched through the locked getter and called after mu_ is released. A kit that
    // called back into this host while mu_ was held would block on the non-recursive std::mutex.
    VEXOEngineKit* kit = vexoEngineKit();
    // Short-circuits: with no kit set, which is the default, it returns false without calling
    // anything.
    return kit != nullptr && kit->initMediaEngine();
  }
  void deinitVexoSDK(uint64_t generation) override {
    // The generation and the service name are taken under two separate locks, so another thread's
    // record can land between them. Each list on its own stays in call order.
    locked([&] { deinitGenerations_.push_back(generation); });
    record("deinitVexoSDK");
  }

  // The services asked for, in order.
  std::vector<std::string> services() const { return locked([&] { return services_; }); }
  // The conversation numbers that deinitVexoSDK was given, in order.
  std::vector<uint64_t> deinitGenerations() const { return locked([&] { return deinitGenerations_; }); }

  // Stores the raw pointer without owning it. The kit must outlive every later call that reads it.
  void setEngineKit(VEXOEngineKit* kit) { locked([&] { engineKit_ = kit; }); }
  void setToken(std::shared_ptr<NVToken> token) { locked([&] { token_ = std::move(token); }); }
  void setRtcId(std::optional<std::string> rtcId) { locked([&] { rtcId_ = std::move(rtcId); }); }
  void setChatType(int64_t chatType) { locked([&] { chatType_ = chatType; }); }
  void setCall(std::shared_ptr<Call> call) { locked([&] { call_ = std::move(call); }); }
  void setAudioRoom(std::shared_ptr<AudioRoom> room) { locked([&] { audioRoom_ = std::move(room); }); }
  void setVideoRoom(std::shared_ptr<VideoRoom> room) { locked([&] { videoRoom_ = std::move(room); }); }
  void setCallDelegate(std::shared_ptr<CallDelegate> delegate) {
    locked([&] { callDelegate_ = std::move(delegate); });
  }
  void setDoridoRazType(std::string type) { locked([&] { doridoRazType_ = std::move(type); }); }
  void setAppKey(std::string appKey) { locked([&] { appKey_ = std::move(appKey); }); }
  void setConversationGeneration(uint64_t generation) { locked([&] { generation_ = generation; }); }
  // These two readers are not overrides. They let a test see the last values the code under test
  // pushed through setInternetQuality and setListVersion.
  int32_t internetQuality() const { return locked([&] { return internetQuality_; }); }
  int64_t listVersion() const { return locked([&] { return listVersion_; }); }

 private:
  // Takes the name by value and moves it into services_ under the lock.
  void record(std::string service) {
    locked([&] { services_.push_back(std::move(service)); });
  }

  mutable std::mutex mu_;
  // Guarded by mu_.
  VEXOEngineKit* engineKit_ = nullptr;
  std::shared_ptr<NVToken> token_;
  std::optional<std::string> rtcId_;
  int64_t rtcState_ = 2;
  int64_t chatType_ = 0;
  std::shared_ptr<Call> call_;
  std::shared_ptr<AudioRoom> audioRoom_;
  std::shared_ptr<VideoRoom> videoRoom_;
  std::shared_ptr<CallDelegate> callDelegate_;
  bool hasCalledAction_ = false;
  // Starts at -1. setInternetQuality is its only writer.
  int32_t internetQuality_ = -1;
  int64_t listVersion_ = 0;
  std::string doridoRazType_;
  std::string appKey_ = "appkey-1";
  uint64_t generation_ = 1;
  std::vector<std::string> services_;
  std::vector<uint64_t> deinitGenerations_;
};

}  // namespace doridoraz
