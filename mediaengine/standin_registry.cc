#include "mediaengine/standin_registry.h"

#include <mutex>
#include <set>

#include "mediaengine/standin_media_engine.h"

namespace doridoraz {

namespace {

class StandinRegistry final : public StandinMediaEngineControl {
 public:
  // Each setter goes through change, so it writes settings_ under mu_ and a concurrent settings()
  // call never sees a half-written struct.
  void setFailCreate(bool fail) override {
    change([&](StandinSettings& s) { s.failCreate = fail; });
  }
  void setFailInit(bool fail) override {
    change([&](StandinSettings& s) { s.failInit = fail; });
  }
  void setFailCreatePeerConnection(bool fail) override {
    change([&](StandinSettings& s) { s.failCreatePeerConnection = fail; });
  }
  void setFailLocalSdp(bool fail) override {
    change([&](StandinSettings& s) { s.failLocalSdp = fail; });
  }
  void setStatsPeriodMs(int periodMs) override {
    // A zero or negative period becomes 1, so -5 or 0 gives a 1 ms period and the period never
    // reaches zero.
    change([&](StandinSettings& s) { s.statsPeriodMs = periodMs > 0 ? periodMs : 1; });
  }
  void setLocalAudioLevel(int level) override {
    change([&](StandinSettings& s) { s.localAudioLevel = level; });
  }

  void reportIceState(VEXO_ICE_CONNECTION_STATE state) override {
    // Posting only queues a task, so holding the lock here keeps each object alive without calling into the engine.
    std::lock_guard<std::mutex> lock(mu_);
    for (StandinMediaEngine* engine : live_) {
      engine->simulateIceState(state);
    }
  }

  int createdCount() override {
    std::lock_guard<std::mutex> lock(mu_);
    // add raises this count and nothing lowers it: remove leaves it and reset does not touch it.
    return created_;
  }
  int liveCount() override {
    std::lock_guard<std::mutex> lock(mu_);
    return static_cast<int>(live_.size());
  }
  // Only the settings return to their defaults; the live set and the created count stay as they
  // are.
  void reset() override {
    change([](StandinSettings& s) { s = StandinSettings(); });
  }

  // Returns a copy, so the caller reads its fields without holding mu_.
  StandinSettings settings() {
    std::lock_guard<std::mutex> lock(mu_);
    return settings_;
  }
  void add(StandinMediaEngine* engine) {
    std::lock_guard<std::mutex> lock(mu_);
    // Being a set, adding the same pointer twice keeps one entry but still counts two creations.
    live_.insert(engine);
    ++created_;
  }
  void remove(StandinMediaEngine* engine) {
    std::lock_guard<std::mutex> lock(mu_);
    // Erasing a pointer that is not registered does nothing.
    live_.erase(engine);
  }

 private:
  // Runs apply on settings_ with mu_ held, so apply must not call back into the registry or it
  // would lock mu_ again.
  template <typename Change>
  void change(Change&& apply) {
    std::lock_guard<std::mutex> lock(mu_);
    apply(settings_);
  }

  std::mutex mu_;
  // Guarded by mu_.
  StandinSettings settings_;
  std::set<StandinMediaEngine*> live_;
  int created_ = 0;
};

StandinRegistry& registry() {
  static StandinRegistry* instance = new StandinRegistry();  // kept for the life of the module
  return *instance;
}

}  // namespace

StandinMediaEngineControl& standinControl() { return registry(); }
StandinSettings standinSettings() { return registry().settings(); }
void registerStandin(StandinMediaEngine* engine) { registry().add(engine); }
void unregisterStandin(StandinMediaEngine* engine) { registry().remove(engine); }

}  // namespace doridoraz
