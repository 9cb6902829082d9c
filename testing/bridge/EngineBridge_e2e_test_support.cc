/*
 * Support for the bridge's end-to-end tests. `shortEngineOptions` cuts the engine's channel, call,
 * message and leave waits to two seconds and its ping wait to one millisecond. `MediaEngineBundle`
 * builds a framework folder in a temporary application folder, links the built media engine module
 * into it, and makes that folder the application bundle directory for its lifetime.
 * `SignalingCourier` sits between the bridge and the scripted service. It records and inflates
 * each outgoing hand-off before passing its raw bytes to the service. It compresses each service
 * message and gives it to `receive_`, but only while the gate is open. Both directions notify one
 * condition variable, which the waiters check until `kOutcomeDeadline`.
 */
#include "testing/bridge/EngineBridge_e2e_test_support.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <utility>

#include "bridge/Looper.h"
#include "bridge/MFZLibUtils.h"
#include "engine/safe_json.h"
#include "mediaengine/media_engine_entry.h"
#include "mediaengine/standin_control.h"
#include "platform/app_bundle.h"
#include "testing/bridge/VEXOEngineKit_test_support.h"

namespace doridoraz::e2etest {

VexoNativeEngineOptions shortEngineOptions() {
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  VexoNativeEngineOptions options;
  options.channelMgr.joinTimeout = seconds(2);
  options.channelMgr.leaveTimeout = seconds(2);
  options.callMgr.callTimeout = seconds(2);
  options.messageMgr.sdpGuardTimeout = seconds(2);
  options.leaveAnswerWait = seconds(2);
  options.pingReceiveWait = milliseconds(1);
  return options;
}

// --- MediaEngineBundle.

MediaEngineBundle::MediaEngineBundle() {
  const std::string frameworks = app_.file("Frameworks");
  // `mkdir` makes one level only, so Frameworks must exist before the framework folder inside it.
  EXPECT_EQ(0, ::mkdir(frameworks.c_str(), 0700));
  EXPECT_EQ(0, ::mkdir(bundlePath().c_str(), 0700));
  // The bundle's module is a symbolic link to the built module, not a copy. `EXPECT` rather than
  // `ASSERT` lets the constructor finish, and a broken bundle then shows up as a load failure
  // later.
  EXPECT_EQ(0, ::symlink(DORIDORAZ_MEDIA_ENGINE_MODULE, (bundlePath() + "/VexoMediaEngine.so").c_str()));
  const Result set = setAppBundleDirectory(app_.path());
  EXPECT_TRUE(set.ok()) << set.message();
}

// Runs before `app_` is destroyed with its folder, so the bundle directory setting is undone while
// the folder still exists.
MediaEngineBundle::~MediaEngineBundle() { resetAppBundleDirectory(); }

std::string MediaEngineBundle::bundlePath() const { return app_.file("Frameworks/VexoMediaEngine.framework"); }

std::string MediaEngineBundle::loadedModulePath() const {
  // Loads the bundle again on every call. A failed load gives an empty string, and no test failure
  // is added.
  Expected<LoadedBundle> bundle = loadBundle(bundlePath());
  return bundle.ok() ? bundle->modulePath() : std::string();
}

StandinMediaEngineControl* MediaEngineBundle::moduleControl() const {
  Expected<LoadedBundle> bundle = loadBundle(bundlePath());
  if (!bundle.ok()) {
    ADD_FAILURE() << bundle.result().message();
    return nullptr;
  }
  // A load failure adds a test failure, but a missing symbol silently gives null. Otherwise the
  // module's own entry function supplies the control.
  auto entry =
      reinterpret_cast<VexoMediaEngineStandinControlFunction>(bundle->symbol(kVexoMediaEngineStandinControlSymbol));
  return entry != nullptr ? entry() : nullptr;
}

// --- Threads.

size_t waitForThreadCount(size_t wanted) {
  // A joined thread may stay listed for a moment after join returns; nothing tells when it goes, so look again.
  const auto deadline = std::chrono::steady_clock::now() + kOutcomeDeadline;
  // Reads the count once before looping, so a count that already matches returns at once without
  // sleeping.
  size_t count = kittest::threadCount();
  while (count != wanted && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    count = kittest::threadCount();
  }
  // On timeout this is the last count seen, not wanted, so the caller can compare and report it.
  return count;
}

// --- SignalingCourier.

SignalingCourier::SignalingCourier(Receive receive)
    : receive_(std::move(receive)), service_([this](const std::string& message) { deliver(message); }) {}

SignalingCourier::~SignalingCourier() {
  // Closing first makes the destructor wait out any delivery under way and stop new ones reaching
  // `receive_` before the service is detached.
  close();
  service_.detach();
}

std::function<void(const std::string&, std::shared_ptr<const VexoSignalingHandOff>, VexoSignalingSuccessBlock,
                   VexoSignalingErrorBlock)>
SignalingCourier::handOffSlot() {
  // The success and error blocks are dropped unused, so no completion is ever reported back.
  return [this](const std::string& cmd, std::shared_ptr<const VexoSignalingHandOff> record, VexoSignalingSuccessBlock,
                VexoSignalingErrorBlock) { handOff(cmd, std::move(record)); };
}

void SignalingCourier::handOff(const std::string& cmd, std::shared_ptr<const VexoSignalingHandOff> record) {
  HandOff seen;
  seen.cmd = cmd;
  seen.thread = std::this_thread::get_id();
  // The hand-off counts as on the loop thread exactly when `Looper` reports a non-empty name for
  // the calling thread.
  seen.onLoopThread = !Looper::currentThreadName().empty();
  std::string bytes;
  if (record) {
    // The raw bytes are kept before inflating. A null record leaves the bytes empty and the
    // message a null `Json` value. A failed inflate or parse also leaves the message null.
    bytes.assign(record->data.begin(), record->data.end());
    const std::optional<std::vector<uint8_t>> inflated = MFZLibUtils::dataUseZLibDecompressWithData(record->data);
    if (inflated) {
      (void)parseJsonObject(std::string(inflated->begin(), inflated->end()), seen.message);
    }
  }
  seen.record = std::move(record);
  {
    std::lock_guard<std::mutex> lock(mu_);
    // The hand-off is stored under `mu_`, and waiters are notified after the lock is released.
    handOffs_.push_back(std::move(seen));
  }
  changed_.notify_all();
  // The service receives the bytes exactly as handed off, still compressed, outside both locks.
  service_.receiveCompressed(bytes);
}

void SignalingCourier::deliver(const std::string& message) {
  // Compression happens before the gate is taken. If it fails, `ASSERT_TRUE` returns from this
  // function and the message is neither recorded nor delivered.
  const std::optional<std::vector<uint8_t>> compressed = MFZLibUtils::dataUseZLibCompressWithData(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(message.data()), message.size()));
  ASSERT_TRUE(compressed.has_value());
  Json::Value parsed;
  (void)parseJsonObject(message, parsed);
  // `gateMu_` stays held through `receive_`, so `close()` blocks until a delivery under way
  // returns. After that, every later delivery stops at the `open_` check.
  std::lock_guard<std::mutex> gate(gateMu_);
  if (!open_) {
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    // The api name is recorded before `receive_` runs, so `waitForDeliveries` counts a message
    // that is still being given.
    delivered_.push_back(jsonMemberText(parsed, "api"));
  }
  changed_.notify_all();
  receive_(*compressed);
}

void SignalingCourier::close() {
  std::lock_guard<std::mutex> gate(gateMu_);
  open_ = false;
}

std::vector<HandOff> SignalingCourier::handOffs() const {
  std::lock_guard<std::mutex> lock(mu_);
  return handOffs_;
}

std::vector<HandOff> SignalingCourier::handOffs(const std::string& cmd) const {
  std::vector<HandOff> matching;
  // Iterates a copy taken under the lock, so moving entries out leaves `handOffs_` untouched.
  for (HandOff& seen : handOffs()) {
    if (seen.cmd == cmd) {
      matching.push_back(std::move(seen));
    }
  }
  return matching;
}

std::vector<std::string> SignalingCourier::commands() const {
  std::vector<std::string> names;
  for (const HandOff& seen : handOffs()) {
    names.push_back(seen.cmd);
  }
  return names;
}

std::vector<std::string> SignalingCourier::delivered() const {
  std::lock_guard<std::mutex> lock(mu_);
  return delivered_;
}

bool SignalingCourier::waitForDeliveries(size_t count) const {
  std::unique_lock<std::mutex> lock(mu_);
  // The predicate is checked first and again on each notification. It returns false only when
  // `kOutcomeDeadline` passes with fewer deliveries.
  return changed_.wait_for(lock, kOutcomeDeadline, [&] { return delivered_.size() >= count; });
}

bool SignalingCourier::waitForHandOffs(const std::string& cmd, size_t count) const {
  std::unique_lock<std::mutex> lock(mu_);
  // Recounts the matching commands on every wake. For example, with hand-offs "a", "b", "a" and
  // cmd "a", found is 2, which satisfies a count of 2.
  return changed_.wait_for(lock, kOutcomeDeadline, [&] {
    size_t found = 0;
    for (const HandOff& seen : handOffs_) {
      found += seen.cmd == cmd ? 1 : 0;
    }
    return found >= count;
  });
}

}  // namespace doridoraz::e2etest
